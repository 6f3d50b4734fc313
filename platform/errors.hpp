#pragma once

// The system's own word for what went wrong, kept as it was given so that
// the layers above can decide what it means for a run and say it.

#include <string>

namespace dsplift::platform {

// An error as the system reports it: errno on POSIX, a Win32 error code
// (GetLastError's kind) on Windows. 0 where there was none.
using SystemError = int;

// The error of the call that just failed on this thread. Only this layer
// reads it, right after the call: every failure it returns carries it.
[[nodiscard]] SystemError last_error();

// The step that failed, of reading the archive or of making an output.
// Which message a failure gives is decided above this layer, from these.
enum class Step {
  open,    // the file could not be opened
  read,    // not every byte could be read; the error is 0 where the file ends first
  make,    // the output could not be made: the folder, an unnamed file, a temporary name
  refuse,  // what stands at the output's name may not be replaced; the error says why
  write,   // the output's bytes could not be written
  name,    // the complete output could not be given its name
  close,   // the system could not complete the output when it was closed
};

// A failed step with the system's own error.
struct Failure {
  Step step;
  SystemError error;
};

// Whether the error is the storage itself failing: no free space, a quota, a
// file-size limit, the device. A name the system refuses for any other
// reason (a permission, a read-only filesystem, a file held open) is not.
[[nodiscard]] bool is_storage_error(SystemError error);

// Whether the error says that no file of the name exists.
[[nodiscard]] bool is_not_found(SystemError error);
// Whether the error is a full disk or quota: the one failure that the room
// of files the run dropped or replaced can mend.
[[nodiscard]] bool is_full_storage(SystemError error);

// The system's own text for the error, on one line, without a final stop:
// strerror on POSIX, the system's message for the code on Windows.
[[nodiscard]] std::string error_text(SystemError error);

}  // namespace dsplift::platform
