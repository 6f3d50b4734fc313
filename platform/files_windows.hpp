#pragma once

// What the Windows files of this layer share about handles.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/files.hpp"

namespace dsplift::platform {

inline HANDLE handle_of(const File& file) { return reinterpret_cast<HANDLE>(file.native()); }

// INVALID_HANDLE_VALUE, which CreateFileW returns on failure, is File::INVALID.
inline File adopt(HANDLE handle) { return File{reinterpret_cast<File::Native>(handle)}; }

}  // namespace dsplift::platform
