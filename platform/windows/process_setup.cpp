#include "platform/process_setup.hpp"

#include <windows.h>

#include <atomic>
#include <new>
#include <system_error>

#include "platform/windows/unmarked_steps.hpp"

namespace dsplift::platform {
namespace {

// Where the run stands towards a console event: one word, changed only by
// exchanges, so that neither the event nor the step ever waits for the other.
enum Stage : int {
  idle,            // no file is without its mark: an event ends the process at once
  in_step,         // the run's thread is in an unmarked step
  ending_in_step,  // an event came during the step, which ends the process once done
  ending,          // an event is ending the process
};
std::atomic<int> stage{idle};

// Runs on a thread of its own, which the system starts for the event.
BOOL WINAPI end_on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  if (end_now_or_after_step()) end_process_as_interrupted();
  // The step ends the process within a call. A closed console ends it as
  // soon as a handler returns, so this thread ends instead of returning.
  if (event == CTRL_CLOSE_EVENT) ::ExitThread(0);
  return TRUE;
}

}  // namespace

void end_process_as_interrupted() {
  // Ending the process closes its handles, and every file not yet kept, being
  // marked, goes with them. The status is the one Ctrl+C gives by default.
  static_cast<void>(::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT));
  // TerminateProcess on the process itself does not return.
  for (;;) ::Sleep(INFINITE);
}

bool end_now_or_after_step() {
  int now = stage.load();
  for (;;) {
    const int next = now == in_step || now == ending_in_step ? ending_in_step : ending;
    if (stage.compare_exchange_weak(now, next)) return next == ending;
  }
}

UnmarkedStep::UnmarkedStep() {
  int expected = idle;
  if (!stage.compare_exchange_strong(expected, in_step)) end_process_as_interrupted();
}

UnmarkedStep::~UnmarkedStep() {
  if (stage.exchange(idle) == ending_in_step) end_process_as_interrupted();
}

// Handles are never numbers that a file opened later could take.
bool keep_standard_streams_open() { return true; }

// Ctrl+C, Ctrl+Break and closing the console. A run started with Ctrl+C
// turned off (a new process group, or a parent that ignores it) is not told
// of Ctrl+C at all, so it goes on as it was asked to.
bool end_runs_cleanly() { return ::SetConsoleCtrlHandler(end_on_console_event, TRUE) != 0; }

// Windows limits what a process commits, never its address space, and its
// heap maps each very large block on its own.
void keep_large_blocks_apart() {}

int usable_cores() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

std::optional<std::thread> start_worker(std::function<void()> work) {
  // Console events arrive on a thread of their own, never on a worker.
  try {
    return std::thread(std::move(work));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace dsplift::platform
