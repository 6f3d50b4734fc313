#include "extract/output_name.hpp"

#include <array>
#include <cstdio>

namespace dsplift {

std::string make_base_name(std::string_view argument) {
  const auto separator = argument.rfind('\\');
  const auto start = separator == std::string_view::npos ? 0 : separator + 1;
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
