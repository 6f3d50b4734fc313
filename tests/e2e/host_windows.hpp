#pragma once

// What only the Windows cases need from the host beyond host.hpp: processes
// that a case waits for or ends itself, with the standard handles it chooses.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/e2e/host.hpp"

namespace dsplift::e2e {

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { static_cast<void>(::CloseHandle(handle)); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// Owns a handle that CreateFileW and its kind returned, failure included.
inline Handle adopt(HANDLE handle) { return Handle{handle == INVALID_HANDLE_VALUE ? nullptr : handle}; }

// UTF-16 from UTF-8 text, or from WTF-8 (a lone surrogate as the three bytes
// UTF-8 would give it were it a character), so that a case can hand the tool
// any name NTFS allows.
std::wstring to_wide(const std::string& text);

// Handles a child may inherit: the security attributes to create them with.
SECURITY_ATTRIBUTES* inheritable();

// The standard handles a process starts with; each must be inheritable.
struct StandardHandles {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

// A process the case started. It never outlives the case: one still running
// at the end is ended, and waited for, before the case cleans up after it.
struct StartedProcess {
  StartedProcess(Handle started, DWORD started_id) : process(std::move(started)), id(started_id) {}
  ~StartedProcess();
  StartedProcess(StartedProcess&&) noexcept = default;
  StartedProcess& operator=(StartedProcess&&) noexcept = default;

  Handle process;
  DWORD id = 0;
};

// Starts `command` (program first, every word UTF-8) in `directory`, or in
// the case's own current folder when that is empty, with `flags` for
// CreateProcessW. Without standard handles it gets those of its console. A
// failure to start fails the case.
std::optional<StartedProcess> start_process(const std::vector<std::string>& command,
                                            const std::filesystem::path& directory,
                                            const std::optional<StandardHandles>& handles, DWORD flags = 0);

// Waits for the process to end and gives its exit code.
std::optional<DWORD> wait_for_exit(const StartedProcess& started, DWORD milliseconds = INFINITE);

// Runs `command` as run_process does, but gives it `milliseconds` to end: a
// process still running then is ended, and its status is -1.
ProcessResult run_process_within(const std::vector<std::string>& command, const std::filesystem::path& directory,
                                 DWORD milliseconds);

}  // namespace dsplift::e2e
