#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "tests/e2e/host.hpp"

namespace dsplift::e2e {

ProcessResult run_process(const std::vector<std::string>& command, const std::filesystem::path& directory) {
  ProcessResult result;
  int out_fds[2];
  int err_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0) return result;
  if (::pipe2(err_fds, O_CLOEXEC) != 0) {
    ::close(out_fds[0]);
    ::close(out_fds[1]);
    return result;
  }

  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out_fds[1], 1) < 0 || ::dup2(err_fds[1], 2) < 0) ::_exit(126);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out_fds[1]);
  ::close(err_fds[1]);
  // Both read side by side, so that neither fills while the other is read.
  std::array<pollfd, 2> readers{{{out_fds[0], POLLIN, 0}, {err_fds[0], POLLIN, 0}}};
  std::array<std::string*, 2> into{&result.out, &result.err};
  std::array<char, 65536> chunk{};
  int open_readers = 2;
  while (open_readers > 0) {
    if (::poll(readers.data(), readers.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < readers.size(); ++i) {
      if (readers[i].fd < 0 || readers[i].revents == 0) continue;
      const ssize_t got = ::read(readers[i].fd, chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) {
        into[i]->append(chunk.data(), static_cast<std::size_t>(got));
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
  if (pid < 0) return result;
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  return result;
}

bool text_output_ends_lines_in_crlf() { return false; }

std::optional<std::filesystem::path> full_device() {
  std::filesystem::path device{"/dev/full"};
  std::error_code ignored;
  if (!std::filesystem::exists(device, ignored)) return std::nullopt;
  return device;
}

bool make_sparse(const std::filesystem::path& /*path*/) { return true; }

std::string system_text(SystemError error) {
  switch (error) {
    case SystemError::no_such_file:
      return std::strerror(ENOENT);
    case SystemError::is_a_directory:
      break;
  }
  return std::strerror(EISDIR);
}

}  // namespace dsplift::e2e
