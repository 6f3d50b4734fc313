#pragma once

// The tool, or any program the cases run, started as a process of its own
// on POSIX systems, in a new session so that a signal reaches only it, with
// the dispositions, limits and standard streams a case asks for; its standard output and error are read side by side to
// their end.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/host.hpp"
#include "tests/e2e/tool.hpp"

namespace dsplift::e2e {

// Where the tool's standard output goes.
enum class Listing {
  captured,     // a pipe the test reads
  full_device,  // every write fails as on a full disk
  reader_gone,  // a pipe nobody reads from any more
  closed,       // no standard output at all, as `>&-` starts a program
  file,         // the file `Launch::listing_file`, created empty
  // A pipe of one page, left non-blocking by the parent as event loops leave
  // theirs, read a little at a time: the tool's writes meet a full pipe.
  slow_non_blocking,
};

struct Launch {
  std::vector<std::string> command;  // the program and its first words; the tool under test when empty
  std::vector<std::string> arguments;
  std::filesystem::path directory;
  Listing listing = Listing::captured;
  std::vector<int> ignored_signals;       // ignored when the tool starts, as a parent can leave them
  std::optional<rlim_t> file_size_limit;  // in bytes
  std::optional<rlim_t> memory_limit;     // of the address space, in bytes
  std::optional<rlim_t> open_files_limit;
  std::optional<std::string> input;    // standard input, a pipe holding these bytes; else /dev/null
  bool input_closed = false;           // no standard input at all, as `<&-` starts a program
  std::filesystem::path listing_file;  // with Listing::file
  bool error_reader_gone = false;      // standard error a pipe nobody reads from any more
  // Run as a user without privileges (nobody) where the case runs as root,
  // who may write any file.
  bool unprivileged = false;
};

// The user an unprivileged launch runs as where the case runs as root.
inline constexpr uid_t UNPRIVILEGED_USER = 65534;

// The tool run on `arguments` in `directory`, everything else as a shell
// would start it.
inline Launch launch_in(const std::filesystem::path& directory, std::vector<std::string> arguments = {"music.sfx"}) {
  Launch launch;
  launch.arguments = std::move(arguments);
  launch.directory = directory;
  return launch;
}

// Reads standard output and standard error side by side until both end, so
// that neither fills while the other is read: a child that writes more than
// a pipe holds to one of them (a memory checker's report on standard error)
// never stalls the case. No descriptor for one of them (-1) reads the
// other alone. A slow reader takes a little of standard output at a time,
// with a pause between. Closes both.
inline void read_both(int out_fd, int err_fd, bool slow, ProcessResult& ending) {
  std::array<pollfd, 2> readers{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
  const std::array<std::string*, 2> into{&ending.out, &ending.err};
  std::array<char, 65536> chunk{};
  constexpr std::size_t SLOW_CHUNK = 512;
  int open_readers = 0;
  for (const pollfd& reader : readers) open_readers += reader.fd >= 0 ? 1 : 0;
  while (open_readers > 0) {
    if (::poll(readers.data(), readers.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < readers.size(); ++i) {
      if (readers[i].fd < 0 || readers[i].revents == 0) continue;
      const bool slowly = slow && i == 0;
      const ssize_t got = ::read(readers[i].fd, chunk.data(), slowly ? SLOW_CHUNK : chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) {
        into[i]->append(chunk.data(), static_cast<std::size_t>(got));
        if (slowly) std::this_thread::sleep_for(std::chrono::microseconds(100));
        continue;
      }
      ::close(readers[i].fd);
      readers[i].fd = -1;
      --open_readers;
    }
  }
  for (const pollfd& reader : readers) {
    if (reader.fd >= 0) ::close(reader.fd);
  }
}

// The tool, or any command, as a process of its own, with the launch's
// dispositions, limits and standard streams. Killed and
// reaped if the case leaves it running.
class ToolProcess {
 public:
  explicit ToolProcess(const Launch& launch) : slow_listing_(launch.listing == Listing::slow_non_blocking) {
    std::array<int, 2> out_pipe{-1, -1};
    std::array<int, 2> err_pipe{-1, -1};
    std::array<int, 2> in_pipe{-1, -1};
    const auto close_pipes = [&] {
      for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]}) {
        if (fd >= 0) ::close(fd);
      }
    };
    if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0 || ::pipe2(err_pipe.data(), O_CLOEXEC) != 0 ||
        ::pipe2(in_pipe.data(), O_CLOEXEC) != 0) {
      close_pipes();
      return;
    }
    // The input goes in before the tool starts, which may end without reading
    // it: small enough for the pipe to hold it all.
    if (launch.input) static_cast<void>(::write(in_pipe[1], launch.input->data(), launch.input->size()));
    // With its read end closed before the start, the pipe has no reader at all.
    if (launch.listing == Listing::reader_gone) {
      ::close(out_pipe[0]);
      out_pipe[0] = -1;
    }
    if (launch.error_reader_gone) {
      ::close(err_pipe[0]);
      err_pipe[0] = -1;
    }
    // The flag belongs to the pipe's end as the parent opened it, which the
    // tool shares; a page is the least a pipe holds.
    if (slow_listing_ &&
        (::fcntl(out_pipe[1], F_SETPIPE_SZ, 4096) < 0 || ::fcntl(out_pipe[1], F_SETFL, O_NONBLOCK) != 0)) {
      close_pipes();
      return;
    }

