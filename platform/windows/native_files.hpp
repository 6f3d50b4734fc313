#pragma once

// The system's own file calls (ntdll), for what the Windows API does not
// offer: a file opened by its name in a folder held open, rather than by a
// path the folder may have left, and a hard link that replaces a name. Each
// takes the folder's handle and a name in it, so no path is built or made
// absolute per file. Found at run time, since the program imports only
// KERNEL32 and the C runtime.

#include <string>
#include <system_error>

#include "platform/errors.hpp"
#include "platform/windows/files.hpp"

namespace dsplift::platform::native {

// The system's status codes, kept as numbers: this layer tells only these.
using Status = LONG;
constexpr Status SUCCESS = 0;
constexpr Status NOT_IMPLEMENTED = static_cast<Status>(0xC0000002);
constexpr Status INVALID_INFO_CLASS = static_cast<Status>(0xC0000003);
constexpr Status INVALID_PARAMETER = static_cast<Status>(0xC000000D);
constexpr Status NAME_NOT_FOUND = static_cast<Status>(0xC0000034);
constexpr Status NAME_COLLISION = static_cast<Status>(0xC0000035);
constexpr Status NOT_SUPPORTED = static_cast<Status>(0xC00000BB);
constexpr Status FILE_IS_A_DIRECTORY = static_cast<Status>(0xC00000BA);
constexpr Status INVALID_DEVICE_REQUEST = static_cast<Status>(0xC0000010);

// Whether the calls were found: on every Windows since NT, and under Wine.
bool available();

// What a failed call's status means, as the layers above read it: the Win32
// error code the system's own RtlNtStatusToDosError gives it, which the
// system has messages for, but for a folder where a file was wanted, which is
// said to be one (NameRefusal::folder), as the system's code for it would
// call it access denied.
std::error_code error_of(Status status);

// Creates `name` in `folder`, which must not exist yet, for writing, shared
// with no one but a handle that renames it. With `delete_on_close` the file
// is marked in the same call: it never exists without the mark, and closing
// its last handle (however the process ends) removes the name it was created
// under.
Status create_new(HANDLE folder, const std::wstring& name, bool delete_on_close, HANDLE& file);

// Opens `name` in `folder` itself, a link as the link, with `access`,
// sharing everything.
Status open_existing(HANDLE folder, const std::wstring& name, ACCESS_MASK access, HANDLE& file);

// The attributes of `name` in `folder`, a link's own.
Status attributes_of(HANDLE folder, const std::wstring& name, DWORD& attributes);

// What names the open `file` under `name` in `folder`, replacing what the
// name holds in one step.
enum class Naming {
  link,    // a hard link: the file keeps the name it has
  rename,  // the file's name moves
};

// Links `name` in `folder` to `file`, where nothing has the name yet: one
// step wherever links are made, which leaves the name as it was on failure
// (NAME_COLLISION where something has it).
Status add_link(HANDLE file, HANDLE folder, const std::wstring& name);

// The long name of the entry of `folder` that `name` reaches, its own or
// that of the file whose short (8.3) alias it is, as the folder's listing
// gives it. `name` is a pattern there: it must hold no wildcard.
Status long_name_in(HANDLE folder, const std::wstring& name, std::wstring& long_name);

// Sets or clears the open file's delete-on-close mark, the one made with it
// included (FileDispositionInformationEx with FILE_DISPOSITION_FLAG_ON_CLOSE,
// Windows 10 1709 on). Elsewhere it fails, changing nothing.
Status mark_on_close(HANDLE file, bool marked);

// Whether the mark removes, when the file's last handle closes, the name the
// marking handle was opened by, and only if that name still holds the file:
// Wine's server does, so a second handle may rename the file away from under
// the mark. Windows deletes the marked file itself, under whatever name.
bool marks_follow_names();

// Gives `file` the name `name` in `folder` by `naming`. Where the system has
// them (Windows 10 1809 on), POSIX semantics let it replace a file that is
// held open with delete sharing, the run's own archive among them; where it
// has not (older Windows, Wine 8), the older call is used from the first
// refusal on, and such a file stays where it is.
Status give_name(HANDLE file, HANDLE folder, const std::wstring& name, Naming naming);

}  // namespace dsplift::platform::native
