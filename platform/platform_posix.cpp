#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <limits>
#include <random>
#include <system_error>

#include "platform/cleanup_registry.hpp"
#include "platform/platform.hpp"

namespace dsplift::platform {
namespace {

int fd_of(const File& file) { return static_cast<int>(file.native()); }

// The signals that end a process by default and that a user or a system
// sends to stop a run: Ctrl+C, Ctrl+\, kill and timeout, a closed terminal,
// a reader of the listing that went away.
constexpr std::array ENDING_SIGNALS{SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};

extern "C" void remove_unpublished_and_end(int signal_number) {
  const int saved_errno = errno;
  remove_registered_names();
  // Ends the process by the same signal once this handler returns, so that
  // the parent sees death by the signal (a shell loop stops at Ctrl+C).
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  static_cast<void>(::sigemptyset(&default_action.sa_mask));
  static_cast<void>(::sigaction(signal_number, &default_action, nullptr));
  static_cast<void>(::raise(signal_number));
  errno = saved_errno;
}

// Where the system can make a file without a name and give it one later.
// Linking it needs /proc, which a chroot or a container may lack.
bool can_link_unnamed_files() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

std::string directory_of(const std::string& name) {
  const auto slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// A name beside `name` that no run of ours and no user file is likely to
// hold, and that says what it is should a crash ever leave it.
std::string temporary_name_for(const std::string& name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr std::string_view HEX = "0123456789abcdef";
  std::string temporary = name + ".dsplift-partial-";
  std::uint64_t bits = random();
  for (int i = 0; i < 12; ++i, bits >>= 4) temporary += HEX[bits & 0xF];
  return temporary;
}

// The checks a create-or-truncate open made on an existing name, made
// without opening it: a directory cannot become a file, and a file the user
// may not write is not the user's to replace.
bool may_become_output(const std::string& name) {
  struct stat info {};
  if (::lstat(name.c_str(), &info) != 0) return errno == ENOENT;
  if (S_ISDIR(info.st_mode)) return false;
  if (S_ISREG(info.st_mode) && ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) return false;
  return true;
}

// Creates `output.temporary_name` afresh (registered for removal before it
// exists), trying new names while one is taken. `make` is the call that
// creates it; it returns 0 on success or sets errno.
template <typename Make>
bool make_temporary_name(PendingOutput& output, Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    output.temporary_name = temporary_name_for(output.name);
    output.cleanup_slot = register_name(output.temporary_name);
    if (output.cleanup_slot < 0) break;
    if (make(output.temporary_name.c_str()) == 0) return true;
    const int error = errno;
    release_name(output.cleanup_slot);
    output.cleanup_slot = -1;
    if (error != EEXIST) break;
  }
  output.temporary_name.clear();
  return false;
}

// Gives the output's unnamed file the name `name`, which must not exist yet.
// Returns 0, or -1 with errno set.
int link_unnamed(const PendingOutput& output, const char* name) {
  const std::string unnamed = "/proc/self/fd/" + std::to_string(fd_of(output.file));
  return ::linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW);
}

// The last step of a publish that has a temporary name: it replaces
// whatever the name held in one step.
PublishStatus rename_into_place(PendingOutput& output) {
  const bool renamed = ::rename(output.temporary_name.c_str(), output.name.c_str()) == 0;
  if (!renamed) static_cast<void>(::unlink(output.temporary_name.c_str()));
  release_name(output.cleanup_slot);
  output.cleanup_slot = -1;
  output.temporary_name.clear();
  return renamed ? PublishStatus::published : PublishStatus::failed;
}

}  // namespace

File::~File() {
  if (native_ != INVALID) static_cast<void>(::close(static_cast<int>(native_)));
}

bool close_file(File& file) {
  const auto fd = static_cast<int>(file.release());
  // Linux releases the descriptor even when close is interrupted, so a retry
  // could close another thread's file; only a reported error fails.
  return ::close(fd) == 0 || errno == EINTR;
}

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

// A terminal needs no setting up: it shows the bytes as they are printed, and
// the shell that started the program keeps its window open.
ConsoleSession::ConsoleSession() = default;
ConsoleSession::~ConsoleSession() = default;

void end_runs_cleanly() {
  struct sigaction action {};
  action.sa_handler = remove_unpublished_and_end;
  // A second signal waits until the first one's cleanup is done.
  static_cast<void>(::sigemptyset(&action.sa_mask));
  for (const int signal_number : ENDING_SIGNALS) static_cast<void>(::sigaddset(&action.sa_mask, signal_number));
  for (const int signal_number : ENDING_SIGNALS) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    // nohup, trap '' and the background jobs of a shell ask for the run to
    // go on; it does.
    if (current.sa_handler == SIG_IGN) continue;
    static_cast<void>(::sigaction(signal_number, &action, nullptr));
  }
  // A file-size limit then fails the write that passes it, which the run
  // reports, rather than killing the process in the middle of a stream.
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
}

File open_for_reading(const std::string& path) {
  File file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!file) return {};
  struct stat info {};
  if (::fstat(fd_of(file), &info) != 0 || S_ISDIR(info.st_mode)) return {};
  return file;
}

