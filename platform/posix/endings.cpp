#include "platform/endings.hpp"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <new>
#include <system_error>

#include "platform/posix/cleanup_registry.hpp"
#include "platform/posix/ending_signals.hpp"

namespace dsplift::platform {
namespace {

extern "C" void remove_temporary_names_and_end(int signal_number) {
  const int saved_errno = errno;
  remove_registered_names();
  // Ends the process by the same signal once this handler returns, so that
  // the parent sees death by the signal (a shell loop stops at Ctrl+C).
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  static_cast<void>(::sigemptyset(&default_action.sa_mask));
  static_cast<void>(::sigaction(signal_number, &default_action, nullptr));
  static_cast<void>(::raise(signal_number));
  errno = saved_errno;
}

}  // namespace

sigset_t ending_signal_set() {
  sigset_t set;
  static_cast<void>(::sigemptyset(&set));
  for (const int signal_number : FIXED_ENDING_SIGNALS) static_cast<void>(::sigaddset(&set, signal_number));
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    static_cast<void>(::sigaddset(&set, signal_number));
  }
  return set;
}

EndingSignalsHeld::EndingSignalsHeld() {
  const sigset_t held = ending_signal_set();
  static_cast<void>(::pthread_sigmask(SIG_BLOCK, &held, &saved_));
}

EndingSignalsHeld::~EndingSignalsHeld() { static_cast<void>(::pthread_sigmask(SIG_SETMASK, &saved_, nullptr)); }

bool keep_standard_streams_open() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is the closed one. Read-only, so that a listing
    // sent there fails as it would have on the closed descriptor.
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened != fd) {
      if (opened >= 0) static_cast<void>(::close(opened));
      return false;
    }
  }
  return true;
}

bool end_runs_cleanly() {
  struct sigaction action {};
  action.sa_handler = remove_temporary_names_and_end;
  // A second signal waits until the first one's cleanup is done.
  action.sa_mask = ending_signal_set();
  // SIGRTMIN to SIGRTMAX come after the fixed ones.
  for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
    if (::sigismember(&action.sa_mask, signal_number) != 1) continue;
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) return false;
    // Only a signal at its default ends the run. nohup, trap '' and the
    // background jobs of a shell ask for the run to go on when one is
    // ignored; a handler there at start was put there before the program
    // began (a profiler's timer) and stays its owner's.
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    if (::sigaction(signal_number, &action, nullptr) == 0) continue;
    // A signal the system keeps for itself cannot be caught (a memory
    // checker keeps a real-time one); it stays as it is.
    if (errno != EINVAL) return false;
  }
  // A file-size limit then fails the write that passes it, which the run
  // reports, rather than killing the process in the middle of a stream.
  return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
}

void keep_large_blocks_apart() {
#if defined(__GLIBC__)
  // A threshold set once stays where it is: the library no longer raises
  // it to the size of each mapped block freed.
  constexpr int LARGE_BLOCK = 128 << 10;
  static_cast<void>(::mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK));
#endif
}

int usable_cores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  return std::max(1, CPU_COUNT(&cores));
}

std::optional<std::thread> start_worker(std::function<void()> work) {
  const sigset_t blocked = ending_signal_set();
  sigset_t saved;
  // A new thread starts with the mask of the thread that starts it.
  if (::pthread_sigmask(SIG_BLOCK, &blocked, &saved) != 0) return std::nullopt;
  std::optional<std::thread> worker;
  try {
    worker.emplace(std::move(work));
  } catch (const std::system_error&) {
    // No thread to be had: the run does with the ones it has.
  } catch (const std::bad_alloc&) {
    // Nor the memory to start one.
  }
  static_cast<void>(::pthread_sigmask(SIG_SETMASK, &saved, nullptr));
  return worker;
}

}  // namespace dsplift::platform
