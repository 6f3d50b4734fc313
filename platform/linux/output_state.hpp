#pragma once

// What Linux keeps of an output folder and of an output in the making.
// Only platform/ looks inside (platform/outputs.hpp holds them).

#include <string>

#include "platform/files.hpp"

namespace dsplift::platform::detail {

struct FolderState {
  bool links_itself = false;  // an unnamed file is linked by itself (AT_EMPTY_PATH) rather than through /proc
  bool keeps_names = false;   // the folder is append-only or immutable: an existing name is refused
};

struct OutputState {
  File::Native folder = File::INVALID;  // the output folder's handle, not owned
  File file;                            // the file being written
  std::string name;                     // its name in the output folder
  std::string temporary_name;           // a name it has meanwhile, where it has one
  int cleanup_slot = -1;                // where that name is registered for removal
  File replaced;                        // what the name held, kept open so that freeing it waits for this close
  bool links_itself = false;            // see FolderState
};

}  // namespace dsplift::platform::detail
