#pragma once

// Why a run failed, in the words of the line that follows the contract line
// on standard error: "dsplift: NAME: REASON". Where a call failed, its
// error's message() (the system's words, or the platform layer's for a name
// it refused); for what the tool itself found in the archive, what it found
// and where. Both lines are decided here, and nowhere else.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/run_failure.hpp"
#include "platform/errors.hpp"

namespace dsplift {

// The start of every line the tool writes on standard error.
inline constexpr std::string_view PROGRAM_PREFIX = "dsplift: ";

// The line itself, the name shown as shell_escaped shows it: one line
// whatever the name holds.
[[nodiscard]] std::string explanation(const std::string& name, const std::string& reason);

// A line on standard error that names no file, "dsplift: TEXT\n", put
// together when the program is compiled: the line that says memory ran out
// must need none.
template <std::size_t N>
class ErrorLine {
 public:
  // NOLINTNEXTLINE(modernize-avoid-c-arrays): a string literal, its size known to the compiler
  consteval explicit ErrorLine(const char (&text)[N]) {
    std::copy(PROGRAM_PREFIX.begin(), PROGRAM_PREFIX.end(), line_.begin());
    std::copy(text, text + N - 1, line_.begin() + PROGRAM_PREFIX.size());
    line_.back() = '\n';
  }

  [[nodiscard]] constexpr std::string_view view() const { return {line_.data(), line_.size()}; }

 private:
  // The newline takes the place of the literal's terminator.
  std::array<char, PROGRAM_PREFIX.size() + N> line_{};
};

// The tool's usage, "usage: PROGRAM archive.sfx", spelled here alone: the
// contract's line gives the name the tool was started by, the hint for an
// argument that looks like an option gives "dsplift".
[[nodiscard]] std::string usage(std::string_view program);

// What a run that failed prints: the line on standard output that the
// contract promises, naming the archive or an output, and the line on
// standard error that says why.
struct Report {
  std::string line;
  std::string explanation;
};

// The one table from any failure of a run to what it prints. `index` and
// `output_name` are the failing stream's, `archive_size` the archive's,
// where known: a read that ends early says where the archive ends.
[[nodiscard]] Report report_of(const RunFailure& failure, const std::string& archive_name, std::int32_t index,
                               const std::string& output_name, std::optional<std::uint64_t> archive_size);

}  // namespace dsplift
