#pragma once

// What became of a stream, and why: the one place where a failed step is
// turned into the message a run ends with.

#include <cstdint>
#include <optional>
#include <variant>

#include "platform/errors.hpp"
#include "platform/outputs.hpp"

namespace dsplift {

// The message a failed stream ends the run with.
enum class ExtractStatus {
  open_failed,   // "error opening": the output could not be made, or its name not replaced
  read_failed,   // "error reading": the archive ends inside the stream, or a read failed
  write_failed,  // "error writing": the bytes did not make it, or the close failed
};

// Where in the archive a stream's bytes are.
enum class StreamPart {
  record,       // the stream's entry record in the table
  dsp_header,   // its 96-byte DSP header
  sample_data,  // its sample data
};

// A read of the archive that did not give every byte: the part it read and
// where that part starts, and the system's error (0 where the archive ends
// before the part's last byte).
struct ReadFailure {
  StreamPart part;
  std::uint64_t position;
  platform::SystemError error;
};

// Why a stream failed: the archive's read or one of the output's steps.
struct StreamFailure {
  ExtractStatus status;
  std::variant<ReadFailure, platform::OutputFailure> cause;
};

// Empty once the stream has its name.
using StreamOutcome = std::optional<StreamFailure>;

// The message an output's failed step gives. A file that cannot be made, or
// a name that may not be replaced, is "error opening", whatever the error,
// as creating the file over the name was; bytes that cannot be written and
// a close that fails are "error writing"; a name that cannot be given is
// "error writing" where the storage failed and "error opening" where the
// name was refused.
[[nodiscard]] ExtractStatus status_of(const platform::OutputFailure& failure);

[[nodiscard]] StreamFailure output_failed(const platform::OutputFailure& failure);
[[nodiscard]] StreamFailure read_failed(StreamPart part, std::uint64_t position, platform::SystemError error);

}  // namespace dsplift
