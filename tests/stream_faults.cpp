// A library preloaded into the tool (LD_PRELOAD) that makes the calls on
// the naming path fail for the outputs of chosen streams, whichever thread
// makes them and however many it made before: a fault that means the same
// thing to a run in order and to a run that writes ahead. strace counts a
// call's occurrences thread by thread, which cannot say that. It can also
// refuse the tool's threads past a count, and note in its log each output
// made, by which thread, and each syncfs, for a case to hold their order.
//
// An output is known by its first bytes: the first write to a file that
// begins with stream i's DSP header marks the file as stream i's, and the
// file's inode is kept, so a link, rename or removal of any of its names is
// known as stream i's too. A file being created has no bytes yet, so a
// creation cannot be told apart: a failing creation fails every output's.
//
// The listing's channel is played too: standard output taking a few bytes
// at a time, a write interrupted, one that meets a full pipe or takes
// nothing, a poll that fails, each at a chosen write of the run's; and a
// run held once its explanation is on standard error. So are an output's
// writes and the archive's reads, and what a system may lack: a folder's
// attributes, unnamed files, /proc, /dev/null.
//
// Set in the environment:
//   DSPLIFT_FAULTS   call=errno,...; calls: openat write close linkat
//                    renameat unlinkat; errno as a number
//   DSPLIFT_HEADERS  every stream's first KEY_SIZE header bytes, in hex,
//                    comma-separated, in stream order
//   DSPLIFT_STREAMS  the stream whose output fails, each time it makes the
//                    call: "k"; "k+" for k and every stream after it; "k once"
//                    for the first time stream k makes each call, and never
//                    again
//   DSPLIFT_FAULT_LOG  a file that gets "loaded" and a line for each failure
//                      made: the call, the stream and, for a removal, the name
//   DSPLIFT_HOLD     "k:N": the first write that would take stream k's file
//                    past byte N writes up to byte N, notes "held" in the
//                    log and waits until DSPLIFT_HOLD_RELEASE (a path) exists;
//                    a case meets the run at that instant however loaded the
//                    machine is, rather than racing to catch it there;
//                    "stderr": the first write to standard error is made
//                    whole, then held the same way
//   DSPLIFT_LISTING_WRITES  what the first writes to standard output do, in
//                    turn, comma-separated: "*" goes through, a number N > 0
//                    takes at most N bytes, 0 takes none, -E fails with errno
//                    E; every later write goes through
//   DSPLIFT_LISTING_POLLS   the same for the first polls of standard output:
//                    "*" goes through, -E fails with errno E
//   DSPLIFT_ARCHIVE_READS   the same for the first reads at a position (pread),
//                    whichever thread makes them: "*", N > 0, 0 (as at the
//                    end of the file) or -E
//   DSPLIFT_NO_ATTRIBUTES  set: reading a file's attributes (FS_IOC_GETFLAGS)
//                    fails with ENOTTY, as on a filesystem that keeps none
//   DSPLIFT_NO_UNNAMED_FILES  set: an unnamed file (O_TMPFILE) cannot be
//                    made, EOPNOTSUPP, as on a filesystem that has none
//   DSPLIFT_OUTPUT_WRITES  the first writes to any other descriptor than the
//                    standard streams, whichever thread makes them, as
//                    DSPLIFT_LISTING_WRITES has them; before any fault of
//                    DSPLIFT_FAULTS
//   DSPLIFT_NO_DEV_NULL  set: opening /dev/null fails with ENOENT, as in a
//                    chroot without /dev
//   DSPLIFT_NO_PROC  set: /proc is missing, as in a chroot or a container
//                    without it: access to a path in it and a link from
//                    one fail with ENOENT
//   DSPLIFT_THREADS  "N": the first N threads the tool starts start, and
//                    every pthread_create after them fails with EAGAIN, as
//                    where the process meets its limit of threads; noted
//                    "pthread_create" in the log
//   DSPLIFT_CLOCK_STEP  "N": the monotonic clock reads 0 at first and N
//                    nanoseconds more at each reading after, whatever the
//                    time, so that the run's trial of writing ahead finds
//                    every span of it as long whether written ahead or in
//                    order
//   DSPLIFT_NOTE_CALLS  set: the log also gets a line for each output
//                    created, "made by the run" where the process's first
//                    thread made it and "made by a worker" elsewhere, and
//                    "syncfs" for each syncfs
//
// It uses the C library alone, so it loads beside a tool whose C++ runtime
// is linked in.

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/temporary_name.hpp"

