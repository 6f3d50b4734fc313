#include "extract/output_name.hpp"

#include <array>
#include <cstdio>

namespace dsplift {

BaseName make_base_name(std::string_view argument, platform::Colons colons) {
  using platform::Colons;
  std::size_t start = 0;
  if (argument.find('\\') != std::string_view::npos) {
    // A directory part after the backslash, written with forward slashes,
    // or a drive or a stream after it (in x\C:music, the C: is drive C's own
    // current folder) would otherwise send the outputs wherever it says. The
    // last of these is the last backslash or comes after it.
    const std::string_view separators = colons == Colons::separate ? "\\/:" : "\\/";
    start = argument.find_last_of(separators) + 1;
  }
  const auto dot = argument.rfind('.');
  if (dot == std::string_view::npos || dot < start) return {};
  const std::string_view base = argument.substr(start, dot - start);
  // A drive with no folder after it is the drive's own current folder
  // ("Z:music" is music there).
  std::size_t folder = base.rfind('/') + 1;
  if (folder == 0 && colons == Colons::separate && platform::starts_with_drive(base)) folder = 2;
  return {std::string{base.substr(0, folder)}, std::string{base.substr(folder)}};
}

BaseName make_base_name(std::string_view argument) { return make_base_name(argument, platform::colons_in_names()); }

std::string make_output_name(std::string_view stem, std::int32_t index) {
  // Space for a sign, ten digits and the terminator.
  std::array<char, 16> digits{};
  const int length = std::snprintf(digits.data(), digits.size(), "%03d", static_cast<int>(index));
  std::string name{stem};
  name.append(digits.data(), static_cast<std::size_t>(length));
  name.append(".dsp");
  return name;
}

}  // namespace dsplift
