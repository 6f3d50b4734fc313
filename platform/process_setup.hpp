#pragma once

// How a run starts and ends: the standard descriptors, the events that end
// it from outside, and the threads that must leave those events to the run.

#include <functional>
#include <optional>
#include <thread>

namespace dsplift::platform {

// Opens whichever of standard input, output and error is closed at start on
// the null device, read-only, so that no archive or output can ever take its
// number: a listing printed there then fails as it did on the closed one.
// Called first, before anything is opened. False where that cannot be done.
[[nodiscard]] bool keep_standard_streams_open();

// Arranges for every way a run can be ended from outside (the signals that
// end a process on POSIX; Ctrl+C, Ctrl+Break and closing the console on
// Windows) to remove first whatever temporary name the run holds, then to
// end the process as that event would have. A signal ignored when the
// program started stays ignored. Passing a file-size limit becomes a failed
// write rather than the end of the process. Called once, before the run;
// false where a handler could not be installed.
[[nodiscard]] bool end_runs_cleanly();

// Keeps every large block the run takes in a mapping of its own, given back
// to the system when freed, however many blocks came and went before. A run
// that took the buffers to write ahead and had to give them up then has the
// memory a run in order has: left to itself, the C library serves blocks of a
// size it has just freed from its heap, which a limit on the address space
// (ulimit -v) meets elsewhere. Called once, before anything is allocated.
void keep_large_blocks_apart();

// The cores this process may run on, at least 1.
[[nodiscard]] int usable_cores();

// Starts `work` on a thread of its own that keeps the signals that end a run
// blocked, so that they are handled by the thread that runs the program.
// Empty where no thread could be started.
[[nodiscard]] std::optional<std::thread> start_worker(std::function<void()> work);

}  // namespace dsplift::platform
