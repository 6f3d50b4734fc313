#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/posix/cleanup_registry.hpp"
#include "platform/posix/ending_signals.hpp"
#include "platform/outputs.hpp"

namespace dsplift::platform {
namespace {

int fd_of(const File& file) { return static_cast<int>(file.native()); }

// Where the system can make a file without a name and give it one later.
// Linking it needs /proc, which a chroot or a container may lack.
bool can_link_unnamed_files() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

// Whether an O_TMPFILE open failed because the filesystem has no unnamed
// files, rather than for a reason (no room, no permission) that any way of
// making the file would meet.
bool lacks_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Which failure to take a name is "the name cannot be replaced" and which "the
// bytes did not make it": only a failure of the storage itself is the latter.
PublishStatus status_for(int error) {
  switch (error) {
    case EIO:
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return PublishStatus::failed;
    default:
      return PublishStatus::refused;
  }
}

// The checks a create-or-truncate open made on an existing name, made
// without opening it for writing: a directory cannot become a file, and a
// file the user may not write is not the user's to replace. Where `state`
// is given, the file that the replacement will free is held open, so that
// its blocks are given back at that close, off the thread that names
// outputs.
bool may_replace(int folder, const char* name, detail::OutputState* state) {
  struct stat info {};
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISDIR(info.st_mode)) return false;
  if (!S_ISREG(info.st_mode)) return true;
  if (::faccessat(folder, name, W_OK, AT_EACCESS) != 0) return false;
  if (state != nullptr && info.st_nlink == 1) {
    state->replaced = File{::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC)};
  }
  return true;
}

// Gives `state.temporary_name` a file of this run's own, trying new names
// while one is taken. `make` creates the file under the name; it returns 0
// on success or sets errno. Called with the ending signals held.
template <typename Make>
bool make_temporary_name(detail::OutputState& state, Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    state.temporary_name = temporary_name();
    state.cleanup_slot = claim_name(state.temporary_name);
    if (state.cleanup_slot < 0) break;
    if (make(state.temporary_name.c_str()) == 0) {
      arm_name(state.cleanup_slot);
      return true;
    }
    const int error = errno;
    release_name(state.cleanup_slot);
    state.cleanup_slot = -1;
    if (error != EEXIST) break;
  }
  state.temporary_name.clear();
  return false;
}

// Removes the temporary name and forgets it. Called with the ending signals
// held, so that the handler never removes it a second time, by then perhaps
// another's.
void remove_temporary_name(detail::OutputState& state) {
  if (state.temporary_name.empty()) return;
  static_cast<void>(::unlinkat(static_cast<int>(state.folder), state.temporary_name.c_str(), 0));
  release_name(state.cleanup_slot);
  state.cleanup_slot = -1;
  state.temporary_name.clear();
}

// Whether linkat takes the file itself (AT_EMPTY_PATH) from anyone who opened
// it, as Linux does since 6.10; before, only a process with
// CAP_DAC_READ_SEARCH could, and everyone else links through /proc. Only
// the run's thread links, so it alone sets this.
bool links_the_file_itself = true;

// Gives the unnamed file the name `name` in its folder, which must not exist
// yet. Returns 0, or -1 with errno set. Linking the file itself saves the
// walk through /proc, a seventh of a small stream's time.
int link_unnamed(const detail::OutputState& state, const char* name) {
  const int folder = static_cast<int>(state.folder);
  if (links_the_file_itself) {
    if (::linkat(fd_of(state.file), "", folder, name, AT_EMPTY_PATH) == 0) return 0;
    // Refused for the lack of the capability, the link goes through /proc
    // from now on; any other failure is the link's own.
    if (errno != ENOENT && errno != EPERM) return -1;
    links_the_file_itself = false;
  }
  const std::string unnamed = "/proc/self/fd/" + std::to_string(fd_of(state.file));
  return ::linkat(AT_FDCWD, unnamed.c_str(), folder, name, AT_SYMLINK_FOLLOW);
}

