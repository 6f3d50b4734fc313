#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dsplift {

// How the system reads a ':' in a name.
enum class Colons {
  ordinary,  // a character like any other (POSIX)
  separate,  // the end of a drive or a file before a stream (Windows)
};

// The prefix of every output name: the argument up to its last ".", from just
// after its last backslash and, where a forward slash (or, with separating
// colons, a ':') follows that backslash, from just after the last of those,
// so that an argument with a backslash always names outputs in the current
// directory. Without a backslash the argument's directory part, drive
// included, stays in the name. No "." after the start gives an empty base
// name.
std::string make_base_name(std::string_view argument, Colons colons);

// The same, with colons as this system reads them.
std::string make_base_name(std::string_view argument);

// "%s%03d.dsp": the base name, the index with at least three digits, ".dsp".
std::string make_output_name(std::string_view base_name, std::int32_t index);

}  // namespace dsplift
