#pragma once

// The signals that end a run, shared by the handler that cleans up after
// them and the code that must not be cut short by one.

#include <array>
#include <csignal>

namespace dsplift::platform {

// The signals that end a process by default and that a user or a system
// sends to stop a run: Ctrl+C and Ctrl+\, kill and timeout, a closed
// terminal, a reader of the listing that went away, a CPU-time limit, a
// power failure, a timer a parent left running (interval timers outlive
// exec), and those that nothing in the run asks for and only another
// process sends (the user signals, SIGPOLL, SIGSTKFLT on Linux). The
// real-time signals SIGRTMIN to SIGRTMAX, whose default ends the process
// too, are added to these by `ending_signal_set`: their numbers are known
// only at run time, since the C library keeps the first few (32 and 33 in
// glibc) for itself, and those cannot be caught.
//
// Left out on purpose, at their default: the signals a fault of the process
// itself raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT from abort, SIGTRAP
// from a breakpoint, SIGSYS from a refused system call). They come from the
// instruction that failed, in a process whose memory may be what is broken:
// the list of names to remove among it. Running the cleanup there could
// remove a name that is not the run's own, and would change the state a
// core dump or a debugger is meant to show; such a crash may leave a
// temporary name, never a wrong output. SIGXFSZ is left out too: the run
// ignores it, so that a file-size limit fails a write instead.
inline constexpr std::array FIXED_ENDING_SIGNALS{
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// The ending signals as a set: the fixed ones and SIGRTMIN to SIGRTMAX.
sigset_t ending_signal_set();

// While one lives, the ending signals wait on the thread that made it: the
// steps it brackets (making a temporary name and registering it, renaming it
// and forgetting it) are then never cut in two by the handler.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld(EndingSignalsHeld&&) = delete;
  EndingSignalsHeld& operator=(EndingSignalsHeld&&) = delete;

 private:
  sigset_t saved_{};
};

}  // namespace dsplift::platform
