#include "platform/files.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace dsplift::platform {
namespace {

int fd_of(const File& file) { return static_cast<int>(file.native()); }

Failure failure(Step step, int error) { return {step, system_error(error)}; }

}  // namespace

File::~File() {
  if (native_ != INVALID) static_cast<void>(::close(static_cast<int>(native_)));
}

std::error_code close_file(File& file) {
  const auto fd = static_cast<int>(file.release());
  // Linux releases the descriptor even when close is interrupted, so a retry
  // could close another thread's file; only a reported error fails.
  if (::close(fd) == 0 || errno == EINTR) return {};
  return system_error(errno);
}

Result<File, Failure> open_for_reading(const std::string& path) {
  // Without O_NONBLOCK, opening a named pipe waits for a writer, for ever if
  // none comes; such a file is refused below in any case.
  File file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (!file) return failure(Step::open, errno);
  struct stat info {};
  if (::fstat(fd_of(file), &info) != 0) return failure(Step::open, errno);
  if (S_ISDIR(info.st_mode)) return failure(Step::open, EISDIR);
  const int flags = ::fcntl(fd_of(file), F_GETFL);
  if (flags < 0 || ::fcntl(fd_of(file), F_SETFL, flags & ~O_NONBLOCK) != 0) return failure(Step::open, errno);
  return file;
}

std::optional<Failure> reads_at_positions(const File& file) {
  struct stat info {};
  if (::fstat(fd_of(file), &info) != 0) return failure(Step::read, errno);
  if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return std::nullopt;
  return Failure{Step::read, {}};
}

std::optional<std::uint64_t> file_size(const File& file) {
  struct stat info {};
  if (::fstat(fd_of(file), &info) != 0) return std::nullopt;
  // A disk's st_size is 0: the size is the device's own.
  if (S_ISBLK(info.st_mode)) {
    std::uint64_t size = 0;
    if (::ioctl(fd_of(file), BLKGETSIZE64, &size) != 0) return std::nullopt;
    return size;
  }
  if (info.st_size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

std::optional<Failure> read_at(const File& file, std::uint64_t position, std::span<std::byte> buffer) {
  const int fd = fd_of(file);
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::uint64_t at = position + done;
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return failure(Step::read, EOVERFLOW);
    const ssize_t got = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(at));
    if (got < 0) {
      if (errno == EINTR) continue;
      return failure(Step::read, errno);
    }
    if (got == 0) return Failure{Step::read, {}};
    done += static_cast<std::size_t>(got);
  }
  return std::nullopt;
}

}  // namespace dsplift::platform
