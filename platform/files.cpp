// What owning a file does alike on every system: a File passes its handle on
// when moved, closing what it held. Closing itself is each system's own.

#include "platform/files.hpp"

namespace dsplift::platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    File old{native_};
    native_ = other.release();
  }
  return *this;
}

}  // namespace dsplift::platform
