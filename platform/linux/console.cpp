#include "platform/console.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <optional>
#include <string>

namespace dsplift::platform {
namespace {

// Waits until `fd` may take bytes again: empty then, else why it cannot.
// Whatever poll reports but a closed descriptor, the next write tells what
// it was: free space in the pipe, or the failure.
std::optional<std::error_code> wait_until_writable(int fd) {
  pollfd waiting{fd, POLLOUT, 0};
  for (;;) {
    const int ready = ::poll(&waiting, 1, -1);
    if (ready > 0) return (waiting.revents & POLLNVAL) == 0 ? std::nullopt : std::optional{system_error(EBADF)};
    if (ready < 0 && errno != EINTR) return system_error(errno);
  }
}

}  // namespace

// A terminal needs no setting up: it shows the bytes as they are printed, and
// the shell that started the program keeps its window open.
ConsoleSession::ConsoleSession() = default;
ConsoleSession::~ConsoleSession() = default;

// A terminal belongs to the shell: the run never says where its outputs went.
std::optional<std::string> full_folder_path(const std::string& /*folder*/) { return std::nullopt; }

// The text goes to the descriptor at once, by write(2), and nothing of it is
// left in a buffer: once this returns, a kill cannot lose it, and a later
// flush has nothing to push out. A parent may have left the pipe or terminal
// non-blocking (event loops do); a full one is then a slow reader, not a
// lost listing, so the write waits until the channel takes bytes again and goes on. stdio cannot be
// trusted with that: what it does with a write that takes nothing differs
// from one C library to the next, and may drop the bytes it held. A stream
// with no descriptor (text in memory) is written as a stream.
std::optional<std::error_code> write_text(std::FILE* out, std::string_view text) {
  const int fd = ::fileno(out);
  if (fd < 0) {
    if (std::fwrite(text.data(), 1, text.size(), out) == text.size()) return std::nullopt;
    return system_error(errno);
  }
  // Whatever the stream holds goes first, so that the text keeps its order.
  if (std::fflush(out) != 0) return system_error(errno);
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put > 0) {
      text.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    // A write that takes nothing would take nothing again.
    if (put == 0) return std::error_code{};
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) return system_error(error);
    if (auto failed = wait_until_writable(fd)) return failed;
  }
  return std::nullopt;
}

// fflush sets errno from the write under it that failed; an error the
// stream marked earlier, with nothing left to flush now, has no error of its
// own here.
std::optional<std::error_code> flush_text(std::FILE* out) {
  if (std::fflush(out) != 0) return system_error(errno);
  if (std::ferror(out) != 0) return std::error_code{};
  return std::nullopt;
}

// A write to a pipe whose reader went away raises SIGPIPE, which would end
// the run by that signal: here it is blocked for the write, and the one the
// write raised, left waiting for this thread, is taken before it is let in
// again. A SIGPIPE that was blocked already stays as it was, and one sent
// from outside meanwhile arrives as ever, unless it coincides with the
// write's own.
void write_error_text(std::FILE* err, std::string_view text) {
  sigset_t pipe_signal;
  static_cast<void>(::sigemptyset(&pipe_signal));
  static_cast<void>(::sigaddset(&pipe_signal, SIGPIPE));
  sigset_t saved;
  if (::pthread_sigmask(SIG_BLOCK, &pipe_signal, &saved) != 0) {
    static_cast<void>(write_text(err, text));
    return;
  }
  const auto failed = write_text(err, text);
  if (failed && *failed == std::errc::broken_pipe && ::sigismember(&saved, SIGPIPE) == 0) {
    const timespec no_wait{};
    while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  static_cast<void>(::pthread_sigmask(SIG_SETMASK, &saved, nullptr));
}

void write_error(std::string_view text) { write_error_text(stderr, text); }

}  // namespace dsplift::platform
