#pragma once

// Names as the system reads them, and the program's arguments, as UTF-8
// whatever the system hands over.

#include <string>
#include <string_view>
#include <vector>

namespace dsplift::platform {

// Whether a ':' in a name ends a part of it: on Windows it marks a drive
// ("C:music", relative to drive C's own current folder) or a stream
// ("file:stream"); elsewhere it is a character like any other.
[[nodiscard]] bool colon_ends_a_name_part();

// Whether `name` starts with a drive letter and its colon ("C:"), as
// Windows reads a name; the one place a drive is recognised.
template <typename Char>
[[nodiscard]] constexpr bool starts_with_drive(std::basic_string_view<Char> name) {
  const auto letter = [](Char c) { return (c >= Char{'A'} && c <= Char{'Z'}) || (c >= Char{'a'} && c <= Char{'z'}); };
  return name.size() >= 2 && name[1] == Char{':'} && letter(name[0]);
}

// The program's arguments as UTF-8, the invocation name first.
std::vector<std::string> program_arguments(int argc, char** argv);

// The same from a wide-character entry (wmain), whose arguments are UTF-16.
// Defined only where the program starts that way.
std::vector<std::string> program_arguments(int argc, wchar_t** argv);

}  // namespace dsplift::platform
