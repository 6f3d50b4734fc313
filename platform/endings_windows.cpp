// Keeps windows.h from defining min and max as macros.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <new>
#include <system_error>

#include "platform/endings.hpp"
#include "platform/unmarked_steps_windows.hpp"

namespace dsplift::platform {
namespace {

// Runs on a thread of its own, which the system starts for the event.
BOOL WINAPI end_on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  end_unmarked_steps();
  // Ending the process closes its handles, and every unpublished file, being
  // marked, goes with them. The status is the one Ctrl+C gives by default.
  static_cast<void>(::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT));
  return TRUE;
}

}  // namespace

// Handles are never numbers that a file opened later could take.
bool keep_standard_streams_open() { return true; }

// Ctrl+C, Ctrl+Break and closing the console. A run started with Ctrl+C
// turned off (a new process group, or a parent that ignores it) is not told
// of Ctrl+C at all, so it goes on as it was asked to.
bool end_runs_cleanly() { return ::SetConsoleCtrlHandler(end_on_console_event, TRUE) != 0; }

int usable_cores() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

std::optional<std::thread> start_worker(std::function<void()> work) {
  // Console events arrive on a thread of their own, never on a worker.
  try {
    return std::thread(std::move(work));
  } catch (const std::system_error&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace dsplift::platform
