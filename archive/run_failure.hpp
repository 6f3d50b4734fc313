#pragma once

// What ended a run: the part of the run that failed (a part of the archive,
// or a stream's output) and the step that failed there, with its error
// (platform::Failure). It is the one failure value above the platform layer; what a
// run prints for it is decided in one place, report_of (cli/reasons.hpp).

#include <cstdint>

#include "platform/errors.hpp"

namespace dsplift {

enum class Part {
  archive,          // the file itself: opened, then read at positions
  header,           // its 64-byte header, read
  no_magic,         // a header without "MUSX" at offset 0
  no_platform_tag,  // a header without "GC__" at offset 16
  no_version_mark,  // a header without bytes 05 0A at offset 22
  entry_count,      // the signed record count at the start of the entry table
  record,           // a stream's entry record in the table
  dsp_header,       // a stream's 96-byte DSP header
  sample_data,      // a stream's sample data
  output,           // a stream's output: made, written, named or closed
};

struct RunFailure {
  Part part;
  // The step and its error; a header without one of its marks
  // failed no step of the system's, and carries a read with no error.
  platform::Failure cause;
  std::uint64_t position = 0;  // where a part read from the archive starts
};

}  // namespace dsplift
