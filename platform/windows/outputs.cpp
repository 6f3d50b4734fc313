#include "platform/outputs.hpp"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/temporary_name.hpp"
#include "platform/windows/files.hpp"
#include "platform/windows/names.hpp"
#include "platform/windows/native_files.hpp"
#include "platform/windows/unmarked_steps.hpp"

// Each output is created under a temporary name in the output folder, held
// open and marked for deletion in the very call that creates it, so that
// whenever the process ends, TerminateProcess included, a file that has no
// name of its own yet goes with it. Whether the folder makes hard links is
// found by making one, once, when the folder is opened: a drive's name says
// nothing (Wine calls every Linux folder NTFS, exFAT and FUSE ones included).
//
// Where it links, a new name is linked to the file in one step that fails
// with the name as it was, the mark stays, and the close removes only the
// temporary name: nothing ever waits for anything and workers may write
// ahead. A name that something has already is never replaced by a link,
// which Wine does as an unlink and a link and could lose the earlier file
// between the two: it is replaced by a rename by handle, one step.
//
// Where it does not link (FAT, exFAT) the file is renamed into place, and the
// run goes in order. Only a name that is the output's own long name is
// replaced: a name that reaches another file as its short alias is refused.

namespace dsplift::platform {
namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE folder_of(const detail::OutputState& state) { return handle_of(state.folder); }

Failure failure(Step step, DWORD error) { return {step, system_error(static_cast<int>(error))}; }
Failure failure(Step step, std::error_code error) { return {step, error}; }
// A Win32 error code is a long too: a status's failure has a name of its own.
Failure failure_of_status(Step step, native::Status status) { return {step, native::error_of(status)}; }

// Marks with FileDispositionInfo, which sets or clears a mark made after the
// file (never the one made with it). Empty once done, else the error.
std::error_code mark_delete_on_close(HANDLE file, bool marked) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(marked ? TRUE : FALSE)};
  if (::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0) return {};
  return system_error(static_cast<int>(::GetLastError()));
}

// A file of ours that could not be marked is removed by its name.
void remove_temporary(HANDLE folder, const std::string& temporary) {
  HANDLE file = INVALID_HANDLE_VALUE;
  if (native::open_existing(folder, to_wide(temporary), DELETE, file) < 0) return;
  const File closes_it = adopt(file);
  static_cast<void>(mark_delete_on_close(file, true));
}

// How an output of the rename path is made, and so how it loses its mark:
// renamed away from under it by a second handle where the mark follows names
// (Wine), cleared where the system clears the mark it was made with, and
// where neither, marked in a call of its own after it is made.
enum class Marking { follows_names, cleared, made_after };

Marking rename_path_marking(const detail::FolderState& folder) {
  if (native::marks_follow_names()) return Marking::follows_names;
  return folder.mark_made_with_file_cannot_clear ? Marking::made_after : Marking::cleared;
}

// Whether a name the system resolves in `folder` is the file's own long
// name rather than another file's short (8.3) alias. The name the file was
// opened by says nothing: FileNameInformation gives the name as it was
// opened, alias and all. The folder's listing does: asked for a name, it
// finds the entry by its long name or by its short one, and gives the long
// name, as FindFirstFileW gives it in cFileName with the short name in
// cAlternateFileName. Wine makes a short alias up from the long name, finds
// the file by it and answers with the long name alike; Windows's
// GetFinalPathNameByHandleW with FILE_NAME_NORMALIZED would give the long
// name from the handle too, but Wine's fails on paths of MAX_PATH and more.
// Where no long name can be had the name is not taken for the file's own:
// refusing an earlier output costs a run, replacing a file through its alias
// would cost the user's file. A name with a wildcard cannot be asked for, and
// names no file on Windows.
bool is_own_name(HANDLE folder, const std::wstring& name) {
  if (name.find_first_of(L"*?<>\"") != std::wstring::npos) return false;
  std::wstring own;
  if (native::long_name_in(folder, name, own) < 0) return false;
  return ::CompareStringOrdinal(own.data(), static_cast<int>(own.size()), name.data(), static_cast<int>(name.size()),
                                TRUE) == CSTR_EQUAL;
}

