// create_files PREFIX COUNT [SIZE [unnamed | link-only]]
// Creates PREFIX000.dsp, PREFIX001.dsp, ... one after another and closes
// each: empty, what making COUNT files costs before a byte goes into them;
// with SIZE, each holding SIZE bytes written in one call, the floor for one
// thread that writes as many files; with "unnamed", each written as a file
// without a name and then linked under its name, what keeping an output
// only once complete costs on top of that floor (Linux only).
//
// With "link-only", the files are written without names first, untimed, and
// then one thread does nothing but link them under their names in order,
// as the tool's run does once its workers have written the streams: the
// least any design that names in order on one thread can take. It prints
// the seconds the links took, and nothing else is timed. The files wait
// open, as many at a time as the descriptor limit allows.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool write_whole(int fd, const std::vector<char>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool create(const std::string& name, const std::vector<char>& bytes) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written = write_whole(fd, bytes);
  return ::close(fd) == 0 && written;
}

#ifdef O_TMPFILE
int written_unnamed(const std::vector<char>& bytes) {
  const int fd = ::open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (write_whole(fd, bytes)) return fd;
  ::close(fd);
  return -1;
}

// As the tool links: the file itself where Linux allows it (6.10 on, or
// with CAP_DAC_READ_SEARCH), through /proc elsewhere.
bool link_unnamed(int fd, const std::string& name) {
  static bool itself = true;
  if (itself) {
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM) return false;
    itself = false;
  }
  const std::string unnamed = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool create_unnamed(const std::string& name, const std::vector<char>& bytes) {
  const int fd = written_unnamed(bytes);
  if (fd < 0) return false;
  const bool linked = link_unnamed(fd, name);
  return ::close(fd) == 0 && linked;
}

// Files open at a time: all of them where the limit can be raised so far.
long files_at_a_time(long count) {
  constexpr rlim_t KEPT_FOR_OTHERS = 32;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  const rlim_t wanted = static_cast<rlim_t>(count) + KEPT_FOR_OTHERS;
  if (limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = std::min(wanted, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur <= KEPT_FOR_OTHERS) return 1;
  return std::clamp(static_cast<long>(limit.rlim_cur - KEPT_FOR_OTHERS), 1L, std::max(count, 1L));
}

// The seconds it took to link them all, or a negative number.
double link_only(const std::vector<std::string>& names, const std::vector<char>& bytes) {
  const long batch = files_at_a_time(static_cast<long>(names.size()));
  std::chrono::steady_clock::duration linking{};
  std::vector<int> files;
  for (std::size_t first = 0; first < names.size(); first += static_cast<std::size_t>(batch)) {
    const std::size_t end = std::min(names.size(), first + static_cast<std::size_t>(batch));
    files.clear();
    for (std::size_t i = first; i < end; ++i) {
      files.push_back(written_unnamed(bytes));
      if (files.back() < 0) return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = first; i < end; ++i) {
      if (!link_unnamed(files[i - first], names[i])) return -1;
    }
    linking += std::chrono::steady_clock::now() - start;
    for (const int fd : files) ::close(fd);
  }
  return std::chrono::duration<double>(linking).count();
}
#else
bool create_unnamed(const std::string&, const std::vector<char>&) { return false; }
double link_only(const std::vector<std::string>&, const std::vector<char>&) { return -1; }
#endif

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 5 ? argv[4] : "";
  if (argc < 3 || argc > 5 || (argc == 5 && mode != "unnamed" && mode != "link-only")) {
    std::fprintf(stderr, "usage: %s PREFIX COUNT [SIZE [unnamed | link-only]]\n", argv[0]);
    return 2;
  }
  const std::string prefix = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  const std::vector<char> bytes(argc >= 4 ? std::strtoul(argv[3], nullptr, 10) : 0, 'x');
  const bool unnamed = !mode.empty();
  // Unnamed files are made in the current directory, so the names are too.
  const auto slash = prefix.rfind('/');
  if (unnamed && slash != std::string::npos && ::chdir(prefix.substr(0, slash + 1).c_str()) != 0) return 1;
  const std::string base = unnamed && slash != std::string::npos ? prefix.substr(slash + 1) : prefix;
  std::vector<std::string> names;
  for (long i = 0; i < count; ++i) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%03ld.dsp", i);
    names.push_back(base + digits);
  }
  if (mode == "link-only") {
    const double seconds = link_only(names, bytes);
    if (seconds < 0) {
      std::perror("could not write and link the files");
      return 1;
    }
    std::printf("%.6f\n", seconds);
    return 0;
  }
  for (const std::string& name : names) {
    if (!(unnamed ? create_unnamed(name, bytes) : create(name, bytes))) {
      std::fprintf(stderr, "could not create %s\n", name.c_str());
      return 1;
    }
  }
  return 0;
}
