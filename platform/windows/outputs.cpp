// Keeps windows.h from defining min and max as macros.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include "platform/outputs.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "platform/windows/files.hpp"
#include "platform/windows/names.hpp"
#include "platform/windows/native_files.hpp"
#include "platform/windows/unmarked_steps.hpp"

// Each output is created under a temporary name in the output folder, held
// open. Where the folder makes hard links (NTFS; Wine on any Linux folder)
// the file is marked for deletion in the very call that creates it, and the
// mark never comes off: naming it links the output's name to it, replacing
// what the name held in one step, and the close then removes only the
// temporary name, the link it was opened by. Whenever the process ends,
// TerminateProcess included, a file is either under its temporary name and
// goes, or under its output name too and stays complete: nothing is ever
// without its mark, so nothing waits for anything and the workers may write
// ahead. Elsewhere (FAT, exFAT) the mark is set after the file is made and
// taken off before it is renamed into place, and the run goes in order.

namespace dsplift::platform {
namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE folder_of(const detail::OutputState& state) { return handle_of(state.folder); }

OutputFailure failure(OutputStep step, DWORD error) { return {step, static_cast<SystemError>(error)}; }

// The Win32 error code of a status of the system's own calls, which is what
// the layers above read and what the system has messages for.
DWORD error_of(native::Status status) {
  switch (status) {
    case native::DISK_FULL:
      return ERROR_DISK_FULL;
    case native::QUOTA_EXCEEDED:
      return ERROR_NOT_ENOUGH_QUOTA;
    case native::IO_DEVICE_ERROR:
      return ERROR_IO_DEVICE;
    case native::ACCESS_DENIED:
    case native::CANNOT_DELETE:
      return ERROR_ACCESS_DENIED;
    case native::SHARING_VIOLATION:
      return ERROR_SHARING_VIOLATION;
    case native::NAME_COLLISION:
      return ERROR_ALREADY_EXISTS;
    case native::NAME_NOT_FOUND:
      return ERROR_FILE_NOT_FOUND;
    case native::FILE_IS_A_DIRECTORY:
      return ERROR_DIRECTORY;
    case native::NOT_SUPPORTED:
    case native::NOT_IMPLEMENTED:
    case native::INVALID_DEVICE_REQUEST:
      return ERROR_NOT_SUPPORTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Hard links are NTFS's on Windows, which says so; Wine calls every Linux
// folder NTFS, without the flag, and links in every one that Linux links in.
bool makes_hard_links(HANDLE folder) {
  DWORD flags = 0;
  std::array<wchar_t, MAX_PATH + 1> filesystem{};
  if (::GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, nullptr, &flags, filesystem.data(),
                                      static_cast<DWORD>(filesystem.size())) == 0) {
    return false;
  }
  return (flags & FILE_SUPPORTS_HARD_LINKS) != 0 || std::wstring{filesystem.data()} == L"NTFS";
}

// The checks that creating the file over the name once made, made without
// changing it: a folder cannot become a file; a read-only file, or one the
// user may not write, is not the user's to replace; and a file that another
// program holds open without letting it be deleted cannot be replaced. They
// come before the stream is read, where a run that opened the name first
// has them, so that a stream that cannot be read at a name that cannot be
// written says so as that run does.
OutputResult refusal(HANDLE folder, const std::wstring& name) {
  DWORD attributes = 0;
  const native::Status status = native::attributes_of(folder, name, attributes);
  if (status == native::NAME_NOT_FOUND) return std::nullopt;
  if (status < 0) return failure(OutputStep::refuse, error_of(status));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return failure(OutputStep::refuse, ERROR_DIRECTORY);
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return failure(OutputStep::refuse, ERROR_ACCESS_DENIED);
  // Opened for deleting and writing, sharing everything: the system refuses
  // it exactly when a holder of the file forbids either. A link is checked as
  // the link, since the link is what gets replaced.
  HANDLE probe = INVALID_HANDLE_VALUE;
  const native::Status opened = native::open_existing(folder, name, DELETE | FILE_WRITE_DATA, probe);
  const File closes_it = adopt(probe);
  if (opened < 0) return failure(OutputStep::refuse, error_of(opened));
  return std::nullopt;
}

// While a file is marked, the system deletes it when its last handle closes,
// however the process ends. Only for folders without hard links.
bool mark_delete_on_close(HANDLE file, bool marked) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(marked ? TRUE : FALSE)};
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// A file of ours that could not be marked is removed by its name.
void remove_temporary(HANDLE folder, const std::string& temporary) {
  HANDLE file = INVALID_HANDLE_VALUE;
  if (native::open_existing(folder, to_wide(temporary), DELETE, file) < 0) return;
  const File closes_it = adopt(file);
  static_cast<void>(mark_delete_on_close(file, true));
}

// Gives `state` a file of its own under a new temporary name, marked at once
// where the folder links and right after where it does not.
OutputResult make_temporary_file(detail::OutputState& state, bool marked_when_made) {
  auto* const folder = folder_of(state);
  DWORD error = ERROR_ALREADY_EXISTS;
  for (int attempt = 0; attempt < 100; ++attempt) {
    state.temporary_name = temporary_name();
    HANDLE file = INVALID_HANDLE_VALUE;
    const native::Status status = native::create_new(folder, to_wide(state.temporary_name), marked_when_made, file);
    if (status == native::NAME_COLLISION) continue;
    if (status < 0) {
      error = error_of(status);
      break;
    }
    state.file = adopt(file);
    if (marked_when_made || mark_delete_on_close(file, true)) return std::nullopt;
    error = ::GetLastError();
    state.file = File{};
    remove_temporary(folder, state.temporary_name);
    break;
  }
  state.temporary_name.clear();
  return failure(OutputStep::make, error);
}

// Links the output's name to the complete file, replacing what it held.
OutputResult link_into_place(detail::OutputState& state) {
  const native::Status status =
      native::give_name(handle_of(state.file), folder_of(state), to_wide(state.name), native::Naming::link);
  if (status < 0) return failure(OutputStep::name, error_of(status));
  // The file has its name, and what the name held is gone: the close, which
  // removes the temporary name, keeps it whether it fails or not.
  state.temporary_name.clear();
  if (!close_file(state.file)) return failure(OutputStep::close, ::GetLastError());
  return std::nullopt;
}

// Renames the complete file over the output's name, where the folder cannot
// link. The mark comes off before the rename, never after: a run killed
// between the two by TerminateProcess then leaves the complete file under
// its temporary name, where the other order would take the name's earlier
// file away with the new one. A console event waits for neither: the step
// ends the process itself once done.
OutputResult rename_into_place(detail::OutputState& state) {
  auto* const file = handle_of(state.file);
  const UnmarkedStep step;
  if (!mark_delete_on_close(file, false)) return failure(OutputStep::name, ::GetLastError());
  const native::Status status = native::give_name(file, folder_of(state), to_wide(state.name), native::Naming::rename);
  if (status < 0) {
    if (!mark_delete_on_close(file, true)) {
      state.file = File{};
      remove_temporary(folder_of(state), state.temporary_name);
    }
    return failure(OutputStep::name, error_of(status));
  }
  state.temporary_name.clear();
  if (!close_file(state.file)) return failure(OutputStep::close, ::GetLastError());
  return std::nullopt;
}

}  // namespace

