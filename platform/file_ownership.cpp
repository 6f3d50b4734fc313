// What owning a file does alike on every system: a File passes its handle on
// when moved, closing what it held, and an output in the making owns its file
// and its names and discards them unless it was published. Closing itself is
// each system's own.

#include <utility>

#include "platform/platform.hpp"

namespace dsplift::platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    File old{native_};
    native_ = other.release();
  }
  return *this;
}

PendingOutput::~PendingOutput() { discard(*this); }

PendingOutput::PendingOutput(PendingOutput&& other) noexcept
    : file(std::move(other.file)),
      name(std::move(other.name)),
      temporary_name(std::move(other.temporary_name)),
      cleanup_slot(other.cleanup_slot),
      published_ahead(other.published_ahead) {
  other.temporary_name.clear();
  other.cleanup_slot = -1;
  other.published_ahead = false;
}

PendingOutput& PendingOutput::operator=(PendingOutput&& other) noexcept {
  if (this != &other) {
    discard(*this);
    file = std::move(other.file);
    name = std::move(other.name);
    temporary_name = std::move(other.temporary_name);
    cleanup_slot = other.cleanup_slot;
    published_ahead = other.published_ahead;
    other.temporary_name.clear();
    other.cleanup_slot = -1;
    other.published_ahead = false;
  }
  return *this;
}

}  // namespace dsplift::platform
