#include "platform/resolved_path.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/errors.hpp"
#include "platform/names.hpp"

namespace dsplift::platform {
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

// Whether `text` is one or more decimal digits.
bool is_number(std::wstring_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// The names in \??\ that Windows keeps for the devices of MS-DOS, which is
// where it resolves a name it takes for one (\\.\CON). COM1 to COM9 and LPT1
// to LPT9 count the superscript digits as digits too; COM10 is a port, but
// none of these names.
bool is_kept_device_name(std::wstring_view part) {
  static constexpr std::array<std::wstring_view, 6> NAMES = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  if (std::any_of(NAMES.begin(), NAMES.end(), [part](std::wstring_view name) { return is_named(part, name); })) {
    return true;
  }
  if (part.size() != 4 || (!starts_named(part, L"COM") && !starts_named(part, L"LPT"))) return false;
  const wchar_t digit = part[3];
  return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
}

// A volume's name in \??\ other than a drive letter: its GUID name, a
// volume by number (HarddiskVolume1, Harddisk0Partition1) or a disc's
// drive (CdRom0), whose file system is mounted on it.
bool is_volume_name(std::wstring_view name) {
  if (starts_named(name, L"VOLUME{")) return name.back() == L'}';
  if (starts_named(name, L"HARDDISKVOLUME")) return is_number(name.substr(14));
  if (starts_named(name, L"CDROM")) return is_number(name.substr(5));
  if (!starts_named(name, L"HARDDISK")) return false;
  const std::wstring_view after = name.substr(8);
  const std::size_t partition = std::min(after.find_first_not_of(L"0123456789"), after.size());
  return partition > 0 && is_named(after.substr(partition, 9), L"PARTITION") && is_number(after.substr(partition + 9));
}

// A disk itself, which holds no file system of its own to find a file in.
bool is_disk_name(std::wstring_view name) {
  return starts_named(name, L"PHYSICALDRIVE") || starts_named(name, L"HARDDISK");
}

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
// mailslots, and no name on a share is a device's: \\host\share\nul is a
// file.
std::error_code share_refusal(std::wstring_view rest) {
  const std::wstring_view server = take_part(rest);
  const std::wstring_view share = take_part(rest);
  if (server.empty() || share.empty()) return refused(NameRefusal::device);
  if (is_named(share, L"PIPE") || is_named(share, L"MAILSLOT")) return refused(NameRefusal::pipe);
  return {};
}

// What a name in \??\, the folder of the names of devices, reaches, with
// `rest` the path after it. A drive or another volume is a file's where a
// path follows it, and UNC a share's; every other name there is a device.
std::error_code refusal_in_device_folder(std::wstring_view name, std::wstring_view rest) {
  if (is_drive(name) || is_volume_name(name)) return rest.empty() ? refused(NameRefusal::raw_disk) : std::error_code{};
  if (is_named(name, L"UNC")) return share_refusal(rest);
  if (is_named(name, L"PIPE") || is_named(name, L"MAILSLOT")) return refused(NameRefusal::pipe);
  if (is_kept_device_name(name)) return refused(NameRefusal::device_name);
  if (is_disk_name(name)) return refused(NameRefusal::raw_disk);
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

}  // namespace

// \\.\, \\?\ and \??\ all lead into \??\. GetFullPathNameW gives '\' alone,
// and the system passes \\?\ and \??\ on only when they are written with
// '\', so no other separator starts a path in \??\.
std::error_code refusal_of_resolved_path(std::wstring_view resolved) {
  if (resolved.starts_with(L"\\\\.\\") || resolved.starts_with(L"\\\\?\\") || resolved.starts_with(L"\\??\\")) {
    return device_folder_refusal(resolved.substr(4));
  }
  if (resolved.starts_with(L"\\\\")) return share_refusal(resolved.substr(2));
  return {};
}

}  // namespace dsplift::platform
