#include "platform/long_path.hpp"

#include <string_view>

#include "platform/names.hpp"

namespace dsplift::platform {
namespace {

constexpr std::wstring_view EXTENDED_PREFIX = L"\\\\?\\";
constexpr std::wstring_view EXTENDED_UNC_PREFIX = L"\\\\?\\UNC\\";
// \\.\ names a device, and \??\ is the system's own form: neither goes
// through the ordinary rules, so neither is changed.
constexpr std::wstring_view DEVICE_PREFIX = L"\\\\.\\";
constexpr std::wstring_view NATIVE_PREFIX = L"\\??\\";

bool has_special_prefix(std::wstring_view path) {
  return path.starts_with(EXTENDED_PREFIX) || path.starts_with(DEVICE_PREFIX) || path.starts_with(NATIVE_PREFIX);
}

bool is_drive_absolute(std::wstring_view path) {
  return starts_with_drive(path) && path.size() >= 3 && is_separator(path[2]);
}

// \\server\share\...; the extended and device forms are ruled out before.
bool is_unc(std::wstring_view path) {
  return path.size() > 2 && is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2]);
}

}  // namespace

std::wstring long_path_form(const std::wstring& path, const MakeAbsolute& make_absolute) {
  if (has_special_prefix(path)) return path;
  const std::optional<std::wstring> absolute = make_absolute(path);
  // A device name (NUL, COM1) comes back as \\.\NUL: it stays as given.
  if (!absolute || has_special_prefix(*absolute)) return path;
  if (path.size() < ORDINARY_PATH_LIMIT && absolute->size() < ORDINARY_PATH_LIMIT) return path;
  if (is_drive_absolute(*absolute)) return std::wstring{EXTENDED_PREFIX} + *absolute;
  if (is_unc(*absolute)) return std::wstring{EXTENDED_UNC_PREFIX} + absolute->substr(2);
  return path;
}

}  // namespace dsplift::platform
