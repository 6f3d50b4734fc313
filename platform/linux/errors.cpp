#include "platform/errors.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

namespace dsplift::platform {
namespace {

// The storage itself failing, and whether free space can mend it: the one
// table of it on Linux.
struct StorageError {
  int code;
  bool full;  // no free space or no quota left
};

constexpr std::array<StorageError, 4> STORAGE_ERRORS = {{
    {ENOSPC, true},
    {EDQUOT, true},
    {EFBIG, false},
    {EIO, false},
}};

const StorageError* storage_error(const std::error_code& error) {
  if (error.category() != system_errors()) return nullptr;
  const auto* found = std::find_if(STORAGE_ERRORS.begin(), STORAGE_ERRORS.end(),
                                   [&error](const StorageError& known) { return known.code == error.value(); });
  return found == STORAGE_ERRORS.end() ? nullptr : found;
}

}  // namespace

// The C library's own: its message() is strerror's text.
const std::error_category& system_errors() { return std::system_category(); }

bool is_storage_error(const std::error_code& error) { return storage_error(error) != nullptr; }

bool is_full_storage(const std::error_code& error) {
  const StorageError* known = storage_error(error);
  return known != nullptr && known->full;
}

bool is_not_found(const std::error_code& error) { return error == system_error(ENOENT); }

}  // namespace dsplift::platform
