// create_files PREFIX COUNT [SIZE [unnamed]]
// Creates PREFIX000.dsp, PREFIX001.dsp, ... one after another and closes
// each: empty, what making COUNT files costs before a byte goes into them;
// with SIZE, each holding SIZE bytes written in one call, the floor for one
// thread that writes as many files; with "unnamed", each written as a file
// without a name and then linked under its name, what publishing an output
// only once complete costs on top of that floor (Linux only).

#include <fcntl.h>
#include <unistd.h>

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

bool create_unnamed(const std::string& name, const std::vector<char>& bytes) {
#ifdef O_TMPFILE
  const int fd = ::open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written = write_whole(fd, bytes);
  const std::string unnamed = "/proc/self/fd/" + std::to_string(fd);
  const bool linked = written && ::linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  return ::close(fd) == 0 && linked;
#else
  static_cast<void>(name);
  static_cast<void>(bytes);
  return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5 || (argc == 5 && std::string{argv[4]} != "unnamed")) {
    std::fprintf(stderr, "usage: %s PREFIX COUNT [SIZE [unnamed]]\n", argv[0]);
    return 2;
  }
  const std::string prefix = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  const std::vector<char> bytes(argc >= 4 ? std::strtoul(argv[3], nullptr, 10) : 0, 'x');
  const bool unnamed = argc == 5;
  // Unnamed files are made in the current directory, so the names are too.
  const auto slash = prefix.rfind('/');
  if (unnamed && slash != std::string::npos && ::chdir(prefix.substr(0, slash + 1).c_str()) != 0) return 1;
  const std::string base = unnamed && slash != std::string::npos ? prefix.substr(slash + 1) : prefix;
  for (long i = 0; i < count; ++i) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%03ld.dsp", i);
    const std::string name = base + digits;
    if (!(unnamed ? create_unnamed(name, bytes) : create(name, bytes))) {
      std::fprintf(stderr, "could not create %s\n", name.c_str());
      return 1;
    }
  }
  return 0;
}