namespace {

constexpr std::size_t KEY_SIZE = 32;
constexpr int MOST_STREAMS = 256;
constexpr int MOST_FDS = 4096;
constexpr int MOST_SCRIPTED = 64;

enum Call { OPENAT, WRITE, CLOSE, LINKAT, RENAMEAT, UNLINKAT, CALLS };
constexpr const char* CALL_NAMES[CALLS] = {"openat", "write", "close", "linkat", "renameat", "unlinkat"};

struct Settings {
  bool ready = false;
  int error[CALLS] = {};
  unsigned char keys[MOST_STREAMS][KEY_SIZE] = {};
  int streams = 0;
  int first_failing = -1;
  bool and_after = false;
  bool once = false;
  int log_fd = -1;
  int held_stream = -1;
  off_t held_at = 0;
  const char* release = nullptr;
  int threads_allowed = -1;
  bool note_calls = false;
  long clock_step = -1;
  bool hold_stderr = false;
  bool no_attributes = false;
  bool no_proc = false;
  bool no_unnamed_files = false;
  bool no_dev_null = false;
};
Settings settings;
std::atomic<bool> failed_once[CALLS];
std::atomic<bool> held{false};
std::atomic<int> threads_asked{0};
std::atomic<long> clock_readings{0};

// What the first calls of one kind do, in turn.
constexpr long GOES_THROUGH = -1'000'000;
struct Script {
  long steps[MOST_SCRIPTED] = {};
  int length = 0;
  std::atomic<int> next{0};
};
Script listing_writes;
Script listing_polls;
Script archive_reads;
Script output_writes;

// Each descriptor's stream plus one, 0 where unknown; each stream's file,
// by its inode plus one.
std::atomic<int> stream_of_fd[MOST_FDS];
std::atomic<unsigned long long> inode_of_stream[MOST_STREAMS];
std::atomic<unsigned long long> device_of_stream[MOST_STREAMS];

// The C library's own function, looked up at its first use: any thread may
// be first, and the lookup gives each the same answer.
template <typename Function>
Function next(std::atomic<void*>& slot, const char* name) {
  void* function = slot.load(std::memory_order_acquire);
  if (function == nullptr) {
    function = ::dlsym(RTLD_NEXT, name);
    slot.store(function, std::memory_order_release);
  }
  return reinterpret_cast<Function>(function);
}

using OpenatFn = int (*)(int, const char*, int, ...);
using WriteFn = ssize_t (*)(int, const void*, std::size_t);
using CloseFn = int (*)(int);
using LinkatFn = int (*)(int, const char*, int, const char*, int);
using RenameatFn = int (*)(int, const char*, int, const char*);
using Renameat2Fn = int (*)(int, const char*, int, const char*, unsigned int);
using UnlinkatFn = int (*)(int, const char*, int);
using SyncfsFn = int (*)(int);
using PthreadCreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
using ClockGettimeFn = int (*)(clockid_t, timespec*);
using PollFn = int (*)(pollfd*, nfds_t, int);
using OpenFn = int (*)(const char*, int, ...);
using AccessFn = int (*)(const char*, int);
using IoctlFn = int (*)(int, unsigned long, ...);
using PreadFn = ssize_t (*)(int, void*, std::size_t, off_t);
using Pread64Fn = ssize_t (*)(int, void*, std::size_t, off64_t);

std::atomic<void*> real_openat{nullptr};
std::atomic<void*> real_write{nullptr};
std::atomic<void*> real_close{nullptr};
std::atomic<void*> real_linkat{nullptr};
std::atomic<void*> real_renameat{nullptr};
std::atomic<void*> real_renameat2{nullptr};
std::atomic<void*> real_unlinkat{nullptr};
std::atomic<void*> real_pthread_create{nullptr};
std::atomic<void*> real_clock_gettime{nullptr};
std::atomic<void*> real_syncfs{nullptr};
std::atomic<void*> real_poll{nullptr};
std::atomic<void*> real_pread{nullptr};
std::atomic<void*> real_ioctl{nullptr};
std::atomic<void*> real_access{nullptr};
std::atomic<void*> real_open{nullptr};
std::atomic<void*> real_pread64{nullptr};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void read_keys(const char* text) {
  for (int stream = 0; stream < MOST_STREAMS && *text != '\0'; ++stream) {
    for (std::size_t i = 0; i < KEY_SIZE; ++i) {
      const int high = hex_digit(text[0]);
      const int low = high < 0 ? -1 : hex_digit(text[1]);
      if (low < 0) return;
      settings.keys[stream][i] = static_cast<unsigned char>(high * 16 + low);
      text += 2;
    }
    settings.streams = stream + 1;
    if (*text == ',') ++text;
  }
}

void read_faults(const char* text) {
  while (*text != '\0') {
    const char* equals = std::strchr(text, '=');
    if (equals == nullptr) return;
    for (int call = 0; call < CALLS; ++call) {
      const std::size_t length = std::strlen(CALL_NAMES[call]);
      if (static_cast<std::size_t>(equals - text) == length && std::strncmp(text, CALL_NAMES[call], length) == 0) {
        settings.error[call] = std::atoi(equals + 1);
      }
    }
    const char* comma = std::strchr(equals, ',');
    if (comma == nullptr) return;
    text = comma + 1;
  }
}

void read_script(const char* text, Script& script) {
  while (*text != '\0' && script.length < MOST_SCRIPTED) {
    const long step = *text == '*' ? GOES_THROUGH : std::strtol(text, nullptr, 10);
    script.steps[script.length++] = step;
    const char* comma = std::strchr(text, ',');
    if (comma == nullptr) return;
    text = comma + 1;
  }
}

// The step of the next call of the script's kind, GOES_THROUGH once the
// script is done.
long next_step(Script& script) {
  if (script.next.load() >= script.length) return GOES_THROUGH;
  const int at = script.next.fetch_add(1);
  return at < script.length ? script.steps[at] : GOES_THROUGH;
}

void log_line(const char* line) {
  if (settings.log_fd >= 0)
    static_cast<void>(next<WriteFn>(real_write, "write")(settings.log_fd, line, std::strlen(line)));
}

__attribute__((constructor)) void read_settings() {
  if (const char* faults = std::getenv("DSPLIFT_FAULTS")) read_faults(faults);
  if (const char* keys = std::getenv("DSPLIFT_HEADERS")) read_keys(keys);
  if (const char* streams = std::getenv("DSPLIFT_STREAMS")) {
    char* end = nullptr;
    settings.first_failing = static_cast<int>(std::strtol(streams, &end, 10));
    settings.and_after = end != nullptr && *end == '+';
    settings.once = end != nullptr && std::strcmp(end, " once") == 0;
  }
  if (const char* log = std::getenv("DSPLIFT_FAULT_LOG")) {
    const int fd =
        next<OpenatFn>(real_openat, "openat")(AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // Clear of the standard streams and of the descriptors the tool opens.
    settings.log_fd = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 100);
    if (fd >= 0) next<CloseFn>(real_close, "close")(fd);
  }
  if (const char* hold = std::getenv("DSPLIFT_HOLD")) {
    char* end = nullptr;
    settings.hold_stderr = std::strcmp(hold, "stderr") == 0;
    if (!settings.hold_stderr) settings.held_stream = static_cast<int>(std::strtol(hold, &end, 10));
    if (end != nullptr && *end == ':') settings.held_at = static_cast<off_t>(std::strtoll(end + 1, nullptr, 10));
    settings.release = std::getenv("DSPLIFT_HOLD_RELEASE");
  }
  if (const char* threads = std::getenv("DSPLIFT_THREADS")) settings.threads_allowed = std::atoi(threads);
  if (const char* step = std::getenv("DSPLIFT_CLOCK_STEP")) settings.clock_step = std::atol(step);
  settings.note_calls = std::getenv("DSPLIFT_NOTE_CALLS") != nullptr;
  if (const char* writes = std::getenv("DSPLIFT_LISTING_WRITES")) read_script(writes, listing_writes);
  if (const char* polls = std::getenv("DSPLIFT_LISTING_POLLS")) read_script(polls, listing_polls);
  if (const char* reads = std::getenv("DSPLIFT_ARCHIVE_READS")) read_script(reads, archive_reads);
  settings.no_attributes = std::getenv("DSPLIFT_NO_ATTRIBUTES") != nullptr;
  settings.no_proc = std::getenv("DSPLIFT_NO_PROC") != nullptr;
  settings.no_unnamed_files = std::getenv("DSPLIFT_NO_UNNAMED_FILES") != nullptr;
  settings.no_dev_null = std::getenv("DSPLIFT_NO_DEV_NULL") != nullptr;
  if (const char* writes = std::getenv("DSPLIFT_OUTPUT_WRITES")) read_script(writes, output_writes);
  log_line("loaded\n");
  settings.ready = true;
}

bool fails(Call call, int stream) {
  if (!settings.ready || settings.error[call] == 0 || stream < 0) return false;
  if (settings.once) return stream == settings.first_failing && !failed_once[call].exchange(true);
  return stream == settings.first_failing || (settings.and_after && stream > settings.first_failing);
}

// Fails the call as the system would, noting it in the log.
bool in_missing_proc(const char* path) {
  return settings.ready && settings.no_proc && std::strncmp(path, "/proc/", 6) == 0;
}

int fail(Call call, int stream, const char* name = "") {
  char line[512];
  std::snprintf(line, sizeof line, "%s %d %s\n", CALL_NAMES[call], stream, name);
  log_line(line);
  errno = settings.error[call];
  return -1;
}

int stream_of_bytes(const void* bytes, std::size_t size) {
  if (size < KEY_SIZE) return -1;
  for (int stream = 0; stream < settings.streams; ++stream) {
    if (std::memcmp(bytes, settings.keys[stream], KEY_SIZE) == 0) return stream;
  }
  return -1;
}

void forget_fd(int fd) {
  if (fd >= 0 && fd < MOST_FDS) stream_of_fd[fd].store(0);
}

int stream_of(int fd) { return fd >= 0 && fd < MOST_FDS ? stream_of_fd[fd].load() - 1 : -1; }

// Marks the file open at `fd` as the stream's. A file freed since may have
// given its inode to this one: no other stream keeps it.
void mark(int fd, int stream) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return;
  for (int other = 0; other < settings.streams; ++other) {
    if (inode_of_stream[other].load() == info.st_ino + 1 && device_of_stream[other].load() == info.st_dev) {
      inode_of_stream[other].store(0);
    }
  }
  device_of_stream[stream].store(info.st_dev);
  inode_of_stream[stream].store(info.st_ino + 1);
  stream_of_fd[fd].store(stream + 1);
}

