#pragma once

// What differs between the systems dsplift runs on, one function a difference.
// Names travel as UTF-8 everywhere above this layer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace dsplift::platform {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept;
};

// Closes on destruction without reporting; code that must know whether the
// close succeeded calls close_file first.
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The program's arguments as UTF-8, the invocation name first.
std::vector<std::string> program_arguments(int argc, char** argv);

// The same from a wide-character entry (wmain), whose arguments are UTF-16.
// Defined only where the program starts that way.
std::vector<std::string> program_arguments(int argc, wchar_t** argv);

// The console around one run of the program. While it lives, a console that
// shows standard output shows it as UTF-8. When it ends, the console is put
// back as it was, and a console window opened for this run alone (a file
// dropped onto the program) waits for a key so that the user can read what
// was printed. Where output is redirected, or the console belongs to a shell,
// nothing ever waits.
class ConsoleSession {
 public:
  ConsoleSession();
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;
  ConsoleSession(ConsoleSession&&) = delete;
  ConsoleSession& operator=(ConsoleSession&&) = delete;

 private:
  // Only a console that can be set up has state; elsewhere these stay unused.
  [[maybe_unused]] unsigned int restore_code_page_ = 0;  // 0: nothing to put back
  [[maybe_unused]] bool wait_for_key_ = false;
};

// Opens an existing file for binary reading. A directory is refused here,
// since some systems open one and only fail at the first read.
FileHandle open_for_reading(const std::string& path);

// Creates a file for binary writing, or cuts an existing one to nothing.
FileHandle create_for_writing(const std::string& path);

enum class ReadStatus {
  complete,     // every byte asked for was read
  ended_early,  // the file ends before the last byte asked for
  failed,       // the system reported an error, or the position is unreachable
};

// Reads exactly buffer.size() bytes starting at the absolute position.
ReadStatus read_at(std::FILE* file, std::uint64_t position, std::span<std::byte> buffer);

// Writes every byte, or reports that it could not.
bool write_all(std::FILE* file, std::span<const std::byte> bytes);

// Flushes and closes, reporting a failure of either. The handle is released
// whatever the outcome.
bool close_file(FileHandle& file);

bool remove_file(const std::string& path);

}  // namespace dsplift::platform
