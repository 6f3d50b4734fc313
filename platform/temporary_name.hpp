#pragma once

// The temporary names the tool gives files, made only inside this layer; the
// tests and benchmarks know them by their prefix.

#include <string>
#include <string_view>

namespace dsplift::platform {

// Always the same length, however long the output's name, so that one fits
// wherever an output fits.
inline constexpr std::string_view TEMPORARY_NAME_PREFIX = ".dsplift-partial-";
[[nodiscard]] std::string temporary_name();

}  // namespace dsplift::platform
