#include "platform/windows/files.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/files.hpp"
#include "platform/windows/names.hpp"

namespace dsplift::platform {

File::~File() {
  if (native_ != INVALID) static_cast<void>(::CloseHandle(handle_of(native_)));
}

std::error_code close_file(File& file) {
  if (::CloseHandle(handle_of(file.release())) != 0) return {};
  return system_error(static_cast<int>(::GetLastError()));
}

namespace {

Failure failure(Step step, DWORD error) { return {step, system_error(static_cast<int>(error))}; }

// Why CreateFileW could not open `path`, given the error it returned: a
// folder is said to be one, where the system calls it access denied.
Failure open_failure(const std::string& path, DWORD error) {
  if (error == ERROR_ACCESS_DENIED) {
    const DWORD attributes = ::GetFileAttributesW(system_path(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return {Step::open, NameRefusal::folder};
    }
  }
  return failure(Step::open, error);
}

}  // namespace

Result<File, Failure> open_for_reading(const std::string& path) {
  // Nothing but a file on a disk is ever opened: opening a serial port can
  // wait for its line, a pipe's server learns who opened it, and a raw
  // volume read as an archive is no one's intent.
  if (const std::error_code refused = refusal_to_open(path)) return Failure{Step::open, refused};
  // Everything is shared, deleting included, so that the run's own handle
  // never adds to what keeps a name linked to the archive from being replaced.
  // Opening a named pipe never waits: with no instance free it fails at once.
  // Its server may learn who opened it, but may not act as that user.
  File file = adopt(::CreateFileW(system_path(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!file) return open_failure(path, ::GetLastError());
  if (::GetFileType(handle_of(file)) != FILE_TYPE_DISK) return file;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle_of(file), &info) == 0) return failure(Step::open, ::GetLastError());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Failure{Step::open, NameRefusal::folder};
  return file;
}

std::optional<Failure> read_at(const File& file, std::uint64_t position, std::span<std::byte> buffer) {
  // Each read names its own position, so no read depends on where the
  // handle's own position was left.
  constexpr std::size_t MOST_AT_ONCE = std::size_t{1} << 30;
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::uint64_t at = position + done;
    if (at < position || at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return failure(Step::read, ERROR_ARITHMETIC_OVERFLOW);
    }
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const auto chunk = static_cast<DWORD>(std::min(buffer.size() - done, MOST_AT_ONCE));
    DWORD got = 0;
    if (::ReadFile(handle_of(file), buffer.data() + done, chunk, &got, &where) == 0) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) return Failure{Step::read, {}};
      return failure(Step::read, error);
    }
    if (got == 0) return Failure{Step::read, {}};
    done += got;
  }
  return std::nullopt;
}

std::optional<Failure> reads_at_positions(const File& file) {
  // FILE_TYPE_UNKNOWN is also the answer of a call that failed, which then
  // sets its error; a device of no known type sets none, so the last error
  // is cleared first.
  ::SetLastError(ERROR_SUCCESS);
  const DWORD type = ::GetFileType(handle_of(file));
  if (type == FILE_TYPE_DISK) return std::nullopt;
  const DWORD error = type == FILE_TYPE_UNKNOWN ? ::GetLastError() : ERROR_SUCCESS;
  if (error == ERROR_SUCCESS) return Failure{Step::read, {}};
  return failure(Step::read, error);
}

std::optional<std::uint64_t> file_size(const File& file) {
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(handle_of(file), &size) == 0 || size.QuadPart < 0) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

}  // namespace dsplift::platform
