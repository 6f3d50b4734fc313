#pragma once

// The system's own word for what went wrong, kept as it was given so that
// the layers above can decide what it means for a run and say it.

#include <string>

namespace dsplift::platform {

// An error as the system reports it: errno on POSIX, a Win32 error code
// (GetLastError's kind) on Windows. 0 where there was none.
using SystemError = int;

// The error of the call that just failed on this thread.
[[nodiscard]] SystemError last_error();

// Whether the error is the storage itself failing: no room, a quota, a
// file-size limit, the device. A name the system refuses for any other
// reason (a permission, a read-only filesystem, a file held open) is not.
[[nodiscard]] bool is_storage_error(SystemError error);

// Whether the error is a full disk or quota: the one failure that the room
// of files the run dropped or replaced can mend.
[[nodiscard]] bool is_full_storage(SystemError error);

// The system's own text for the error, on one line, without a final stop:
// strerror on POSIX, the system's message for the code on Windows.
[[nodiscard]] std::string error_text(SystemError error);

}  // namespace dsplift::platform