OutputFolder::OutputFolder(std::string prefix, NamingWay way) : prefix_(std::move(prefix)) {
  if (!native::available()) {
    open_error_ = ERROR_CALL_NOT_IMPLEMENTED;
    return;
  }
  // Every output and temporary name is then a name in this folder: nothing
  // is made absolute or long per file, and a folder renamed meanwhile still
  // gets the outputs.
  handle_ = adopt(::CreateFileW(system_path(prefix_.empty() ? std::string{"."} : prefix_).c_str(),
                                FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle_) {
    open_error_ = static_cast<SystemError>(::GetLastError());
    return;
  }
  writing_ahead_ = way == NamingWay::fastest && makes_hard_links(handle_of(handle_));
}

OutputResult refusal_at(const OutputFolder& folder, std::string_view name) {
  if (!folder.handle()) return failure(OutputStep::make, static_cast<DWORD>(folder.open_error()));
  const std::wstring wide = to_wide(name);
  if (wide.empty()) return failure(OutputStep::refuse, ERROR_INVALID_NAME);
  if (names_a_device(name)) return failure(OutputStep::refuse, ERROR_INVALID_NAME);
  return refusal(handle_of(folder.handle()), wide);
}

// Here the name is looked at before the file is made: the lookup costs the
// run no lock of its own.
OutputResult create_output(const OutputFolder& folder, std::string_view name, PendingOutput& output) {
  output = PendingOutput{};
  if (auto refused = refusal_at(folder, name)) return refused;
  detail::OutputState& state = state_of(output);
  state.folder = folder.handle().native();
  state.name = name;
  const bool links = folder.allows_writing_ahead();
  // Without links the run goes in order, and this is its thread.
  std::optional<UnmarkedStep> step;
  if (!links) step.emplace();
  return make_temporary_file(state, links);
}

OutputResult write_all(PendingOutput& output, std::span<const std::byte> bytes) {
  constexpr std::size_t MOST_AT_ONCE = std::size_t{1} << 30;
  auto* const file = handle_of(state_of(output).file);
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min(bytes.size(), MOST_AT_ONCE));
    DWORD put = 0;
    // A write that takes nothing would take nothing again.
    if (::WriteFile(file, bytes.data(), chunk, &put, nullptr) == 0) return failure(OutputStep::write, ::GetLastError());
    if (put == 0) return failure(OutputStep::write, ERROR_DISK_FULL);
    bytes = bytes.subspan(put);
  }
  return std::nullopt;
}

OutputResult publish(const OutputFolder& folder, PendingOutput& output) {
  detail::OutputState& state = state_of(output);
  OutputResult result = folder.allows_writing_ahead() ? link_into_place(state) : rename_into_place(state);
  if (result && state.file) discard(output);
  return result;
}

// Closing the marked file deletes it; a file that lost its mark is only ever
// held inside rename_into_place(), which marks it again or removes it itself.
void discard(PendingOutput& output) noexcept {
  detail::OutputState& state = state_of(output);
  state.file = File{};
  state.temporary_name.clear();
}

}  // namespace dsplift::platform
