#include "platform/outputs.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/linux/cleanup_registry.hpp"
#include "platform/linux/termination_signals.hpp"
#include "platform/temporary_name.hpp"

namespace dsplift::platform {
namespace {

int fd_of(const File& file) { return static_cast<int>(file.native()); }

Failure failure(Step step, int error) { return {step, system_error(error)}; }
Failure failure(Step step, std::error_code error) { return {step, error}; }

// Linking an unnamed file through /proc needs /proc, which a chroot or a
// container may lack.
bool proc_links_unnamed_files() { return ::access("/proc/self/fd", X_OK) == 0; }

// Whether an O_TMPFILE open failed because the filesystem has no unnamed
// files, rather than for a reason (no free space, no permission) that any way of
// making the file would meet.
bool lacks_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Whether linkat takes an unnamed file itself (AT_EMPTY_PATH) from the
// process that opened it, as Linux does since 6.10 (before, only a process
// with CAP_DAC_READ_SEARCH could). Asked with a link onto ".", which always
// exists: a kernel that would link answers EEXIST, one that would not
// ENOENT, and neither leaves anything.
bool links_by_itself(int folder, const File& unnamed) {
  return ::linkat(fd_of(unnamed), "", folder, ".", AT_EMPTY_PATH) != 0 && errno == EEXIST;
}

// Whether the folder's attributes keep every name in it where it is: in an
// append-only folder names can be made but neither removed nor replaced, in
// an immutable one nothing changes. Filesystems without such attributes
// answer that they have none.
bool folder_keeps_its_names(int folder) {
  const File opened{::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  int attributes = 0;
  if (!opened || ::ioctl(fd_of(opened), FS_IOC_GETFLAGS, &attributes) != 0) return false;
  return (attributes & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// What a create-or-truncate open refused of an existing name, found without
// opening it for writing: a directory cannot become a file, a file the user
// may not write is not the user's to replace, and a folder that keeps its
// names lets none be replaced. A lookup that fails is no finding. Where
// `state` is given, the file that the replacement will free is held open,
// so that its blocks are given back at that close, off the thread that
// names outputs.
std::optional<Failure> refusal(int folder, bool keeps_names, const char* name, detail::OutputState* state) {
  struct stat info {};
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISDIR(info.st_mode)) return failure(Step::refuse, EISDIR);
  if (keeps_names) return failure(Step::refuse, EPERM);
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  if (::faccessat(folder, name, W_OK, AT_EACCESS) != 0) return failure(Step::refuse, errno);
  if (state != nullptr && info.st_nlink == 1) {
    state->replaced = File{::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC)};
  }
  return std::nullopt;
}

// Gives `state.temporary_name` a file of this run's own, trying new names
// while one is taken. `make` creates the file under the name; it returns 0
// on success or sets errno. Called with the termination signals held. Returns 0,
// or the error that stopped it.
template <typename Make>
int make_temporary_name(detail::OutputState& state, Make make) {
  int error = ENOBUFS;  // no slot to register the name in
  for (int attempt = 0; attempt < 100; ++attempt) {
    state.temporary_name = temporary_name();
    state.cleanup_slot = claim_name(state.temporary_name);
    if (state.cleanup_slot < 0) break;
    if (make(state.temporary_name.c_str()) == 0) {
      arm_name(state.cleanup_slot);
      return 0;
    }
    error = errno;
    release_name(state.cleanup_slot);
    state.cleanup_slot = -1;
    if (error != EEXIST) break;
  }
  state.temporary_name.clear();
  return error;
}

// Removes the temporary name and forgets it. Called with the termination signals
// held, so that the handler never removes it a second time, by then perhaps
// another's.
void remove_temporary_name(detail::OutputState& state) {
  if (state.temporary_name.empty()) return;
  static_cast<void>(::unlinkat(static_cast<int>(state.folder), state.temporary_name.c_str(), 0));
  release_name(state.cleanup_slot);
  state.cleanup_slot = -1;
  state.temporary_name.clear();
}

// Gives the unnamed file the name `name` in its folder, which must not exist
// yet. Returns 0, or -1 with errno set. Linking the file itself saves the
// walk through /proc, a seventh of a small stream's time.
int link_unnamed(const detail::OutputState& state, const char* name) {
  const int folder = static_cast<int>(state.folder);
  if (state.links_itself) return ::linkat(fd_of(state.file), "", folder, name, AT_EMPTY_PATH);
  const std::string unnamed = "/proc/self/fd/" + std::to_string(fd_of(state.file));
  return ::linkat(AT_FDCWD, unnamed.c_str(), folder, name, AT_SYMLINK_FOLLOW);
}

// Renames the temporary name over the output's name, which replaces
// whatever the name held in one step. Called with the termination signals held.
std::optional<Failure> rename_into_place(detail::OutputState& state) {
  const int folder = static_cast<int>(state.folder);
  if (::renameat(folder, state.temporary_name.c_str(), folder, state.name.c_str()) != 0) {
    return failure(Step::name, errno);
  }
  release_name(state.cleanup_slot);
  state.cleanup_slot = -1;
  state.temporary_name.clear();
  return std::nullopt;
}

// A file under a temporary name of its own is complete once closed, and
// only then takes the output's name.
std::optional<Failure> keep_closed(detail::OutputState& state) {
  if (const std::error_code error = close_file(state.file)) return failure(Step::close, error);
  const TerminationSignalsHeld held;
  return rename_into_place(state);
}

// An unnamed file must stay open to be linked. A new name is linked, then
// the file closed; an existing name is replaced through a temporary link,
// closed before the rename.
std::optional<Failure> keep_unnamed(detail::OutputState& state, bool keeps_names) {
  const int folder = static_cast<int>(state.folder);
  if (link_unnamed(state, state.name.c_str()) == 0) {
    const std::error_code error = close_file(state.file);
    if (!error) return std::nullopt;
    // The link fails on any name that exists, so only this run made this
    // one: a file the system could not complete does not keep it.
    static_cast<void>(::unlinkat(folder, state.name.c_str(), 0));
    return failure(Step::close, error);
  }
  if (errno != EEXIST) return failure(Step::name, errno);
  if (auto refused = refusal(folder, keeps_names, state.name.c_str(), &state)) return refused;
  {
    const TerminationSignalsHeld held;
    const int error =
        make_temporary_name(state, [&state](const char* temporary) { return link_unnamed(state, temporary); });
    if (error != 0) return failure(Step::name, error);
  }
  return keep_closed(state);
}

}  // namespace

// Linux replaces a name that reaches the archive as any other.
OutputFolder::OutputFolder(const std::string& path, NamingWay way, const File& /*archive*/) {
  handle_ = File{::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (!handle_) {
    open_error_ = system_error(errno);
    return;
  }
  const int folder = fd_of(handle_);
  system_.keeps_names = folder_keeps_its_names(folder);
  if (way == NamingWay::temporary_names) return;
  const File probe{::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)};
  if (!probe) {
    // A folder that refuses every new file refuses the first output however
    // it is made; the run meets that where a run in order meets it.
    writing_ahead_ = !lacks_unnamed_files(errno);
    system_.links_itself = !proc_links_unnamed_files();
    return;
  }
  system_.links_itself = links_by_itself(folder, probe);
  writing_ahead_ = system_.links_itself || proc_links_unnamed_files();
}

void OutputFolder::register_for_cleanup() const {
  if (handle_) set_cleanup_folder(fd_of(handle_));
}

std::optional<Failure> OutputFolder::check_output_name(std::string_view name) const {
  if (!handle_) return failure(Step::make, open_error_);
  return refusal(fd_of(handle_), system_.keeps_names, std::string{name}.c_str(), nullptr);
}

std::optional<Failure> PendingOutput::create(const OutputFolder& folder, std::string_view name) {
  *this = PendingOutput{};
  if (!folder.handle_) return failure(Step::make, folder.open_error_);
  detail::OutputState& state = state_;
  state.folder = folder.handle_.native();
  state.name = name;
  state.links_itself = folder.system_.links_itself;
  const int dir = fd_of(folder.handle_);
  if (folder.allows_writing_ahead()) {
    state.file = File{::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)};
    if (!state.file) return failure(Step::make, errno);
    return std::nullopt;
  }
  // Without unnamed files the run is serial, and only its own thread makes
  // such a name. A temporary name in a folder that keeps its names could
  // never be taken away again, so there none is made.
  if (folder.system_.keeps_names) return failure(Step::refuse, EPERM);
  int fd = -1;
  const TerminationSignalsHeld held;
  const int error = make_temporary_name(state, [dir, &fd](const char* temporary) {
    fd = ::openat(dir, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return fd < 0 ? -1 : 0;
  });
  if (error != 0) return failure(Step::make, error);
  state.file = File{fd};
  return std::nullopt;
}

// NOLINTNEXTLINE(readability-make-member-function-const): writing changes the file, if not the handle
std::optional<Failure> PendingOutput::write_all(std::span<const std::byte> bytes) {
  const int fd = fd_of(state_.file);
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return failure(Step::write, errno);
    // A write that takes nothing would take nothing again: the device has
    // no space for it.
    if (put == 0) return failure(Step::write, ENOSPC);
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return std::nullopt;
}

// NOLINTNEXTLINE(readability-make-member-function-const): emptying changes the file, if not the handle
std::optional<Failure> PendingOutput::start_over() {
  const int fd = fd_of(state_.file);
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return failure(Step::write, errno);
  return std::nullopt;
}

std::optional<Failure> PendingOutput::keep(const OutputFolder& folder) {
  std::optional<Failure> result =
      state_.temporary_name.empty() ? keep_unnamed(state_, folder.system_.keeps_names) : keep_closed(state_);
  if (result) discard();
  return result;
}

File PendingOutput::take_replaced() { return std::move(state_.replaced); }

void PendingOutput::discard() noexcept {
  if (!state_.temporary_name.empty()) {
    const TerminationSignalsHeld held;
    remove_temporary_name(state_);
  }
  // An unnamed file vanishes with its last descriptor.
  state_.file = File{};
}

}  // namespace dsplift::platform