// Renames the temporary name over the output's name, which replaces
// whatever the name held in one step. Called with the ending signals held.
PublishStatus rename_into_place(detail::OutputState& state) {
  const int folder = static_cast<int>(state.folder);
  if (::renameat(folder, state.temporary_name.c_str(), folder, state.name.c_str()) != 0) {
    const int error = errno;
    remove_temporary_name(state);
    return status_for(error);
  }
  release_name(state.cleanup_slot);
  state.cleanup_slot = -1;
  state.temporary_name.clear();
  return PublishStatus::published;
}

// The last step once the file has its name: the file is complete by then,
// and what the name held is gone, so a close that fails keeps the name.
PublishStatus close_named(detail::OutputState& state) {
  return close_file(state.file) ? PublishStatus::published : PublishStatus::failed;
}

}  // namespace

OutputFolder::OutputFolder(std::string prefix) : prefix_(std::move(prefix)) {
  handle_ = File{::open(prefix_.empty() ? "." : prefix_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (!handle_) return;
  set_cleanup_folder(fd_of(handle_));
  if (!can_link_unnamed_files()) return;
  const File probe{::openat(fd_of(handle_), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)};
  writing_ahead_ = probe || !lacks_unnamed_files(errno);
}

bool may_become_output(const OutputFolder& folder, std::string_view name) {
  if (!folder.handle()) return false;
  return may_replace(fd_of(folder.handle()), std::string{name}.c_str(), nullptr);
}

PendingOutput create_output(const OutputFolder& folder, std::string_view name) {
  if (!folder.handle()) return {};
  PendingOutput output;
  detail::OutputState& state = state_of(output);
  state.folder = folder.handle().native();
  state.name = name;
  const int dir = fd_of(folder.handle());
  // Looking up a name that does not exist yet takes the folder's lock and
  // searches it, side by side with the run's naming: only publish looks, and
  // only when the name turns out to exist.
  if (folder.allows_writing_ahead()) {
    state.file = File{::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)};
    return output;
  }
  // Without unnamed files the run goes in order, and only its own thread
  // makes such a name; what the name holds is looked at first, as creating
  // over it would have.
  if (!may_replace(dir, state.name.c_str(), nullptr)) return {};
  int fd = -1;
  const EndingSignalsHeld held;
  const bool made = make_temporary_name(state, [dir, &fd](const char* temporary) {
    fd = ::openat(dir, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return fd < 0 ? -1 : 0;
  });
  if (made) state.file = File{fd};
  return output;
}

bool write_all(PendingOutput& output, std::span<const std::byte> bytes) {
  const int fd = fd_of(state_of(output).file);
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing would take nothing again.
    if (put <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return true;
}

PublishStatus publish(const OutputFolder& /*folder*/, PendingOutput& output) {
  detail::OutputState& state = state_of(output);
  if (!state.temporary_name.empty()) {
    if (!close_file(state.file)) {
      discard(output);
      return PublishStatus::failed;
    }
    const EndingSignalsHeld held;
    return rename_into_place(state);
  }

  // A link never replaces a name, so a new name is given in one call.
  if (link_unnamed(state, state.name.c_str()) == 0) return close_named(state);
  if (errno != EEXIST) {
    const int error = errno;
    discard(output);
    return status_for(error);
  }
  // The name exists: it is replaced if it may be, by a temporary name of the
  // file's own first, which then replaces the name in one step.
  if (!may_replace(static_cast<int>(state.folder), state.name.c_str(), &state)) {
    discard(output);
    return PublishStatus::refused;
  }
  PublishStatus status = PublishStatus::failed;
  {
    const EndingSignalsHeld held;
    int error = 0;
    const bool linked = make_temporary_name(state, [&state, &error](const char* temporary) {
      const int result = link_unnamed(state, temporary);
      error = errno;
      return result;
    });
    if (!linked) {
      discard(output);
      return status_for(error);
    }
    status = rename_into_place(state);
  }
  if (status != PublishStatus::published) {
    discard(output);
    return status;
  }
  return close_named(state);
}

void discard(PendingOutput& output) noexcept {
  detail::OutputState& state = state_of(output);
  if (!state.temporary_name.empty()) {
    const EndingSignalsHeld held;
    remove_temporary_name(state);
  }
  // An unnamed file vanishes with its last descriptor.
  state.file = File{};
}

}  // namespace dsplift::platform
