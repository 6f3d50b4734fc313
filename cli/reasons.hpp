#pragma once

// Why a run failed, in the words of the line that follows the contract line
// on standard error: "dsplift: NAME: REASON". Where a call failed, its
// error's message() (the system's words, or the platform layer's for a name
// it refused); for what the tool itself found in the archive, what it found
// and where. Both lines are decided here, and nowhere else.

#include <cstdint>
#include <optional>
#include <string>

#include "archive/run_failure.hpp"
#include "platform/errors.hpp"

namespace dsplift {

// The line itself, the name shown as shell_escaped shows it: one line
// whatever the name holds.
[[nodiscard]] std::string explanation(const std::string& name, const std::string& reason);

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