int stream_at(int folder, const char* path, int flags) {
  struct stat info {};
  if (::fstatat(folder, path, &info, flags) != 0) return -1;
  for (int stream = 0; stream < settings.streams; ++stream) {
    if (inode_of_stream[stream].load() == info.st_ino + 1 && device_of_stream[stream].load() == info.st_dev) {
      return stream;
    }
  }
  return -1;
}

bool creates_an_output(const char* path, int flags) {
  if ((flags & O_TMPFILE) == O_TMPFILE) return true;
  const char* base = std::strrchr(path, '/');
  const std::string_view prefix = dsplift::platform::TEMPORARY_NAME_PREFIX;
  return (flags & O_CREAT) != 0 && std::strncmp(base ? base + 1 : path, prefix.data(), prefix.size()) == 0;
}

// How much of a write of `size` bytes to `fd` goes in before the run is
// held, or -1 where it is not: only the first write that takes the held
// stream's file past its byte is.
ssize_t bytes_before_hold(int fd, int stream, std::size_t size) {
  if (stream < 0 || stream != settings.held_stream || held.load()) return -1;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || at + static_cast<off_t>(size) <= settings.held_at) return -1;
  if (held.exchange(true)) return -1;
  return at >= settings.held_at ? 0 : static_cast<ssize_t>(settings.held_at - at);
}

