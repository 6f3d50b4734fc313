#include "extract/output_name.hpp"

#include <array>
#include <cstdio>

namespace dsplift {

std::string make_base_name(std::string_view argument) {
  const auto backslash = argument.rfind('\\');
  std::size_t start = 0;
  if (backslash != std::string_view::npos) {
    start = backslash + 1;
    // A directory part after the backslash, written with forward slashes,
    // would otherwise send the outputs wherever it says.
    const auto slash = argument.find_last_of('/');
    if (slash != std::string_view::npos && slash > backslash) start = slash + 1;
  }
  const auto dot = argument.rfind('.');
  if (dot == std::string_view::npos || dot < start) return {};
  return std::string{argument.substr(start, dot - start)};
}

std::string make_output_name(std::string_view base_name, std::int32_t index) {
  // Room for a sign, ten digits and the terminator.
  std::array<char, 16> digits{};
  const int length = std::snprintf(digits.data(), digits.size(), "%03d", static_cast<int>(index));
  std::string name{base_name};
  name.append(digits.data(), static_cast<std::size_t>(length));
  name.append(".dsp");
  return name;
}

}  // namespace dsplift
