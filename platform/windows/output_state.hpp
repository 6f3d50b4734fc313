#pragma once

// What Windows keeps of an output folder and of an output in the making.
// Only platform/ looks inside (platform/outputs.hpp holds them).

#include <cstdint>
#include <string>

#include "platform/files.hpp"

namespace dsplift::platform::detail {

struct FolderState {
  // Where the system cannot clear the mark a file was made with (before
  // Windows 10 1709, and on drives that lack FileDispositionInformationEx)
  // the rename path makes each file and marks it in a second call, from the
  // first output on which that showed. Only the run's own thread takes that
  // path, and learns it there.
  mutable bool mark_made_with_file_cannot_clear = false;
  // The archive the run reads, as the system tells one file from another:
  // its volume's serial number and its index there. Unknown where the system
  // could not say.
  bool archive_known = false;
  std::uint32_t archive_volume = 0;
  std::uint64_t archive_index = 0;
};

struct OutputState {
  File::Native folder = File::INVALID;  // the output folder's handle, not owned
  File file;                            // the file being written
  std::string name;                     // its name in the output folder
  std::string temporary_name;           // a name it has meanwhile, where it has one
};

}  // namespace dsplift::platform::detail
