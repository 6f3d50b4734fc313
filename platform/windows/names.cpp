#include "platform/windows/names.hpp"

#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/long_path.hpp"
#include "platform/names.hpp"
#include "platform/resolved_path.hpp"
#include "platform/result.hpp"

namespace dsplift::platform {
namespace {

// The absolute form of `path`, or the error of the call that could not
// make it. The last error is cleared before each call, since one that fails
// need not set it.
Result<std::wstring, DWORD> absolute_path(const std::wstring& path) {
  // An empty name names no file; the system would explain it with whatever
  // error came before.
  if (path.empty()) return static_cast<DWORD>(ERROR_FILE_NOT_FOUND);
  const auto failed_call = [] {
    const DWORD error = ::GetLastError();
    return error != ERROR_SUCCESS ? error : static_cast<DWORD>(ERROR_INVALID_NAME);
  };
  ::SetLastError(ERROR_SUCCESS);
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return failed_call();
  // Another thread may change the current folder between the two calls; the
  // answer is then longer than the space made for it, and asked for again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::wstring full(size, L'\0');
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0) return failed_call();
    if (length < size) {
      full.resize(length);
      return full;
    }
    size = length;
  }
  return static_cast<DWORD>(ERROR_INVALID_NAME);
}

std::optional<std::wstring> full_path_name(const std::wstring& path) {
  auto full = absolute_path(path);
  if (!full) return std::nullopt;
  return std::move(*full);
}

// One character of WTF-8: its code point, a lone surrogate's included, and
// how many bytes it takes.
struct Decoded {
  std::uint32_t code = 0;
  std::size_t length = 0;
};

// The bits a first byte gives the code point and the length it announces;
// no length for a byte no shortest form starts with.
Decoded decode_lead(unsigned char lead) {
  if (lead < 0x80) return {lead, 1};
  if (lead >= 0xC2 && lead <= 0xDF) return {lead & 0x1FU, 2};
  if (lead >= 0xE0 && lead <= 0xEF) return {lead & 0x0FU, 3};
  if (lead >= 0xF0 && lead <= 0xF4) return {lead & 0x07U, 4};
  return {};
}

// The character that starts at `at`, or nothing where the bytes there are not
// WTF-8.
std::optional<Decoded> decode_one(std::string_view text, std::size_t at) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  Decoded decoded = decode_lead(byte(at));
  if (decoded.length == 0) return std::nullopt;
  for (std::size_t i = at + 1; i < at + decoded.length; ++i) {
    if (i >= text.size() || (byte(i) & 0xC0U) != 0x80) return std::nullopt;
    decoded.code = (decoded.code << 6) | (byte(i) & 0x3FU);
  }
  // The shortest form only, and nothing past U+10FFFF.
  constexpr std::array<std::uint32_t, 5> LEAST = {0, 0, 0x80, 0x800, 0x10000};
  if (decoded.code < LEAST[decoded.length] || decoded.code > 0x10FFFF) return std::nullopt;
  return decoded;
}

// A code point as UTF-16 units: a pair past U+FFFF, a unit of its own below,
// a lone surrogate included.
void append_units(std::wstring& wide, std::uint32_t code) {
  if (code < 0x10000) {
    wide += static_cast<wchar_t>(code);
    return;
  }
  code -= 0x10000;
  wide += static_cast<wchar_t>(0xD800 + (code >> 10));
  wide += static_cast<wchar_t>(0xDC00 + (code & 0x3FFU));
}

}  // namespace

// Names are carried as WTF-8: UTF-8, and a lone surrogate, which UTF-16
// names may hold (NTFS takes any sequence of 16-bit units), in the three
// bytes UTF-8 would give it were it a character. Every name thus comes back
// exactly as the system gave it, where UTF-8 proper would have turned a lone
// surrogate into U+FFFD and named another file.
std::wstring to_wide(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  bool after_lone_high = false;  // the unit before came alone from three bytes
  std::size_t at = 0;
  while (at < text.size()) {
    const std::optional<Decoded> decoded = decode_one(text, at);
    if (!decoded) return {};
    const bool high = decoded->code >= 0xD800 && decoded->code <= 0xDBFF;
    const bool low = decoded->code >= 0xDC00 && decoded->code <= 0xDFFF;
    // A pair is four bytes in WTF-8, never two lone halves.
    if (low && after_lone_high) return {};
    after_lone_high = high;
    append_units(wide, decoded->code);
    at += decoded->length;
  }
  return wide;
}

std::string to_utf8(const wchar_t* wide) {
  std::string text;
  for (const wchar_t* unit = wide; *unit != L'\0'; ++unit) {
    auto code = static_cast<std::uint32_t>(static_cast<std::uint16_t>(*unit));
    const auto next = static_cast<std::uint32_t>(static_cast<std::uint16_t>(unit[1]));
    if (code >= 0xD800 && code <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
      ++unit;
    }
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      // A lone surrogate too, as WTF-8 has it.
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (code >> 18));
      text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text;
}

std::wstring system_path(const std::string& name) { return long_path_form(to_wide(name), full_path_name); }

namespace {

// The path as the system resolves it before it opens anything: exactly
// \\?\ or \??\, with backslashes, is passed on as it is. Every other path is
// made absolute by GetFullPathNameW, which turns '/' into '\', removes "."
// and ".." (in \\.\x\..\COM1 too) and trailing dots and spaces, and gives
// \\.\CON for a name the running Windows takes for a device: a bare CON on
// every version, C:\rips\con.sfx too before Windows 11.
Result<std::wstring, DWORD> resolved_path(const std::wstring& path) {
  if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\??\\")) return path;
  return absolute_path(path);
}

}  // namespace

// The output's name alone is resolved: on every version only its last part
// can make a device of it.
bool names_a_device(std::string_view name) {
  const std::wstring wide = to_wide(name);
  if (wide.empty()) return false;
  const Result<std::wstring, DWORD> resolved = resolved_path(wide);
  return resolved && refusal_of_resolved_path(*resolved) == NameRefusal::device_name;
}

// The system decides what the path is (doc/design.md, "Invariants, and what
// keeps each", Windows); nothing is opened to find out.
std::error_code refusal_to_open(std::string_view path) {
  const std::wstring wide = to_wide(path);
  // A name that is not WTF-8 gives no wide name, and is no name at all.
  if (wide.empty() && !path.empty()) return system_error(ERROR_INVALID_NAME);
  const Result<std::wstring, DWORD> resolved = resolved_path(wide);
  if (!resolved) return system_error(static_cast<int>(*resolved.error()));
  return refusal_of_resolved_path(*resolved);
}

std::vector<std::string> program_arguments(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(to_utf8(argv[i]));
  return arguments;
}

Colons colons_in_names() { return Colons::separate; }

}  // namespace dsplift::platform