std::optional<std::uint64_t> file_size(const File& file) {
  struct stat info {};
  if (::fstat(fd_of(file), &info) != 0 || info.st_size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

ReadStatus read_at(const File& file, std::uint64_t position, std::span<std::byte> buffer) {
  const int fd = fd_of(file);
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::uint64_t at = position + done;
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return ReadStatus::failed;
    const ssize_t got = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(at));
    if (got < 0) {
      if (errno == EINTR) continue;
      return ReadStatus::failed;
    }
    if (got == 0) return ReadStatus::ended_early;
    done += static_cast<std::size_t>(got);
  }
  return ReadStatus::complete;
}

PendingOutput create_output(const std::string& name) {
  PendingOutput output;
  output.name = name;
  if (!may_become_output(name)) return {};
  if (can_link_unnamed_files()) {
    output.file = File{::open(directory_of(name).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)};
    if (output.file) return output;
    // Only a filesystem without unnamed files gets a temporary name; any
    // other refusal (no write permission, a full disk) is the answer.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return {};
  }
  int fd = -1;
  const bool made = make_temporary_name(output, [&fd](const char* temporary) {
    fd = ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return fd < 0 ? -1 : 0;
  });
  if (!made) return {};
  output.file = File{fd};
  return output;
}

bool write_all(PendingOutput& output, std::span<const std::byte> bytes) {
  const int fd = fd_of(output.file);
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing would take nothing again.
    if (put <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return true;
}

PublishStatus publish(PendingOutput& output) {
  if (output.published_ahead) {
    release_name(output.cleanup_slot);
    output.cleanup_slot = -1;
    output.published_ahead = false;
    return PublishStatus::published;
  }
  if (!output.temporary_name.empty()) {
    if (!close_file(output.file)) {
      discard(output);
      return PublishStatus::failed;
    }
    return rename_into_place(output);
  }

  // A link never replaces a name, so a new name is published in one call.
  if (link_unnamed(output, output.name.c_str()) == 0) {
    if (close_file(output.file)) return PublishStatus::published;
    static_cast<void>(::unlink(output.name.c_str()));
    return PublishStatus::failed;
  }
  if (errno != EEXIST) {
    discard(output);
    return PublishStatus::failed;
  }
  // The name exists: the file gets a temporary name of its own first, which
  // then replaces the name in one step.
  const bool linked =
      make_temporary_name(output, [&output](const char* temporary) { return link_unnamed(output, temporary); });
  if (!linked || !close_file(output.file)) {
    discard(output);
    return PublishStatus::failed;
  }
  return rename_into_place(output);
}

void discard(PendingOutput& output) noexcept {
  // The name did not exist before it was published ahead: removing it
  // leaves the directory as it was.
  if (output.published_ahead) {
    static_cast<void>(::unlink(output.name.c_str()));
    output.published_ahead = false;
  }
  if (!output.temporary_name.empty()) {
    static_cast<void>(::unlink(output.temporary_name.c_str()));
    output.temporary_name.clear();
  }
  if (output.cleanup_slot >= 0) {
    release_name(output.cleanup_slot);
    output.cleanup_slot = -1;
  }
  // An unnamed file vanishes with its last descriptor.
  output.file = File{};
}

bool can_publish_ahead(const std::string& directory) {
  if (!can_link_unnamed_files()) return false;
  const File probe{::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)};
  return static_cast<bool>(probe);
}

AheadStatus publish_ahead(PendingOutput& output) {
  // Only an unnamed file can be linked.
  if (!output.temporary_name.empty()) return AheadStatus::name_taken;
  const int slot = register_name(output.name);
  if (slot < 0) return AheadStatus::name_taken;
  if (!begin_making_name()) {
    release_name(slot);
    discard(output);
    return AheadStatus::failed;
  }
  const bool linked = link_unnamed(output, output.name.c_str()) == 0;
  const int error = errno;
  end_making_name();
  if (!linked) {
    release_name(slot);
    if (error == EEXIST) return AheadStatus::name_taken;
    discard(output);
    return AheadStatus::failed;
  }
  output.cleanup_slot = slot;
  output.published_ahead = true;
  if (!close_file(output.file)) {
    discard(output);
    return AheadStatus::failed;
  }
  return AheadStatus::published;
}

int usable_cores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  return std::max(1, CPU_COUNT(&cores));
}

std::optional<std::thread> start_worker(std::function<void()> work) {
  sigset_t blocked;
  sigset_t saved;
  static_cast<void>(::sigemptyset(&blocked));
  for (const int signal_number : ENDING_SIGNALS) static_cast<void>(::sigaddset(&blocked, signal_number));
  // A new thread starts with the mask of the thread that starts it.
  if (::pthread_sigmask(SIG_BLOCK, &blocked, &saved) != 0) return std::nullopt;
  std::optional<std::thread> worker;
  try {
    worker.emplace(std::move(work));
  } catch (const std::system_error&) {
    // No thread to be had: the run does with the ones it has.
  }
  static_cast<void>(::pthread_sigmask(SIG_SETMASK, &saved, nullptr));
  return worker;
}

bool write_text(std::FILE* out, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

bool flush_text(std::FILE* out) { return std::fflush(out) == 0 && std::ferror(out) == 0; }

void report_listing_lost() {
  static constexpr std::string_view MESSAGE = "dsplift: error writing the listing to standard output\n";
  static_cast<void>(std::fwrite(MESSAGE.data(), 1, MESSAGE.size(), stderr));
}

}  // namespace dsplift::platform
