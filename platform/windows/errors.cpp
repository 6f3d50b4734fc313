#include "platform/errors.hpp"

#include <windows.h>

#include <string>

#include "platform/windows/names.hpp"

namespace dsplift::platform {

SystemError last_error() { return static_cast<SystemError>(::GetLastError()); }

bool is_storage_error(SystemError error) {
  switch (static_cast<DWORD>(error)) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_NOT_ENOUGH_QUOTA:
    case ERROR_FILE_TOO_LARGE:
    case ERROR_IO_DEVICE:
    case ERROR_CRC:
      return true;
    default:
      return false;
  }
}

bool is_not_found(SystemError error) {
  return static_cast<DWORD>(error) == ERROR_FILE_NOT_FOUND || static_cast<DWORD>(error) == ERROR_PATH_NOT_FOUND;
}

bool is_full_storage(SystemError error) {
  switch (static_cast<DWORD>(error)) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_NOT_ENOUGH_QUOTA:
      return true;
    default:
      return false;
  }
}

std::string error_text(SystemError error) {
  // In the user's language, as Windows gives it; the message ends in a line
  // break (and often a stop), which the one-line text leaves out.
  wchar_t* message = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring wide = length == 0 ? std::wstring{} : std::wstring{message, length};
  if (message != nullptr) ::LocalFree(message);
  for (wchar_t& c : wide) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  while (!wide.empty() && (wide.back() == L' ' || wide.back() == L'.')) wide.pop_back();
  if (wide.empty()) return "error " + std::to_string(static_cast<DWORD>(error));
  return to_utf8(wide.c_str());
}

}  // namespace dsplift::platform
