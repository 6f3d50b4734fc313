#pragma once

// Names as the system reads them, and the program's arguments, as UTF-8
// whatever the system hands over.

#include <string>
#include <string_view>
#include <vector>

namespace dsplift::platform {

// How a system reads a ':' in a name.
enum class Colons {
  ordinary,  // a character like any other (POSIX)
  separate,  // the end of a drive ("C:music", relative to drive C's own current folder) or of a file before one of
             // its streams ("file:stream") (Windows)
};

// How this system reads a ':'; the one place the rule is decided.
[[nodiscard]] Colons colons_in_names();

// Whether `c` separates the parts of a path as Windows reads one: '\' and
// '/' alike. The one place a separator is recognised.
template <typename Char>
[[nodiscard]] constexpr bool is_separator(Char c) {
  return c == Char{'\\'} || c == Char{'/'};
}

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
