#pragma once

// Windows refuses a path of MAX_PATH characters or more unless it is in the
// extended-length form (\\?\C:\... or \\?\UNC\server\share\...), where the
// system no longer resolves ".", ".." or forward slashes itself. The rule is
// written here as a pure function, so that it is checked on every system.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace dsplift::platform {

// MAX_PATH: the longest path Windows takes in its ordinary form is one
// character shorter, the terminator taking the last place.
constexpr std::size_t ORDINARY_PATH_LIMIT = 260;

// What GetFullPathNameW gives for a path: absolute, with ".", ".." and
// forward slashes resolved. No answer when the system gives none.
using MakeAbsolute = std::function<std::optional<std::wstring>(const std::wstring&)>;

// `path` as the Windows API should be given it: unchanged when it, and its
// absolute form, are shorter than the limit, or when it is already in the
// extended-length form (or names a device: \\.\); otherwise its absolute form
// made extended-length. A path whose absolute form is unknown, or is neither
// on a drive nor on a share, is left for the system to refuse.
std::wstring long_path_form(const std::wstring& path, const MakeAbsolute& make_absolute);

}  // namespace dsplift::platform
