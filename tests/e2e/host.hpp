#pragma once

// What the end-to-end tests need from the system they run on, one function a
// difference; host_posix.cpp and host_windows.cpp hold the two forms.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dsplift::e2e {

// How a process the cases ran ended, and everything it wrote.
struct ProcessResult {
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
  int status = -1;  // exit status, or -1 when the process did not exit normally
  int signal = 0;   // the signal that ended it, where one did (POSIX)
};

// Runs `command` (program first, every word UTF-8) in `directory` with no
// standard input and waits for it to end.
ProcessResult run_process(const std::vector<std::string>& command, const std::filesystem::path& directory);

// Errors whose words the system gives (or, for a folder on Windows, the
// tool itself), for the line that explains a failure.
enum class SystemError {
  no_such_file,    // a name that does not exist
  is_a_directory,  // a folder where a file was to be opened or made
};

// The system's own words for `error`, as the tool says them after the name
// of the file: empty where this system's words for it vary (Windows, whose
// messages follow the user's language and Wine's version, but for a folder).
std::string system_text(SystemError error);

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
