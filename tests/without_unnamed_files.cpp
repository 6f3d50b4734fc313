// without_unnamed_files PROGRAM [ARGS...]: runs the program with /proc
// hidden, as in a chroot or a container without it, so that no unnamed file
// can be linked and the tool takes its temporary names instead. The whole
// end-to-end suite runs once through it. Exits 125 where no mount namespace
// can be had here (it takes privileges), which the suite takes as a skip.

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

constexpr int NO_MOUNT_NAMESPACE = 125;

int main(int argc, char** argv) {
  if (argc < 2) return NO_MOUNT_NAMESPACE;
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
    return NO_MOUNT_NAMESPACE;
  }
  ::execv(argv[1], argv + 1);
  return 127;
}
