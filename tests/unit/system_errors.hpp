#pragma once

// The system's errors the unit tables name, as each system gives them.

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include <system_error>

#include "platform/errors.hpp"

namespace dsplift {

#ifdef _WIN32
inline const std::error_code NO_SUCH_FILE = platform::system_error(ERROR_FILE_NOT_FOUND);
inline const std::error_code A_DIRECTORY = platform::system_error(ERROR_DIRECTORY);
inline const std::error_code NO_SPACE = platform::system_error(ERROR_DISK_FULL);
inline const std::error_code NO_QUOTA = platform::system_error(ERROR_NOT_ENOUGH_QUOTA);
inline const std::error_code DEVICE_FAILED = platform::system_error(ERROR_IO_DEVICE);
inline const std::error_code DENIED = platform::system_error(ERROR_ACCESS_DENIED);
inline const std::error_code HELD_OPEN = platform::system_error(ERROR_SHARING_VIOLATION);
inline const std::error_code TOO_LARGE = platform::system_error(ERROR_FILE_TOO_LARGE);
inline const std::error_code NO_MEMORY = platform::system_error(ERROR_NOT_ENOUGH_MEMORY);
inline const std::error_code TOO_MANY_FILES = platform::system_error(ERROR_TOO_MANY_OPEN_FILES);
#else
inline const std::error_code NO_SUCH_FILE = platform::system_error(ENOENT);
inline const std::error_code A_DIRECTORY = platform::system_error(EISDIR);
inline const std::error_code NO_SPACE = platform::system_error(ENOSPC);
inline const std::error_code NO_QUOTA = platform::system_error(EDQUOT);
inline const std::error_code DEVICE_FAILED = platform::system_error(EIO);
inline const std::error_code DENIED = platform::system_error(EACCES);
inline const std::error_code HELD_OPEN = platform::system_error(EBUSY);
inline const std::error_code TOO_LARGE = platform::system_error(EFBIG);
inline const std::error_code NO_MEMORY = platform::system_error(ENOMEM);
inline const std::error_code TOO_MANY_FILES = platform::system_error(EMFILE);
#endif

}  // namespace dsplift
