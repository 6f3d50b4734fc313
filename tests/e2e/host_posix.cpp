#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "tests/e2e/host.hpp"

namespace dsplift::e2e {

ProcessResult run_process(const std::vector<std::string>& command, const std::filesystem::path& directory) {
  ProcessResult result;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return result;

  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(pipe_fds[1], 1) < 0) ::_exit(126);
    ::close(pipe_fds[0]);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::array<char, 65536> chunk{};
  for (;;) {
    const ssize_t got = ::read(pipe_fds[0], chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result.out.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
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

}  // namespace dsplift::e2e
