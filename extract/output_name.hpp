#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/names.hpp"

namespace dsplift {

// Where every output goes: the folder, as the argument names it, and the
// stem that every output's name in it starts with.
struct BaseName {
  std::string folder;  // up to and including its last '/', or a drive alone ("Z:"); empty for the current folder
  std::string stem;
};

// The base name is the argument up to its last ".", from just after its last
// backslash and, where a forward slash (or, with separating colons, a ':')
// follows that backslash, from just after the last of those, so that an
// argument with a backslash always names outputs in the current directory.
// Without a backslash the argument's directory part, drive included, is the
// folder. No "." after the start gives an empty base name.
BaseName make_base_name(std::string_view argument, platform::Colons colons);

// The same, with colons as this system reads them.
BaseName make_base_name(std::string_view argument);

// "%s%03d.dsp": the stem, the index with at least three digits, ".dsp": the
// output's name in its folder.
std::string make_output_name(std::string_view stem, std::int32_t index);

}  // namespace dsplift
