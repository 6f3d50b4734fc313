#pragma once

// What the Windows files of this layer share about handles.

#include <windows.h>

#include "platform/files.hpp"

namespace dsplift::platform {

// The one place a handle kept as an integer becomes a HANDLE again: File
// keeps its handle as std::intptr_t on every system, and the C runtime gives
// a stream's handle as one too.
inline HANDLE handle_of(File::Native native) {
  return reinterpret_cast<HANDLE>(native);  // NOLINT(performance-no-int-to-ptr): the integer is a HANDLE's own bits
}

inline HANDLE handle_of(const File& file) { return handle_of(file.native()); }

// INVALID_HANDLE_VALUE, which CreateFileW returns on failure, is File::INVALID.
inline File adopt(HANDLE handle) { return File{reinterpret_cast<File::Native>(handle)}; }

}  // namespace dsplift::platform
