#pragma once

// Why a run failed, in the words of the line that follows the contract line
// on standard error: "dsplift: NAME: REASON". The system's own text for its
// errors; for what the tool itself found, what it found and where.

#include <cstdint>
#include <optional>
#include <string>

#include "archive/archive_reader.hpp"
#include "extract/stream_outcome.hpp"
#include "platform/errors.hpp"

namespace dsplift {

// The line itself.
[[nodiscard]] std::string explanation(const std::string& name, const std::string& reason);

// An archive or an output that could not be opened or made.
[[nodiscard]] std::string why_not_opened(const std::string& name, platform::SystemError error);

// The archive named by the argument could not be opened. An argument that
// looks like an option and names no file was most likely meant as one.
[[nodiscard]] std::string why_archive_not_opened(const std::string& name, platform::SystemError error);

// An archive that is not a file on a disk.
[[nodiscard]] std::string why_not_on_a_disk();

// An archive whose header was refused or could not be read.
[[nodiscard]] std::string why_header_failed(ArchiveError error, platform::SystemError system_error);

// An archive whose entry count at `position` could not be read; `size` is
// the archive's, where known.
[[nodiscard]] std::string why_count_failed(ArchiveError error, platform::SystemError system_error,
                                           std::uint64_t position, std::optional<std::uint64_t> size);

// Stream `index` failed, for the archive's reading or for its output named
// `output_name`.
[[nodiscard]] std::string why_stream_failed(const StreamFailure& failure, std::int32_t index,
                                            const std::string& output_name, std::optional<std::uint64_t> size);

}  // namespace dsplift
