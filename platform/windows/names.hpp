#pragma once

// Names as the Windows API takes them, shared by this layer's Windows files.

#include <string>
#include <string_view>
#include <system_error>

#include "platform/errors.hpp"
#include "platform/names.hpp"

namespace dsplift::platform {

// Names are UTF-8 above this layer and UTF-16 in every call that takes one
// here; only the wide calls reach a file whatever the characters of its name.
// A lone surrogate, which a UTF-16 name may hold, is carried exactly, as
// WTF-8 (the three bytes UTF-8 would give it were it a character), so that
// the file a name gives is the one the system gave it for. to_wide gives
// nothing for text that is not WTF-8.
std::wstring to_wide(std::string_view text);
std::string to_utf8(const wchar_t* wide);

// A name as the system is given it: UTF-16, and in the extended-length form
// when it is too long for the ordinary one. Messages keep the name as given.
std::wstring system_path(const std::string& name);

// Whether the running Windows resolves `name` into a device, as it does
// NUL.music000.dsp before Windows 11 and a bare NUL on every version.
bool names_a_device(std::string_view name);

// Why the archive at `path` is not to be opened: empty where the path, as
// the running Windows resolves it, is a file's on a drive, a share or a
// volume; otherwise the NameRefusal that says what it reaches instead, or
// the system's error where the path cannot be resolved (not found, for an
// empty name). Nothing is opened to find out.
std::error_code refusal_to_open(std::string_view path);

}  // namespace dsplift::platform
