#pragma once

// What a path reaches once Windows has resolved it, judged without the
// system, so that the rule is checked on every system. Which names are
// devices is the running Windows' to decide: Windows 10 resolves
// C:\rips\con.sfx to \\.\con, Windows 11 leaves it a file's path, and both
// resolve a bare CON to \\.\CON. The judge only reads what came back.

#include <string_view>
#include <system_error>

namespace dsplift::platform {

// `resolved` is a path as the system opens it: what GetFullPathNameW gives
// for it (C:\..., \\server\share\..., \\.\...), or a path that starts with
// exactly \\?\ or \??\, which the system passes on as it is. Empty where it
// reaches a file on a drive, a share or a volume, or the root folder of one;
// otherwise the NameRefusal that says what it reaches instead. A path that
// goes on past a volume or a disk (\\.\HarddiskVolume1\rips\music.sfx) is the
// system's to open; only the volume or the disk itself is refused.
std::error_code refusal_of_resolved_path(std::wstring_view resolved);

}  // namespace dsplift::platform
