#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/e2e/host.hpp"
#include "tests/e2e/tool_process_posix.hpp"

namespace dsplift::e2e {

ProcessResult run_process(const std::vector<std::string>& command, const std::filesystem::path& directory) {
  Launch launch;
  launch.command = command;
  launch.directory = directory;
  return run_to_end(launch);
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