// The checks that creating the file over the name once made, made without
// changing it: a folder cannot become a file; a read-only file, or one the
// user may not write, is not the user's to replace; a file that another
// program holds open without letting it be deleted cannot be replaced; and a
// name that is another file's short alias is not that file's to lose.
// write_unnamed decides when they are made (doc/design.md, "The order of
// checks").
std::optional<Failure> refusal(HANDLE folder, const std::wstring& name) {
  DWORD attributes = 0;
  const native::Status status = native::attributes_of(folder, name, attributes);
  if (status == native::NAME_NOT_FOUND) return std::nullopt;
  if (status < 0) return failure_of_status(Step::refuse, status);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return failure(Step::refuse, NameRefusal::folder);
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return failure(Step::refuse, ERROR_ACCESS_DENIED);
  // Opened for deleting and writing, sharing everything: the system refuses
  // it exactly when a holder of the file forbids either. A link is checked as
  // the link, since the link is what gets replaced.
  HANDLE probe = INVALID_HANDLE_VALUE;
  const native::Status opened = native::open_existing(folder, name, DELETE | FILE_WRITE_DATA, probe);
  const File closes_it = adopt(probe);
  if (opened < 0) return failure_of_status(Step::refuse, opened);
  if (!is_own_name(folder, name)) return failure(Step::refuse, ERROR_FILE_EXISTS);
  return std::nullopt;
}

// Gives `state` a file of its own under a new temporary name, marked in the
// call that makes it unless `marked_when_made` is false, and then right after.
std::optional<Failure> make_temporary_file(detail::OutputState& state, bool marked_when_made) {
  auto* const folder = folder_of(state);
  std::error_code error = system_error(ERROR_ALREADY_EXISTS);
  for (int attempt = 0; attempt < 100; ++attempt) {
    state.temporary_name = temporary_name();
    HANDLE file = INVALID_HANDLE_VALUE;
    const native::Status status = native::create_new(folder, to_wide(state.temporary_name), marked_when_made, file);
    if (status == native::NAME_COLLISION) continue;
    if (status < 0) {
      error = native::error_of(status);
      break;
    }
    state.file = adopt(file);
    if (marked_when_made) return std::nullopt;
    error = mark_delete_on_close(file, true);
    if (!error) return std::nullopt;
    state.file = File{};
    remove_temporary(folder, state.temporary_name);
    break;
  }
  state.temporary_name.clear();
  return failure(Step::make, error);
}

// A file of the rename path, made as rename_path_marking() says. The first
// time a mark made with the file cannot be cleared, that file goes and the
// run makes its files and marks them in two calls from then on.
std::optional<Failure> make_rename_path_file(detail::OutputState& state, const detail::FolderState& folder) {
  const Marking marking = rename_path_marking(folder);
  if (marking == Marking::made_after) {
    const UnmarkedStep step;
    return make_temporary_file(state, false);
  }
  if (auto failed = make_temporary_file(state, true)) return failed;
  // Setting the mark the file has shows, changing nothing, that it could be
  // cleared.
  if (marking == Marking::follows_names || native::mark_on_close(handle_of(state.file), true) >= 0) {
    return std::nullopt;
  }
  folder.mark_made_with_file_cannot_clear = true;
  state.file = File{};
  state.temporary_name.clear();
  const UnmarkedStep step;
  return make_temporary_file(state, false);
}

// The file has its name and what the name held is gone: the close, which
// removes the temporary name where the file is still marked, keeps it whether
// it fails or not.
std::optional<Failure> close_named(detail::OutputState& state) {
  state.temporary_name.clear();
  if (const std::error_code error = close_file(state.file)) return failure(Step::close, error);
  return std::nullopt;
}

// Renames the file, by a handle of its own opened by `source`, over the
// output's name in one step: what the name held stays as it was on failure.
native::Status rename_second_handle(detail::OutputState& state, const std::string& source) {
  HANDLE second = INVALID_HANDLE_VALUE;
  const native::Status opened = native::open_existing(folder_of(state), to_wide(source), DELETE, second);
  if (opened < 0) return opened;
  const File closes_it = adopt(second);
  return native::give_name(second, folder_of(state), to_wide(state.name), native::Naming::rename);
}

// Replaces what the output's name holds with the complete, marked file, in
// one step. Where the mark follows names (Wine) a second handle renames the
// temporary name itself over the output's, taking the file from under the
// mark. Elsewhere the mark would take the file along, so a second temporary
// name is linked to it first and renamed over the output's; TerminateProcess
// between the two leaves the complete file under that second name. Under
// Wine the second handle is also the faster: W2 into a folder holding every
// output, 3.96 s against 5.39 s with the second link (medians of 7 rounds,
// bench/run_windows_benchmark.sh's W2 again).
std::optional<Failure> replace_by_rename(detail::OutputState& state) {
  if (native::marks_follow_names()) {
    const native::Status status = rename_second_handle(state, state.temporary_name);
    if (status < 0) return failure_of_status(Step::name, status);
    return close_named(state);
  }
  const UnmarkedStep step;
  std::string second;
  native::Status linked = native::NAME_COLLISION;
  for (int attempt = 0; attempt < 100 && linked == native::NAME_COLLISION; ++attempt) {
    second = temporary_name();
    linked = native::add_link(handle_of(state.file), folder_of(state), to_wide(second));
  }
  if (linked < 0) return failure_of_status(Step::name, linked);
  const native::Status status = rename_second_handle(state, second);
  if (status < 0) {
    remove_temporary(folder_of(state), second);
    return failure_of_status(Step::name, status);
  }
  return close_named(state);
}

