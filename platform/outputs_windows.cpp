// Keeps windows.h from defining min and max as macros.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/files_windows.hpp"
#include "platform/names_windows.hpp"
#include "platform/outputs.hpp"
#include "platform/unmarked_steps_windows.hpp"

namespace dsplift::platform {
namespace {

// The checks that creating the file over the name once made, made without
// changing it: a folder cannot become a file; a read-only file, or one the
// user may not write, is not the user's to replace; and a file that another
// program holds open without letting it be deleted cannot be replaced.
bool may_become_output(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return false;
  // Opened for deleting and writing, sharing everything: the system refuses
  // it exactly when a holder of the file forbids either. A link is checked as
  // the link, since the link is what gets replaced.
  const File probe = adopt(::CreateFileW(path.c_str(), DELETE | FILE_WRITE_DATA,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return static_cast<bool>(probe);
}

// While a file is marked, the system deletes it when its last handle closes,
// however the process ends: TerminateProcess and Task Manager included.
bool mark_delete_on_close(HANDLE file, bool marked) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(marked ? TRUE : FALSE)};
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Gives the open file `target` as its name, replacing what is there in one
// step, and says why it could not: ERROR_SUCCESS when it could.
// FILE_RENAME_INFO ends in the name, which the system reads up to its
// terminator.
DWORD rename_to(HANDLE file, const std::wstring& target) {
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  if (name_bytes > std::numeric_limits<DWORD>::max() / 2) return ERROR_FILENAME_EXCED_RANGE;
  const std::size_t size =
      std::max(sizeof(FILE_RENAME_INFO), offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t));
  // Whole 64-bit words, so that the record is aligned as its handle field needs.
  std::vector<std::uint64_t> storage((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(reinterpret_cast<std::byte*>(storage.data()) + offsetof(FILE_RENAME_INFO, FileName), target.data(),
              name_bytes);
  if (::SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(size)) != 0) return ERROR_SUCCESS;
  return ::GetLastError();
}

// Threads take the unmarked steps side by side; a console event that ends the
// run waits until every such step is done, and then holds the lock alone
// until the process is gone, so that Ctrl+C or a closed console never leaves
// a file under a temporary name.
SRWLOCK unmarked_steps = SRWLOCK_INIT;

}  // namespace

UnmarkedSteps::UnmarkedSteps() { ::AcquireSRWLockShared(&unmarked_steps); }
UnmarkedSteps::~UnmarkedSteps() { ::ReleaseSRWLockShared(&unmarked_steps); }
void end_unmarked_steps() { ::AcquireSRWLockExclusive(&unmarked_steps); }

OutputFolder::OutputFolder(std::string prefix) : prefix_(std::move(prefix)) {}

// The file is made under a temporary name beside the output and marked for
// deletion at once; only publish() takes the mark off.
bool may_become_output(const OutputFolder& folder, std::string_view name) {
  const std::string full_name = folder.prefix() + std::string{name};
  return !names_a_device(full_name) && may_become_output(system_path(full_name));
}

PendingOutput create_output(const OutputFolder& folder, std::string_view name) {
  const std::string full_name = folder.prefix() + std::string{name};
  if (names_a_device(full_name) || !may_become_output(system_path(full_name))) return {};
  PendingOutput output;
  detail::OutputState& state = state_of(output);
  state.name = full_name;
  const UnmarkedSteps steps;
  for (int attempt = 0; attempt < 100; ++attempt) {
    state.temporary_name = folder.prefix() + temporary_name();
    const std::wstring temporary = system_path(state.temporary_name);
    state.file = adopt(::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!state.file) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      break;
    }
    if (mark_delete_on_close(handle_of(state.file), true)) return output;
    // A file the system would not delete on its own is removed by name.
    state.file = File{};
    static_cast<void>(::DeleteFileW(temporary.c_str()));
    break;
  }
  state.temporary_name.clear();
  return {};
}

bool write_all(PendingOutput& output, std::span<const std::byte> bytes) {
  constexpr std::size_t MOST_AT_ONCE = std::size_t{1} << 30;
  const HANDLE file = handle_of(state_of(output).file);
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min(bytes.size(), MOST_AT_ONCE));
    DWORD put = 0;
    // A write that takes nothing would take nothing again.
    if (::WriteFile(file, bytes.data(), chunk, &put, nullptr) == 0 || put == 0) return false;
    bytes = bytes.subspan(put);
  }
  return true;
}

PublishStatus publish(const OutputFolder& /*folder*/, PendingOutput& output) {
  detail::OutputState& state = state_of(output);
  const std::wstring target = system_path(state.name);
  const HANDLE file = handle_of(state.file);
  const UnmarkedSteps steps;
  // The mark comes off before the rename, never after: a run killed between
  // the two then leaves the complete file under its temporary name, where the
  // other order would take the name's earlier file away with the new one.
  if (!mark_delete_on_close(file, false)) {
    discard(output);
    return PublishStatus::failed;
  }
  if (const DWORD error = rename_to(file, target); error != ERROR_SUCCESS) {
    const bool marked = mark_delete_on_close(file, true);
    const std::wstring temporary = system_path(state.temporary_name);
    state.file = File{};
    if (!marked) static_cast<void>(::DeleteFileW(temporary.c_str()));
    state.temporary_name.clear();
    // The name's file is held open, read-only, or has become a folder since
    // create_output looked: it stays as it is.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) return PublishStatus::refused;
    return PublishStatus::failed;
  }
  state.temporary_name.clear();
  // The file is complete and what the name held is gone: a close that fails
  // keeps the name.
  return close_file(state.file) ? PublishStatus::published : PublishStatus::failed;
}

// Closing the marked file deletes it; a file that lost its mark is only ever
// held inside publish(), which removes it itself.
void discard(PendingOutput& output) noexcept {
  detail::OutputState& state = state_of(output);
  state.file = File{};
  state.temporary_name.clear();
}

}  // namespace dsplift::platform
