#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace dsplift::e2e {

struct ProcessResult {
  std::string out;  // everything written to standard output
  int status = -1;  // exit status, or -1 when the process did not exit normally
};

// Runs `command` (program first) in `directory` with no standard input and
// waits for it to end.
ProcessResult run_process(const std::vector<std::string>& command, const std::filesystem::path& directory);

}  // namespace dsplift::e2e
