#pragma once

// What differs between the systems dsplift runs on, one function a difference.
// Names travel as UTF-8 everywhere above this layer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dsplift::platform {

// An open file of the system's own kind: a descriptor on POSIX, a HANDLE on
// Windows. Closes on destruction without reporting; code that must know
// whether a close succeeded calls close_file.
class File {
 public:
  using Native = std::intptr_t;
  static constexpr Native INVALID = -1;  // no descriptor, and INVALID_HANDLE_VALUE

  File() = default;
  explicit File(Native native) : native_(native) {}
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : native_(other.release()) {}
  File& operator=(File&& other) noexcept;

  explicit operator bool() const { return native_ != INVALID; }
  Native native() const { return native_; }
  Native release() {
    const Native native = native_;
    native_ = INVALID;
    return native;
  }

 private:
  Native native_ = INVALID;
};

// Closes the file and reports whether the system reported an error. The file
// is released whatever the outcome.
[[nodiscard]] bool close_file(File& file);

// The program's arguments as UTF-8, the invocation name first.
std::vector<std::string> program_arguments(int argc, char** argv);

// The same from a wide-character entry (wmain), whose arguments are UTF-16.
// Defined only where the program starts that way.
std::vector<std::string> program_arguments(int argc, wchar_t** argv);

// The console around one run of the program. A console window opened for
// this run alone (a file dropped onto the program) waits for a key when the
// run ends, so that the user can read what was printed. Where output is
// redirected, or the console belongs to a shell, nothing ever waits.
class ConsoleSession {
 public:
  ConsoleSession();
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;
  ConsoleSession(ConsoleSession&&) = delete;
  ConsoleSession& operator=(ConsoleSession&&) = delete;

 private:
  // Only a console that can be set up has state; elsewhere it stays unused.
  [[maybe_unused]] bool wait_for_key_ = false;
};

// Arranges for every way a run can be ended from outside (the signals that
// end a process on POSIX; Ctrl+C, Ctrl+Break and closing the console on
// Windows) to remove first whatever the run has not published, then to end
// the process as that event would have. A signal ignored when the program
// started stays ignored. Passing a file-size limit becomes a failed write
// rather than the end of the process. Called once, before the run.
void end_runs_cleanly();

// Opens an existing file for binary reading. A directory is refused here,
// since some systems open one and only fail at the first read.
[[nodiscard]] File open_for_reading(const std::string& path);

// The file's size in bytes, where the system tells it.
[[nodiscard]] std::optional<std::uint64_t> file_size(const File& file);

enum class ReadStatus {
  complete,     // every byte asked for was read
  ended_early,  // the file ends before the last byte asked for
  failed,       // the system reported an error, or the position is unreachable
};

// Reads exactly buffer.size() bytes starting at the absolute position. It
// moves no shared file position, so several threads may read one file.
[[nodiscard]] ReadStatus read_at(const File& file, std::uint64_t position, std::span<std::byte> buffer);

// An output file in the making. Until publish() succeeds it has no name that
// anyone could see or open (or, where the system cannot make a file without a
// name, a temporary name beside the output that every end of the run
// removes), so whatever is at the output's name stays untouched. Destroyed
// unpublished, it is discarded.
class PendingOutput {
 public:
  PendingOutput() = default;
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  PendingOutput(PendingOutput&& other) noexcept;
  PendingOutput& operator=(PendingOutput&& other) noexcept;

  explicit operator bool() const { return static_cast<bool>(file); }

  File file;
  std::string name;              // the name it gets once published
  std::string temporary_name;    // a name it has meanwhile, where it has one
  int cleanup_slot = -1;         // where the temporary name, or the name published ahead, is registered for removal
  bool published_ahead = false;  // linked under `name` by publish_ahead, not yet kept by publish
};

// Makes an unpublished file that is to become `name`. Nothing at `name` is
// opened or changed. Refused, as creating the file would be, when `name` is a
// directory, an existing file the user may not write, a name the system
// reserves for a device (Windows), a file held open so that it cannot be
// replaced (Windows), or in a directory where no file can be created.
[[nodiscard]] PendingOutput create_output(const std::string& name);

// Writes every byte, or reports that it could not.
[[nodiscard]] bool write_all(PendingOutput& output, std::span<const std::byte> bytes);

enum class PublishStatus {
  published,  // the complete file now has its name
  refused,    // what is at the name cannot be replaced; it is left as it was
  failed,     // the file could not be completed (a write or the close failed)
};

// Closes the file and gives it its name: a new name is linked; an existing
// name (a file, a link, a FIFO, anything but a directory) is replaced in one
// step, never written through. On any failure the file is discarded and the
// name left as it was. An output published ahead is kept as it is.
[[nodiscard]] PublishStatus publish(PendingOutput& output);

// Removes the unpublished file and its temporary name, if any; an output
// published ahead loses its name again.
void discard(PendingOutput& output) noexcept;

// Whether outputs in `directory` can be written as files without a name and
// published ahead of their turn. Where they cannot, a run goes in order.
[[nodiscard]] bool can_publish_ahead(const std::string& directory);

enum class AheadStatus {
  published,   // the file has its name, until it is kept or discarded
  name_taken,  // something is at the name already; the file stays unpublished
  failed,      // the file could not be completed; it is discarded
};

// Closes a complete unnamed file and links it under its name, but only where
// nothing is there yet, so that removing the name again restores the
// directory exactly. Until publish() keeps it, the name is removed when the
// output is discarded and by any signal that ends the run. May be called from
// any thread that keeps the ending signals blocked.
[[nodiscard]] AheadStatus publish_ahead(PendingOutput& output);

// The cores this process may run on, at least 1.
[[nodiscard]] int usable_cores();

// Starts `work` on a thread of its own that keeps the signals that end a run
// blocked, so that they are handled by the thread that runs the program,
// which removes what is unpublished. Empty where no thread could be started.
[[nodiscard]] std::optional<std::thread> start_worker(std::function<void()> work);

// Writes text to the run's listing channel, `out`: a console is given the
// text as characters, anything else its UTF-8 bytes.
[[nodiscard]] bool write_text(std::FILE* out, std::string_view text);

// Flushes `out` and reports whether everything written to it arrived.
[[nodiscard]] bool flush_text(std::FILE* out);

// Says on standard error that the listing could not be written, since its
// own channel has failed.
void report_listing_lost();

}  // namespace dsplift::platform