// Waits in the writing thread, signals let in as they were, until the case
// releases the run; a signal that ends the run ends it here.
void hold() {
  log_line("held\n");
  const timespec pause{0, 1'000'000};
  while (settings.release == nullptr || ::access(settings.release, F_OK) != 0) ::nanosleep(&pause, nullptr);
}

// A read or write of `size` bytes as a script's `step` has it: `transfer`
// moves at most the bytes it is given.
template <typename Transfer>
ssize_t as_scripted(long step, std::size_t size, Transfer transfer) {
  if (step < 0 && step != GOES_THROUGH) {
    errno = static_cast<int>(-step);
    return -1;
  }
  if (step == 0) return 0;
  return transfer(step == GOES_THROUGH || static_cast<std::size_t>(step) > size ? size
                                                                                : static_cast<std::size_t>(step));
}

// The library's log never goes through here.
ssize_t scripted_write(long step, int fd, const void* bytes, std::size_t size) {
  return as_scripted(step, size, [&](std::size_t most) { return next<WriteFn>(real_write, "write")(fd, bytes, most); });
}

template <typename Read, typename Offset>
ssize_t scripted_read(Read real, int fd, void* bytes, std::size_t size, Offset at) {
  const long step = settings.ready ? next_step(archive_reads) : GOES_THROUGH;
  return as_scripted(step, size, [&](std::size_t most) { return real(fd, bytes, most, at); });
}

