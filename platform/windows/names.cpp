#include "platform/windows/names.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/long_path.hpp"
#include "platform/names.hpp"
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

std::string ascii_upper(std::string_view text) {
  std::string upper{text};
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return upper;
}

}  // namespace

// Windows keeps these names for devices in every folder, by its own rule
// (RtlIsDosDeviceName_U): the last part of the path, past a drive, ended at
// its first '.' or ':' and without the spaces before that, in any case.
// "nul.x000.dsp", "COM1:x.sfx" and "C:aux .:" are all devices. Such a name is
// refused even where a prefix would let the system make a file of it, since
// no program could then open it by its name.
bool names_a_device(std::string_view name) {
  std::string_view last = starts_with_drive(name) ? name.substr(2) : name;
  const auto separator = last.find_last_of("\\/");
  if (separator != std::string_view::npos) last = last.substr(separator + 1);
  last = last.substr(0, last.find_first_of(".:"));
  while (!last.empty() && last.back() == ' ') last.remove_suffix(1);
  const std::string upper = ascii_upper(last);
  static constexpr std::array<std::string_view, 6> NAMES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(NAMES.begin(), NAMES.end(), upper) != NAMES.end()) return true;
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view number = std::string_view{upper}.substr(3);
  // COM1 to COM9 and LPT1 to LPT9, and the superscript digits ¹ ² ³ in UTF-8.
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

namespace {

std::error_code refused(NameRefusal why) { return why; }

// Whether `part` is `name`, written in capitals, in any case.
bool is_named(std::wstring_view part, std::wstring_view name) {
  return part.size() == name.size() && std::equal(part.begin(), part.end(), name.begin(), [](wchar_t c, wchar_t upper) {
           return (c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c) == upper;
         });
}

bool starts_named(std::wstring_view part, std::wstring_view name) {
  return part.size() >= name.size() && is_named(part.substr(0, name.size()), name);
}

bool is_drive(std::wstring_view part) { return part.size() == 2 && starts_with_drive(part); }

// The next part of a path of the system's own namespace, whose only
// separator is '\', and the rest after it: empty where no '\' follows. Runs
// of separators count as one.
std::wstring_view take_part(std::wstring_view& rest) {
  while (!rest.empty() && rest.front() == L'\\') rest.remove_prefix(1);
  const std::size_t end = std::min(rest.find(L'\\'), rest.size());
  const std::wstring_view part = rest.substr(0, end);
  rest.remove_prefix(end);
  return part;
}

// A path on a share, past its leading \\ or UNC\: a server, a share and a
// path in it. The shares PIPE and MAILSLOT are the server's pipes and
// mailslots, and the device rule has no say here: \\host\share\nul is a file.
std::error_code share_refusal(std::wstring_view rest) {
  const std::wstring_view server = take_part(rest);
  const std::wstring_view share = take_part(rest);
  if (server.empty() || share.empty()) return refused(NameRefusal::device);
  if (is_named(share, L"PIPE") || is_named(share, L"MAILSLOT")) return refused(NameRefusal::pipe);
  return {};
}

// What a name in \??\, the folder of the names of devices, reaches, with
// `rest` the path after it: a drive letter or a volume's GUID name with a
// path in it, or UNC and a share, is a file; every other name there is a
// device.
std::error_code refusal_in_device_folder(std::wstring_view name, std::wstring_view rest) {
  if (is_drive(name) || (starts_named(name, L"VOLUME{") && name.back() == L'}')) {
    return rest.empty() ? refused(NameRefusal::raw_disk) : std::error_code{};
  }
  if (is_named(name, L"UNC")) return share_refusal(rest);
  if (is_named(name, L"PIPE") || is_named(name, L"MAILSLOT")) return refused(NameRefusal::pipe);
  if (names_a_device(to_utf8(std::wstring{name}.c_str()))) return refused(NameRefusal::device_name);
  if (starts_named(name, L"PHYSICALDRIVE") || starts_named(name, L"HARDDISK") || starts_named(name, L"CDROM")) {
    return refused(NameRefusal::raw_disk);
  }
  return refused(NameRefusal::device);
}

// A path in \??\ as the system follows it: through the links to the root of
// the namespace (GLOBALROOT) and back (\??, \GLOBAL??, \DosDevices, and
// Global), so that however deep \\.\GLOBALROOT\??\COM1 looks it is COM1.
std::error_code device_folder_refusal(std::wstring_view rest) {
  for (std::wstring_view name = take_part(rest);; name = take_part(rest)) {
    if (is_named(name, L"GLOBAL")) continue;
    if (!is_named(name, L"GLOBALROOT")) return refusal_in_device_folder(name, rest);
    const std::wstring_view folder = take_part(rest);
    if (is_named(folder, L"DEVICE")) return refused(NameRefusal::device_namespace);
    if (!is_named(folder, L"??") && !is_named(folder, L"GLOBAL??") && !is_named(folder, L"DOSDEVICES")) {
      return refused(NameRefusal::device);
    }
  }
}

// \\.\ or \\?\, with either slash: a path in \??\.
bool is_device_form(std::wstring_view path) {
  return path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && (path[2] == L'.' || path[2] == L'?') &&
         is_separator(path[3]);
}

}  // namespace

// The path is judged as CreateFileW resolves it. Exactly \\?\ or \??\, with
// backslashes, is passed on as it is, into \??\. Every other path is first
// made absolute by GetFullPathNameW, which turns '/' into '\' and removes "."
// and ".." (in \\.\x\..\COM1 too) and trailing dots and spaces: \\.\ and //?/
// then lead into \??\ as well, and \\server\share to a share. The device rule
// applies only to paths that start with no two separators, and is taken
// whole (nul.txt is NUL, as Windows before 11 has it), so that no name that
// some program would open as a device is read as the archive.
std::error_code refusal_to_open(std::string_view path) {
  const std::wstring wide = to_wide(path);
  const std::wstring_view literal{wide};
  if (literal.starts_with(L"\\\\?\\") || literal.starts_with(L"\\??\\")) {
    return device_folder_refusal(literal.substr(4));
  }
  const bool two_separators = path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
  if (!two_separators && names_a_device(path)) return refused(NameRefusal::device_name);
  // A name that is not WTF-8 gives no wide name, and is no name at all.
  if (wide.empty() && !path.empty()) return system_error(ERROR_INVALID_NAME);
  const Result<std::wstring, DWORD> full = absolute_path(wide);
  if (!full) return system_error(static_cast<int>(*full.error()));
  if (is_device_form(*full)) return device_folder_refusal(std::wstring_view{*full}.substr(4));
  if (full->starts_with(L"\\\\")) return share_refusal(std::wstring_view{*full}.substr(2));
  return {};
}

std::vector<std::string> program_arguments(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(to_utf8(argv[i]));
  return arguments;
}

Colons colons_in_names() { return Colons::separate; }

}  // namespace dsplift::platform
