#pragma once

// Open files and reads at positions, on every system.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "platform/errors.hpp"
#include "platform/result.hpp"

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

// Closes the file: empty once closed, else the system's error. The file is
// released whatever the outcome.
[[nodiscard]] std::error_code close_file(File& file);

// Opens an existing file for binary reading. A directory is refused here,
// since some systems open one and only fail at the first read. Opening never
// waits, not even for the writer of a named pipe.
[[nodiscard]] Result<File, Failure> open_for_reading(const std::string& path);

// Whether the file can be read at positions: a file on a disk, or a disk
// itself. A pipe, a terminal or any other device cannot, and is not read:
// a read failure without an error. Where the system cannot tell, its error.
[[nodiscard]] std::optional<Failure> reads_at_positions(const File& file);

// The file's size in bytes, where the system tells it: a disk's (a block
// device's) is the size of the device, not its inode's 0.
[[nodiscard]] std::optional<std::uint64_t> file_size(const File& file);

// Reads exactly buffer.size() bytes starting at the absolute position: empty
// once every byte was read, else a read failure, without an error where the file
// ends before the last byte asked for. It moves no shared file position, so
// several threads may read one file.
[[nodiscard]] std::optional<Failure> read_at(const File& file, std::uint64_t position, std::span<std::byte> buffer);

}  // namespace dsplift::platform