int opened(OpenatFn real, int dirfd, const char* path, int flags, mode_t mode) {
  if (settings.ready && settings.no_unnamed_files && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  if (settings.ready && settings.error[OPENAT] != 0 && creates_an_output(path, flags)) return fail(OPENAT, -1, path);
  const int fd = real(dirfd, path, flags, mode);
  forget_fd(fd);
  if (fd >= 0 && settings.ready && settings.note_calls && creates_an_output(path, flags)) {
    log_line(::gettid() == ::getpid() ? "made by the run\n" : "made by a worker\n");
  }
  return fd;
}

mode_t mode_of(int flags, std::va_list arguments) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

int renamed(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  const int stream = settings.ready ? stream_at(olddirfd, oldpath, AT_SYMLINK_NOFOLLOW) : -1;
  if (fails(RENAMEAT, stream)) return fail(RENAMEAT, stream, newpath);
  if (flags == 0) {
    return next<RenameatFn>(real_renameat, "renameat")(olddirfd, oldpath, newdirfd, newpath);
  }
  return next<Renameat2Fn>(real_renameat2, "renameat2")(olddirfd, oldpath, newdirfd, newpath, flags);
}

}  // namespace

extern "C" {

int openat(int dirfd, const char* path, int flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  return opened(next<OpenatFn>(real_openat, "openat"), dirfd, path, flags, mode);
}

// The same function in the C library, under the name that 64-bit offsets
// on a 32-bit system call it by.
int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));