    std::vector<std::string> command = launch.command.empty() ? tool().command : launch.command;
    command.insert(command.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);

    // Every signal waits until the child has set the dispositions the case
    // gives it: one sent at once, before the child ignores it, would end it.
    sigset_t every_signal;
    sigset_t saved;
    ::sigfillset(&every_signal);
    ::pthread_sigmask(SIG_SETMASK, &every_signal, &saved);
    pid_ = ::fork();
    if (pid_ == 0) start_child(launch, out_pipe[1], err_pipe[1], in_pipe[0], argv);
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    if (pid_ < 0) {
      if (out_fd_ >= 0) ::close(out_fd_);
      if (err_fd_ >= 0) ::close(err_fd_);
      out_fd_ = err_fd_ = -1;
    }
  }

  ~ToolProcess() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      static_cast<void>(wait());
    }
  }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;
  ToolProcess(ToolProcess&&) = delete;
  ToolProcess& operator=(ToolProcess&&) = delete;

  pid_t pid() const { return pid_; }

  // The reader of the tool's standard output goes away: its next write
  // meets a pipe with no reader.
  void stop_reading_listing() {
    if (out_fd_ >= 0) ::close(out_fd_);
    out_fd_ = -1;
  }

  // Without reaping it, so that wait() still sees how it ended.
  bool running() {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }

  // Everything the process wrote, and how it ended; a process that could
  // not be started ended with neither a status nor a signal.
  ProcessResult wait() {
    ProcessResult ending;
    read_both(out_fd_, err_fd_, slow_listing_, ending);
    out_fd_ = err_fd_ = -1;
    if (pid_ <= 0 || waited_) return ending;
    int wait_status = 0;
    while (::waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    if (WIFEXITED(wait_status)) ending.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) ending.signal = WTERMSIG(wait_status);
    return ending;
  }

 private:
  // In the child, between fork and exec: only calls that are safe there.
  [[noreturn]] static void start_child(const Launch& launch, int out_end, int err_end, int in_end,
                                       const std::vector<char*>& argv) {
    ::setsid();
    // The tool starts with every signal at its default, then with the
    // dispositions the case gives it, whatever the test itself inherited (a
    // background job of a script ignores SIGINT and SIGQUIT); the C
    // library's own signals refuse the change, which leaves them as they
    // are. Only then are signals let in, none blocked: one sent meanwhile
    // that the case ignores is dropped, any other ends the child.
    for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
      if (signal_number != SIGKILL && signal_number != SIGSTOP) ::signal(signal_number, SIG_DFL);
    }
    for (const int signal_number : launch.ignored_signals) ::signal(signal_number, SIG_IGN);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (launch.memory_limit) {
      const rlimit limit{*launch.memory_limit, *launch.memory_limit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    if (launch.file_size_limit) {
      const rlimit limit{*launch.file_size_limit, *launch.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (launch.open_files_limit) {
      const rlimit limit{*launch.open_files_limit, *launch.open_files_limit};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    int out_fd = out_end;
    if (launch.listing == Listing::full_device) out_fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (launch.listing == Listing::file) {
      out_fd = ::open(launch.listing_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    const int in_fd = launch.input ? in_end : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in_fd < 0 || out_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_end, 2) < 0) {
      ::_exit(126);
    }
    if (launch.unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(UNPRIVILEGED_USER) != 0 || ::setuid(UNPRIVILEGED_USER) != 0)) {
      ::_exit(126);
    }
    if (launch.input_closed) ::close(0);
    if (launch.listing == Listing::closed) ::close(1);
    if (::chdir(launch.directory.c_str()) != 0) ::_exit(126);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool slow_listing_ = false;
  bool waited_ = false;
};

inline ProcessResult run_to_end(const Launch& launch) { return ToolProcess{launch}.wait(); }

}  // namespace dsplift::e2e
