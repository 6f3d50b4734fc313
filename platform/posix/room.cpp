#include "platform/room.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace dsplift::platform {

void settle_freed_room(const File& folder) {
  if (!folder) return;
  // syncfs waits for XFS's queue of deleted files to be freed, which
  // neither fsync of the folder nor statfs does. It refuses the folder's
  // O_PATH handle, so the folder is opened for it once more.
  const File opened{::openat(static_cast<int>(folder.native()), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (opened) static_cast<void>(::syncfs(static_cast<int>(opened.native())));
}

}  // namespace dsplift::platform