int open(const char* path, int flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  if (settings.ready && settings.no_dev_null && std::strcmp(path, "/dev/null") == 0) {
    errno = ENOENT;
    return -1;
  }
  return next<OpenFn>(real_open, "open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) __attribute__((alias("open")));

ssize_t write(int fd, const void* bytes, std::size_t size) {
  if (settings.ready && fd == STDOUT_FILENO) return scripted_write(next_step(listing_writes), fd, bytes, size);
  if (settings.ready && fd == STDERR_FILENO && settings.hold_stderr && !held.exchange(true)) {
    const ssize_t put = next<WriteFn>(real_write, "write")(fd, bytes, size);
    hold();
    return put;
  }
  if (settings.ready && fd > 2 && fd < MOST_FDS && stream_of(fd) < 0) {
    const int stream = stream_of_bytes(bytes, size);
    if (stream >= 0) mark(fd, stream);
  }
  const int stream = settings.ready ? stream_of(fd) : -1;
  if (const long step = settings.ready && fd > 2 ? next_step(output_writes) : GOES_THROUGH; step != GOES_THROUGH) {
    return scripted_write(step, fd, bytes, size);
  }
  if (fails(WRITE, stream)) return fail(WRITE, stream);
  if (const ssize_t before = bytes_before_hold(fd, stream, size); before >= 0) {
    const ssize_t put = before == 0 ? 0 : next<WriteFn>(real_write, "write")(fd, bytes, before);
    if (put < before) return put;
    hold();
    if (put > 0) return put;
  }
  return next<WriteFn>(real_write, "write")(fd, bytes, size);
}

// Linux releases the descriptor whatever close reports, so the file is
// closed before the failure is made.
int close(int fd) {
  const int stream = settings.ready ? stream_of(fd) : -1;
  forget_fd(fd);
  const int result = next<CloseFn>(real_close, "close")(fd);
  if (result == 0 && fails(CLOSE, stream)) return fail(CLOSE, stream);
  return result;
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  if (in_missing_proc(oldpath)) {
    errno = ENOENT;
    return -1;
  }
  const int follow = (flags & AT_SYMLINK_FOLLOW) != 0 ? 0 : AT_SYMLINK_NOFOLLOW;
  const int stream = settings.ready ? stream_at(olddirfd, oldpath, (flags & AT_EMPTY_PATH) | follow) : -1;
  if (fails(LINKAT, stream)) return fail(LINKAT, stream, newpath);
  return next<LinkatFn>(real_linkat, "linkat")(olddirfd, oldpath, newdirfd, newpath, flags);
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  return renamed(olddirfd, oldpath, newdirfd, newpath, 0);
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  return renamed(olddirfd, oldpath, newdirfd, newpath, flags);
}

// The C library declares the array write-only to poll, which it is not: the
// descriptors are read from it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
int poll(pollfd* fds, nfds_t count, int timeout) {
  if (settings.ready && count == 1 && fds[0].fd == STDOUT_FILENO) {
    const long step = next_step(listing_polls);
    if (step < 0 && step != GOES_THROUGH) {
      errno = static_cast<int>(-step);
      return -1;
    }
  }
  return next<PollFn>(real_poll, "poll")(fds, count, timeout);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The C library declares it as one that throws nothing.
int access(const char* path, int mode) noexcept {
  if (in_missing_proc(path)) {
    errno = ENOENT;
    return -1;
  }
  return next<AccessFn>(real_access, "access")(path, mode);
}

// Every request the tool makes takes one pointer, passed on as it came.
int ioctl(int fd, unsigned long request, ...) {
  std::va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (settings.ready && settings.no_attributes && request == FS_IOC_GETFLAGS) {
    errno = ENOTTY;
    return -1;
  }
  return next<IoctlFn>(real_ioctl, "ioctl")(fd, request, argument);
}

ssize_t pread(int fd, void* bytes, std::size_t size, off_t at) {
  return scripted_read(next<PreadFn>(real_pread, "pread"), fd, bytes, size, at);
}

// The same under the name that 64-bit offsets on a 32-bit system call it by.
ssize_t pread64(int fd, void* bytes, std::size_t size, off64_t at) {
  return scripted_read(next<Pread64Fn>(real_pread64, "pread64"), fd, bytes, size, at);
}

int unlinkat(int dirfd, const char* path, int flags) {
  const int stream = settings.ready ? stream_at(dirfd, path, AT_SYMLINK_NOFOLLOW) : -1;
  if (fails(UNLINKAT, stream)) return fail(UNLINKAT, stream, path);
  return next<UnlinkatFn>(real_unlinkat, "unlinkat")(dirfd, path, flags);
}

int syncfs(int fd) noexcept {
  if (settings.ready && settings.note_calls) log_line("syncfs\n");
  return next<SyncfsFn>(real_syncfs, "syncfs")(fd);
}

int clock_gettime(clockid_t clock, timespec* time) noexcept {
  if (settings.ready && settings.clock_step >= 0 && clock == CLOCK_MONOTONIC) {
    const long now = clock_readings.fetch_add(1) * settings.clock_step;
    time->tv_sec = now / 1'000'000'000;
    time->tv_nsec = now % 1'000'000'000;
    return 0;
  }
  return next<ClockGettimeFn>(real_clock_gettime, "clock_gettime")(clock, time);
}

// The error is the return value; errno is left as it was.
int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) noexcept {
  if (settings.ready && settings.threads_allowed >= 0 && threads_asked.fetch_add(1) >= settings.threads_allowed) {
    log_line("pthread_create\n");
    return EAGAIN;
  }
  return next<PthreadCreateFn>(real_pthread_create, "pthread_create")(thread, attributes, start, argument);
}

}  // extern "C"
