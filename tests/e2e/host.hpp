#pragma once

// What the end-to-end tests need from the system they run on, one function a
// difference; host_posix.cpp and host_windows.cpp hold the two forms.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dsplift::e2e {

struct ProcessResult {
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
  int status = -1;  // exit status, or -1 when the process did not exit normally
};

// Runs `command` (program first, every word UTF-8) in `directory` with no
// standard input and waits for it to end.
ProcessResult run_process(const std::vector<std::string>& command, const std::filesystem::path& directory);

// Whether a console program's standard output, left in text mode, ends its
// lines in CR LF here.
bool text_output_ends_lines_in_crlf();

// A device on which every write fails as on a full disk, where there is one.
std::optional<std::filesystem::path> full_device();

// Marks an empty file as sparse, so that growing it to gigabytes and writing
// far into it allocates only what is written. Where every file is sparse
// already, there is nothing to do.
bool make_sparse(const std::filesystem::path& path);

}  // namespace dsplift::e2e
