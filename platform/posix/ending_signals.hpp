#pragma once

// The signals that end a run, shared by the handler that cleans up after
// them and the code that must not be cut short by one.

#include <array>
#include <csignal>

namespace dsplift::platform {

// The signals that end a process by default and that a user or a system
// sends to stop a run: Ctrl+C, Ctrl+\, kill and timeout, a closed terminal,
// a reader of the listing that went away.
inline constexpr std::array ENDING_SIGNALS{SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};

// The ending signals as a set.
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
