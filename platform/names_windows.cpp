// Keeps windows.h from defining min and max as macros.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include "platform/names_windows.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/long_path.hpp"
#include "platform/names.hpp"

namespace dsplift::platform {
namespace {

std::optional<std::wstring> full_path_name(const std::wstring& path) {
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  // Another thread may change the current folder between the two calls; the
  // answer is then longer than the room made for it, and asked for again.
  for (int attempt = 0; attempt < 3 && size != 0; ++attempt) {
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0) break;
    if (length < size) {
      full.resize(length);
      return full;
    }
    size = length;
  }
  return std::nullopt;
}

}  // namespace

std::wstring to_wide(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  const auto length = static_cast<int>(text.size());
  const int wide_length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (wide_length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), wide_length) != wide_length) return {};
  return wide;
}

std::string to_utf8(const wchar_t* wide) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  if (::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr) != length) return {};
  text.pop_back();  // the terminator the call counts and writes
  return text;
}

std::wstring system_path(const std::string& name) { return long_path_form(to_wide(name), full_path_name); }

// Windows reserves these names for devices in every folder, in any case,
// whatever follows the first dot and with spaces before it: "nul.x000.dsp"
// is the NUL device. Such a name is refused even where a prefix would let the
// system make a file of it, since no program could then open it by its name.
bool names_a_device(std::string_view name) {
  const auto separator = name.find_last_of("\\/:");
  std::string_view last = separator == std::string_view::npos ? name : name.substr(separator + 1);
  last = last.substr(0, last.find('.'));
  while (!last.empty() && last.back() == ' ') last.remove_suffix(1);
  std::string upper{last};
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  static constexpr std::array<std::string_view, 6> NAMES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(NAMES.begin(), NAMES.end(), upper) != NAMES.end()) return true;
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view number = std::string_view{upper}.substr(3);
  // COM1 to COM9 and LPT1 to LPT9, and the superscript digits ¹ ² ³ in UTF-8.
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

std::vector<std::string> program_arguments(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(to_utf8(argv[i]));
  return arguments;
}

}  // namespace dsplift::platform
