#pragma once

// The tool started as a process of its own on POSIX systems, in a new
// session so that a signal reaches only the tool, with the dispositions,
// limits, standard streams and mount namespace a case asks for.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/tool.hpp"

namespace dsplift::e2e {

// Where the tool's standard output goes.
enum class Listing {
  captured,     // a pipe the test reads
  full_device,  // every write fails as on a full disk
  reader_gone,  // a pipe nobody reads from any more
  closed,       // no standard output at all, as `>&-` starts a program
};

struct Launch {
  std::vector<std::string> command;  // the program and its first words; the tool under test when empty
  std::vector<std::string> arguments;
  std::filesystem::path directory;
  Listing listing = Listing::captured;
  std::vector<int> ignored_signals;       // ignored when the tool starts, as a parent can leave them
  std::optional<rlim_t> file_size_limit;  // in bytes
  std::optional<rlim_t> memory_limit;     // of the address space, in bytes
  std::optional<std::string> input;       // standard input, a pipe holding these bytes; else /dev/null
  bool input_closed = false;              // no standard input at all, as `<&-` starts a program
  bool without_proc = false;              // /proc hidden, as in a chroot: no unnamed file can be linked
};

// The status of a child that could not hide /proc (no right to a mount
// namespace here).
constexpr int NO_MOUNT_NAMESPACE = 125;

// The tool run on `arguments` in `directory`, everything else as a shell
// would start it.
inline Launch launch_in(const std::filesystem::path& directory, std::vector<std::string> arguments = {"music.sfx"}) {
  Launch launch;
  launch.arguments = std::move(arguments);
  launch.directory = directory;
  return launch;
}

struct Ending {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, when the process exited
  int signal = 0;   // the signal that ended it, when one did
};

inline std::string read_all(int fd) {
  std::string text;
  std::array<char, 65536> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

class ToolProcess {
 public:
  explicit ToolProcess(const Launch& launch) {
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int in_pipe[2] = {-1, -1};
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 || ::pipe2(in_pipe, O_CLOEXEC) != 0)
      return;
    // The input goes in before the tool starts, which may end without reading
    // it: small enough for the pipe to hold it all.
    if (launch.input) static_cast<void>(::write(in_pipe[1], launch.input->data(), launch.input->size()));
    // With its read end closed before the start, the pipe has no reader at all.
    if (launch.listing == Listing::reader_gone) ::close(out_pipe[0]);

    std::vector<std::string> command = launch.command.empty() ? tool().command : launch.command;
    command.insert(command.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      // The tool starts with the dispositions the case gives it, whatever
      // the test itself inherited (a background job of a script ignores
      // SIGINT and SIGQUIT).
      for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) ::signal(signal_number, SIG_DFL);
      for (const int signal_number : launch.ignored_signals) ::signal(signal_number, SIG_IGN);
      if (launch.without_proc &&
          (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
           ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)) {
        ::_exit(NO_MOUNT_NAMESPACE);
      }
      if (launch.memory_limit) {
        const rlimit limit{*launch.memory_limit, *launch.memory_limit};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
      }
      if (launch.file_size_limit) {
        const rlimit limit{*launch.file_size_limit, *launch.file_size_limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
      }
      int out_fd = out_pipe[1];
      if (launch.listing == Listing::full_device) out_fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      const int in_fd = launch.input ? in_pipe[0] : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (in_fd < 0 || out_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_pipe[1], 2) < 0)
        ::_exit(126);
      if (launch.input_closed) ::close(0);
      if (launch.listing == Listing::closed) ::close(1);
      if (::chdir(launch.directory.c_str()) != 0) ::_exit(126);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    out_fd_ = launch.listing == Listing::reader_gone ? -1 : out_pipe[0];
    err_fd_ = err_pipe[0];
  }

  ~ToolProcess() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      static_cast<void>(wait());
    }
  }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The reader of the tool's standard output goes away: its next write
  // meets a pipe with no reader.
  void stop_reading_listing() {
    if (out_fd_ >= 0) ::close(out_fd_);
    out_fd_ = -1;
  }

  // Whether the tool is writing a file that has not been published yet: an
  // open file of its own, under `directory`, holding some bytes and having no
  // name or a temporary one.
  bool writing_unpublished_file(const std::filesystem::path& directory) const {
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
      struct stat info {};
      if (::stat(item.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) continue;
      const std::string target = std::filesystem::read_symlink(item.path(), error).string();
      if (!target.starts_with(directory.string())) continue;
      if (info.st_nlink == 0 || target.find(".dsplift-partial-") != std::string::npos) return true;
    }
    return false;
  }

  // Without reaping it, so that wait() still sees how it ended.
  bool running() {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }

  Ending wait() {
    Ending ending;
    if (out_fd_ >= 0) ending.out = read_all(out_fd_);
    ending.err = read_all(err_fd_);
    out_fd_ = err_fd_ = -1;
    int wait_status = 0;
    while (::waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    if (WIFEXITED(wait_status)) ending.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) ending.signal = WTERMSIG(wait_status);
    return ending;
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool waited_ = false;
};

inline Ending run_to_end(const Launch& launch) { return ToolProcess{launch}.wait(); }

}  // namespace dsplift::e2e
