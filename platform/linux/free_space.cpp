#include <fcntl.h>
#include <unistd.h>

#include "platform/outputs.hpp"

namespace dsplift::platform {

void OutputFolder::settle_freed_space() const {
  if (!handle_) return;
  // syncfs waits until XFS has freed what it frees in the background. On a
  // 300 MB XFS just after 48 streams of 32 KiB were dropped, the free blocks
  // statfs counts rose with syncfs in 10 of 28 drops (2 to 66, 15 to 228);
  // statfs alone never raised them, and fsync of the folder raised them in
  // 6 of 12, once short of what syncfs then found (79 against 84). syncfs
  // refuses the folder's O_PATH handle, so the folder is opened once more.
  const File opened{::openat(static_cast<int>(handle_.native()), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (opened) static_cast<void>(::syncfs(static_cast<int>(opened.native())));
}

}  // namespace dsplift::platform
