#pragma once

// What went wrong, as a std::error_code: the system's own error in the
// system's category, or a refusal of the tool's own in its category. The
// layers above decide what it means for a run; its message() is the reason
// they show, so that no layer above this one decodes a number.

#include <system_error>
#include <type_traits>

namespace dsplift::platform {

// The category of this system's errors: errno values on Linux
// (std::system_category), Win32 error codes on Windows, where NTSTATUS
// values are first turned into them by the system's own function. Its
// message() is the system's own text on one line, without a final stop.
[[nodiscard]] const std::error_category& system_errors();

// An error number of this system, in its category.
[[nodiscard]] inline std::error_code system_error(int code) { return {code, system_errors()}; }

// What the tool itself refuses before the system is asked, or what it
// finds in the way where the system's own error would name something else.
// Only Windows refuses names so.
enum class NameRefusal {
  device_name = 1,   // a name the system keeps for a device: NUL, COM1, ...
  device,            // another device, or nothing on a drive, a share or a volume
  device_namespace,  // a path in the system's own namespace of devices (\Device\...)
  raw_disk,          // a volume or a disk itself, not a file on it
  pipe,              // a named pipe or a mailslot
  stream,            // an output name that would name a stream of another file
  folder,            // a folder where a file is wanted: the archive, or what an output's name holds
  archive_link,      // an output's name that reaches the archive, which the system cannot replace while it is open
};

// The category of the tool's refusals; its message() words each one.
[[nodiscard]] const std::error_category& refusals();

[[nodiscard]] inline std::error_code make_error_code(NameRefusal refusal) {
  return {static_cast<int>(refusal), refusals()};
}

// The step that failed, of reading the archive or of making an output.
// Which message a failure gives is decided above this layer, from these.
enum class Step {
  open,    // the file could not be opened
  read,    // not every byte could be read; no error where the file ends first
  make,    // the output could not be made: the folder, an unnamed file, a temporary name
  refuse,  // what stands at the output's name may not be replaced; the error says why
  write,   // the output's bytes could not be written
  name,    // the complete output could not be given its name
  close,   // the system could not complete the output when it was closed
};

// A failed step and why, taken from the call that failed as it returned.
// The error is empty where no call failed: a file that ends early.
struct Failure {
  Step step;
  std::error_code error;
};

// Whether the error is the storage itself failing: no free space, a quota, a
// file-size limit, the device. A name the system refuses for any other
// reason (a permission, a read-only filesystem, a file held open) is not.
[[nodiscard]] bool is_storage_error(const std::error_code& error);

// Whether the error is a full disk or quota: the one storage error that the
// space of files the run dropped or replaced can mend.
[[nodiscard]] bool is_full_storage(const std::error_code& error);

// Whether the error says that no file of the name exists.
[[nodiscard]] bool is_not_found(const std::error_code& error);

}  // namespace dsplift::platform

template <>
struct std::is_error_code_enum<dsplift::platform::NameRefusal> : std::true_type {};
