// The parts of file handling that the C library does alike everywhere.

#include "platform/platform.hpp"

namespace dsplift::platform {

void FileCloser::operator()(std::FILE* file) const noexcept {
  // Only reached on paths that are already failing or that have nothing left
  // to lose; a close that matters goes through close_file.
  static_cast<void>(std::fclose(file));
}

bool close_file(FileHandle& file) {
  std::FILE* raw = file.release();
  // Some C runtimes report success from fclose even when its own final flush
  // failed, so the flush is made and checked first.
  const bool flushed = std::fflush(raw) == 0;
  const bool closed = std::fclose(raw) == 0;
  return flushed && closed;
}

}  // namespace dsplift::platform
