#include "platform/errors.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace dsplift::platform {
namespace {

// The GNU strerror_r returns its text, which need not be in the buffer; the
// XSI one fills the buffer and returns a status. Whichever the C library
// has, one of these takes its result.
[[maybe_unused]] std::string text_of(const char* text, const char* /*buffer*/) { return text; }
[[maybe_unused]] std::string text_of(int status, const char* buffer) { return status == 0 ? buffer : ""; }

}  // namespace

SystemError last_error() { return errno; }

bool is_storage_error(SystemError error) {
  switch (error) {
    case EIO:
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return true;
    default:
      return false;
  }
}

bool is_not_found(SystemError error) { return error == ENOENT; }
bool is_full_storage(SystemError error) { return error == ENOSPC || error == EDQUOT; }

std::string error_text(SystemError error) {
  std::array<char, 256> buffer{};
  std::string text = text_of(::strerror_r(error, buffer.data(), buffer.size()), buffer.data());
  return text.empty() ? "error " + std::to_string(error) : text;
}

}  // namespace dsplift::platform
