#include "platform/errors.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <string>

#include "platform/windows/names.hpp"

namespace dsplift::platform {
namespace {

// Win32 error codes, worded as Windows words them in the user's language,
// as UTF-8; the C++ runtime's own category asks for the message in the
// narrow code page.
class Win32Errors final : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }

  std::string message(int code) const override {
    // The message ends in a line break (and often a stop), which the
    // one-line text leaves out.
    wchar_t* message = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::wstring wide = length == 0 ? std::wstring{} : std::wstring{message, length};
    if (message != nullptr) ::LocalFree(message);
    for (wchar_t& c : wide) {
      if (c == L'\r' || c == L'\n') c = L' ';
    }
    while (!wide.empty() && (wide.back() == L' ' || wide.back() == L'.')) wide.pop_back();
    if (wide.empty()) return "error " + std::to_string(static_cast<DWORD>(code));
    return to_utf8(wide.c_str());
  }

  // The runtime's own mapping to the portable conditions (std::errc).
  std::error_condition default_error_condition(int code) const noexcept override {
    return std::system_category().default_error_condition(code);
  }
};

// The storage itself failing, and whether free space can mend it: the one
// table of it on Windows.
struct StorageError {
  DWORD code;
  bool full;  // no free space or no quota left
};

constexpr std::array<StorageError, 6> STORAGE_ERRORS = {{
    {ERROR_DISK_FULL, true},
    {ERROR_HANDLE_DISK_FULL, true},
    {ERROR_NOT_ENOUGH_QUOTA, true},
    {ERROR_FILE_TOO_LARGE, false},
    {ERROR_IO_DEVICE, false},
    {ERROR_CRC, false},
}};

const StorageError* storage_error(const std::error_code& error) {
  if (error.category() != system_errors()) return nullptr;
  const auto* found = std::find_if(STORAGE_ERRORS.begin(), STORAGE_ERRORS.end(), [&error](const StorageError& known) {
    return known.code == static_cast<DWORD>(error.value());
  });
  return found == STORAGE_ERRORS.end() ? nullptr : found;
}

}  // namespace

const std::error_category& system_errors() {
  static const Win32Errors category;
  return category;
}

bool is_storage_error(const std::error_code& error) { return storage_error(error) != nullptr; }

bool is_full_storage(const std::error_code& error) {
  const StorageError* known = storage_error(error);
  return known != nullptr && known->full;
}

bool is_not_found(const std::error_code& error) {
  return error == system_error(ERROR_FILE_NOT_FOUND) || error == system_error(ERROR_PATH_NOT_FOUND);
}

}  // namespace dsplift::platform