// Links the output's name to the complete file where nothing has it, and
// otherwise replaces what it holds, once it passes the checks again. A close
// that fails after a new name was linked takes that name away again: only
// this run could have made it.
std::optional<Failure> link_into_place(detail::OutputState& state) {
  const std::wstring name = to_wide(state.name);
  const native::Status status = native::add_link(handle_of(state.file), folder_of(state), name);
  if (status >= 0) {
    std::optional<Failure> closed = close_named(state);
    if (closed) remove_temporary(folder_of(state), state.name);
    return closed;
  }
  if (status != native::NAME_COLLISION) return failure_of_status(Step::name, status);
  if (auto refused = refusal(folder_of(state), name)) return refused;
  return replace_by_rename(state);
}

// Renames the complete file over the output's name, where the folder cannot
// link. Where the mark follows names a second handle renames it and nothing
// is ever unmarked. Elsewhere the mark comes off before the rename, never
// after: a run killed between the two by TerminateProcess then leaves the
// complete file under its temporary name, where the other order would take
// the name's earlier file away with the new one. A console event waits for
// neither: the step ends the process itself once done.
std::optional<Failure> rename_into_place(detail::OutputState& state, const detail::FolderState& folder) {
  const Marking marking = rename_path_marking(folder);
  if (marking == Marking::follows_names) {
    const native::Status status = rename_second_handle(state, state.temporary_name);
    if (status < 0) return failure_of_status(Step::name, status);
    return close_named(state);
  }
  auto* const file = handle_of(state.file);
  // Each way returns its own error: the system's own call sets no last error.
  const auto mark = [marking, file](bool marked) {
    if (marking != Marking::cleared) return mark_delete_on_close(file, marked);
    const native::Status status = native::mark_on_close(file, marked);
    return status >= 0 ? std::error_code{} : native::error_of(status);
  };
  const UnmarkedStep step;
  if (const std::error_code error = mark(false)) return failure(Step::name, error);
  const native::Status status = native::give_name(file, folder_of(state), to_wide(state.name), native::Naming::rename);
  if (status < 0) {
    if (mark(true)) {
      state.file = File{};
      remove_temporary(folder_of(state), state.temporary_name);
    }
    return failure_of_status(Step::name, status);
  }
  return close_named(state);
}

// Whether outputs in `folder` can be named by hard link, found by making one:
// a file made marked, a second name linked to it, and that name removed. A
// run killed in the instant between the link and its removal leaves an
// empty file under the second name; nowhere else is one made.
bool makes_hard_links(const File& folder_handle) {
  detail::OutputState probe;
  probe.folder = folder_handle.native();
  auto* const folder = handle_of(folder_handle);
  if (make_temporary_file(probe, true)) return false;
  const std::string second = temporary_name();
  if (native::add_link(handle_of(probe.file), folder, to_wide(second)) < 0) return false;
  remove_temporary(folder, second);
  return true;
}

// The file `file` is, as the system tells one file from another; false where
// it could not say.
bool identify(HANDLE file, std::uint32_t& volume, std::uint64_t& index) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(file, &info) == 0) return false;
  volume = info.dwVolumeSerialNumber;
  index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

// Whether `name` in the output folder reaches the archive the run reads. Only
// a naming the system has already refused asks, so a file told wrongly (an
// index that ReFS leaves ambiguous) changes only the reason the run gives.
bool reaches_the_archive(const detail::OutputState& state, const detail::FolderState& folder) {
  if (!folder.archive_known) return false;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (native::open_existing(folder_of(state), to_wide(state.name), FILE_READ_ATTRIBUTES, file) < 0) return false;
  const File closes_it = adopt(file);
  std::uint32_t volume = 0;
  std::uint64_t index = 0;
  return identify(file, volume, index) && volume == folder.archive_volume && index == folder.archive_index;
}

}  // namespace

