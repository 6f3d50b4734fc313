#pragma once

// A name as a line on standard error shows it.

#include <string>
#include <string_view>

namespace dsplift {

// `name` as the line on standard error shows it: as given where every
// character prints, else quoted as coreutils' shell-escape style quotes it
// ('two'$'\n''lines.sfx', ''), so that it takes one line, moves no cursor,
// and pasted into bash gives the name back byte for byte. The rule
// in full: doc/design.md, "Behaviours chosen on purpose".
[[nodiscard]] std::string shell_escaped(std::string_view name);

}  // namespace dsplift
