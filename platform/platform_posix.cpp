#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/platform.hpp"

namespace dsplift::platform {

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

// A terminal needs no setting up: it shows the bytes as they are printed, and
// the shell that started the program keeps its window open.
ConsoleSession::ConsoleSession() = default;
ConsoleSession::~ConsoleSession() = default;

FileHandle open_for_reading(const std::string& path) {
  FileHandle file{std::fopen(path.c_str(), "rb")};
  if (!file) return nullptr;
  struct stat info {};
  if (::fstat(::fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode)) return nullptr;
  return file;
}

FileHandle create_for_writing(const std::string& path) {
  FileHandle file{std::fopen(path.c_str(), "wb")};
  // Writes arrive in whole blocks already; a stdio buffer would only copy them.
  if (file && std::setvbuf(file.get(), nullptr, _IONBF, 0) != 0) return nullptr;
  return file;
}

ReadStatus read_at(std::FILE* file, std::uint64_t position, std::span<std::byte> buffer) {
  // Positioned reads leave no stream position to keep in step and cost one
  // system call where a seek and a read would cost two.
  const int fd = ::fileno(file);
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::uint64_t at = position + done;
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return ReadStatus::failed;
    const ssize_t got = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(at));
    if (got < 0) {
      if (errno == EINTR) continue;
      return ReadStatus::failed;
    }
    if (got == 0) return ReadStatus::ended_early;
    done += static_cast<std::size_t>(got);
  }
  return ReadStatus::complete;
}

bool write_all(std::FILE* file, std::span<const std::byte> bytes) {
  // Output streams are unbuffered, so nothing waits in the stream to keep in
  // order with a write to its descriptor, and each block costs one system
  // call without passing through stdio.
  const int fd = ::fileno(file);
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing would take nothing again.
    if (put <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return true;
}

bool remove_file(const std::string& path) { return std::remove(path.c_str()) == 0; }

}  // namespace dsplift::platform
