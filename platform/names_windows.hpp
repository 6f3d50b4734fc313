#pragma once

// Names as the Windows API takes them, shared by this layer's Windows files.

#include <string>
#include <string_view>

namespace dsplift::platform {

// Names are UTF-8 above this layer and UTF-16 in every call that takes one
// here; only the wide calls reach a file whatever the characters of its name.
std::wstring to_wide(std::string_view text);
std::string to_utf8(const wchar_t* wide);

// A name as the system is given it: UTF-16, and in the extended-length form
// when it is too long for the ordinary one. Messages keep the name as given.
std::wstring system_path(const std::string& name);

// Whether Windows keeps the last part of `name` for a device.
bool names_a_device(std::string_view name);

}  // namespace dsplift::platform
