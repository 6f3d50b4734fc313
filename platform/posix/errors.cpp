#include "platform/errors.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <type_traits>

namespace dsplift::platform {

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

std::string error_text(SystemError error) {
  // The GNU strerror_r returns its text, which need not be in the buffer;
  // the XSI one fills the buffer and returns a status.
  std::array<char, 256> buffer{};
  const auto text = ::strerror_r(error, buffer.data(), buffer.size());
  if constexpr (std::is_same_v<std::remove_const_t<decltype(text)>, int>) {
    return text == 0 ? std::string{buffer.data()} : "error " + std::to_string(error);
  } else {
    return std::string{text};
  }
}

}  // namespace dsplift::platform