OutputFolder::OutputFolder(const std::string& path, NamingWay way, const File& archive) {
  system_.archive_known = identify(handle_of(archive), system_.archive_volume, system_.archive_index);
  if (!native::available()) {
    open_error_ = system_error(ERROR_CALL_NOT_IMPLEMENTED);
    return;
  }
  // Every output and temporary name is then a name in this folder: nothing
  // is made absolute or long per file, and a folder renamed meanwhile still
  // gets the outputs.
  handle_ = adopt(::CreateFileW(system_path(path.empty() ? std::string{"."} : path).c_str(),
                                FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle_) {
    open_error_ = system_error(static_cast<int>(::GetLastError()));
    return;
  }
  writing_ahead_ = way == NamingWay::fastest && makes_hard_links(handle_);
}

// Nothing to register: every file of the run is marked for deletion, which
// the system keeps however the run ends.
void OutputFolder::register_for_cleanup() const {}

namespace {

// What is refused by the name alone, without a lookup.
std::optional<Failure> refusal_of_name(const File& folder, const std::error_code& open_error, std::string_view name) {
  if (!folder) return failure(Step::make, open_error);
  if (to_wide(name).empty()) return failure(Step::refuse, ERROR_INVALID_NAME);
  if (names_a_device(name)) return failure(Step::refuse, NameRefusal::device_name);
  // "a.b:c000.dsp" is the stream c000.dsp of the file a.b: made there, the
  // output would be written into that file, or make it.
  if (name.find(':') != std::string_view::npos) {
    return failure(Step::refuse, NameRefusal::stream);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Failure> OutputFolder::check_output_name(std::string_view name) const {
  if (auto refused = refusal_of_name(handle_, open_error_, name)) return refused;
  return refusal(handle_of(handle_), to_wide(name));
}

// Only the name itself is judged here. Where the folder links, what is at
// the name is looked at only when the file is named: a lookup of a name that
// is not there makes Wine read the whole folder, and the workers' lookups
// beside the run's naming cost more than writing in parallel saves on small
// streams. Elsewhere write_unnamed looks first (doc/design.md, "The order of
// checks").
std::optional<Failure> PendingOutput::create(const OutputFolder& folder, std::string_view name) {
  *this = PendingOutput{};
  if (auto refused = refusal_of_name(folder.handle_, folder.open_error_, name)) return refused;
  state_.folder = folder.handle_.native();
  state_.name = name;
  // Without links the run goes in order, and this is its thread.
  return folder.allows_writing_ahead() ? make_temporary_file(state_, true)
                                       : make_rename_path_file(state_, folder.system_);
}

// NOLINTNEXTLINE(readability-make-member-function-const): writing changes the file, if not the handle
std::optional<Failure> PendingOutput::write_all(std::span<const std::byte> bytes) {
  constexpr std::size_t MOST_AT_ONCE = std::size_t{1} << 30;
  auto* const file = handle_of(state_.file);
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min(bytes.size(), MOST_AT_ONCE));
    DWORD put = 0;
    // A write that takes nothing would take nothing again.
    if (::WriteFile(file, bytes.data(), chunk, &put, nullptr) == 0) return failure(Step::write, ::GetLastError());
    if (put == 0) return failure(Step::write, ERROR_DISK_FULL);
    bytes = bytes.subspan(put);
  }
  return std::nullopt;
}

// NOLINTNEXTLINE(readability-make-member-function-const): emptying changes the file, if not the handle
std::optional<Failure> PendingOutput::start_over() {
  auto* const file = handle_of(state_.file);
  if (::SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN) == 0 || ::SetEndOfFile(file) == 0) {
    return failure(Step::write, ::GetLastError());
  }
  return std::nullopt;
}

std::optional<Failure> PendingOutput::keep(const OutputFolder& folder) {
  std::optional<Failure> result =
      folder.allows_writing_ahead() ? link_into_place(state_) : rename_into_place(state_, folder.system_);
  // A name that reaches the archive is replaced where the system renames with
  // POSIX semantics (Windows 10 1809 on); elsewhere (older Windows, Wine 8)
  // the system calls a file that is open access denied, and the run says
  // what is open.
  if (result && result->step == Step::name && result->error == system_error(ERROR_ACCESS_DENIED) &&
      reaches_the_archive(state_, folder.system_)) {
    result = failure(Step::refuse, NameRefusal::archive_link);
  }
  if (result && state_.file) discard();
  return result;
}

// Windows never holds what a name held: its blocks are the system's to free.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static): a member on every system
File PendingOutput::take_replaced() { return {}; }

// Closing the marked file deletes it; a file that lost its mark is only ever
// held inside rename_into_place(), which marks it again or removes it itself.
void PendingOutput::discard() noexcept {
  state_.file = File{};
  state_.temporary_name.clear();
}

}  // namespace dsplift::platform
