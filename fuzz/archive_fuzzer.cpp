// Takes the fuzzer's bytes as a whole archive, runs the tool over it in a
// scratch directory, and holds everything the run printed and left behind
// against what the layout says it must: the exact output text and status,
// and exactly the expected files with exactly the expected bytes. Any
// difference aborts, so the fuzzer keeps the input.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run.hpp"
#include "testkit/expected_run.hpp"

namespace {

// The archive is named to the tool by its path in the scratch directory.
// Only a backslash ends a directory part in a base name, so the outputs land
// beside it as in000.dsp, in001.dsp and so on, and the process keeps its
// working directory for the fuzzer's own files.
constexpr std::string_view ARCHIVE_FILE = "in.sfx";

// libFuzzer's entry points take no context, so the paths of the run live
// here, set once before the first input, with the scratch directory held
// open: every file the harness writes, reads back or removes is named from
// it, so none of its calls walks the path to the directory again.
struct Scratch {
  std::string directory;
  std::string archive_path;
  std::string base_name;
  int descriptor = -1;
  DIR* listing = nullptr;  // over its own descriptor, rewound for each run
};

Scratch& scratch() {
  static Scratch paths;
  return paths;
}

void remove_scratch_directory() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch().directory, ignored);
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "\n==== dsplift run differs from the layout: %s\n", what.c_str());
  remove_scratch_directory();
  std::abort();
}

std::string escaped(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else {
      shown += c;
    }
  }
  return "\"" + shown + "\"";
}

// Plain system calls rather than stdio: they cost the harness no buffers, so
// its time goes to the run under test.
bool write_whole_file(const char* name, std::span<const std::uint8_t> bytes) {
  const int fd = ::openat(scratch().descriptor, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  return ::close(fd) == 0 && done == bytes.size();
}

// Whether the file `name` in the scratch directory holds exactly `expected`,
// in three calls: the open, one read of a byte more than expected, which a
// longer file fills and a shorter one cannot, and the close. A regular
// file's read stops short only at its end. Where it differs, `found` holds
// what was read.
bool holds_exactly(const char* name, std::span<const std::byte> expected, std::vector<std::byte>& found) {
  found.resize(expected.size() + 1);
  const int fd = ::openat(scratch().descriptor, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    found.clear();
    return false;
  }
  const ssize_t got = ::read(fd, found.data(), found.size());
  found.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return ::close(fd) == 0 && got >= 0 && std::equal(found.begin(), found.end(), expected.begin(), expected.end());
}

// The name of every entry in the scratch directory but the archive itself,
// in one pass over the open listing. The names' own storage is kept from run
// to run.
const std::vector<std::string>& names_left() {
  static std::vector<std::string> names;
  std::size_t count = 0;
  ::rewinddir(scratch().listing);
  while (const dirent* item = ::readdir(scratch().listing)) {
    const std::string_view name = item->d_name;
    if (name == "." || name == ".." || name == ARCHIVE_FILE) continue;
    if (count == names.size()) names.emplace_back();
    names[count++].assign(name);
  }
  names.resize(count);
  return names;
}

// Which of the expected outputs `name` is, or none: the model names output i
// base_name + "%03d" + ".dsp", in order from 0, so the digits point at the
// one expected file it can be, and only a name equal to that file's is it.
std::optional<std::size_t> expected_output(const dsplift::fixture::ExpectedRun& expected, std::string_view name) {
  const std::string_view stem = std::string_view{scratch().base_name}.substr(scratch().directory.size() + 1);
  if (!name.starts_with(stem)) return std::nullopt;
  std::size_t index = 0;
  for (const char c : name.substr(stem.size())) {
    if (c < '0' || c > '9') break;
    if (index > expected.files.size()) return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  if (index >= expected.files.size()) return std::nullopt;
  const std::string& full = expected.files[index].name;
  if (std::string_view{full}.substr(scratch().directory.size() + 1) != name) return std::nullopt;
  return index;
}

// What a run printed on standard output and on standard error.
struct Printed {
  std::string out;
  std::string err;
};

// A stream in memory that the run prints to.
class Capture {
 public:
  Capture() : stream_(::open_memstream(&text_, &length_)) {
    if (stream_ == nullptr) fail("cannot capture the output");
  }
  ~Capture() { std::free(text_); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::FILE* stream() const { return stream_; }
  std::string text() {
    if (std::fclose(stream_) != 0) fail("cannot capture the output");
    return {text_, length_};
  }

 private:
  char* text_ = nullptr;
  std::size_t length_ = 0;
  std::FILE* stream_;
};

Printed run_tool(int& status, const dsplift::RunSettings& settings) {
  Capture out;
  Capture err;
  const std::array<std::string, 2> arguments{"dsplift", scratch().archive_path};
  status = dsplift::run(arguments, out.stream(), settings, err.stream());
  return {out.text(), err.text()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  std::string templ = (std::filesystem::temp_directory_path() / "dsplift-fuzz-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) {
    std::perror("dsplift fuzz: scratch directory");
    std::exit(1);
  }
  Scratch& paths = scratch();
  paths.directory = templ;
  paths.archive_path = paths.directory + "/" + std::string{ARCHIVE_FILE};
  paths.base_name = paths.directory + "/in";
  if (paths.directory.find('\\') != std::string::npos) {
    std::fprintf(stderr, "dsplift fuzz: %s holds a backslash; set TMPDIR\n", paths.directory.c_str());
    std::exit(1);
  }
  paths.descriptor = ::open(paths.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  paths.listing = paths.descriptor < 0 ? nullptr : ::fdopendir(::dup(paths.descriptor));
  if (paths.listing == nullptr) {
    std::perror("dsplift fuzz: scratch directory");
    std::exit(1);
  }
  std::atexit(remove_scratch_directory);
  return 0;
}

namespace {

// One run of the tool over the archive in the scratch directory, held
// against the layout model; its outputs are removed afterwards.
void check_run(std::span<const std::uint8_t> archive, const dsplift::fixture::ExpectedRun& expected,
               const dsplift::RunSettings& settings, const std::string& mode) {
  const Scratch& paths = scratch();
  int status = -1;
  const Printed printed = run_tool(status, settings);

  if (printed.out != expected.out) {
    fail(mode + " printed " + escaped(printed.out) + ", expected " + escaped(expected.out));
  }
  if (printed.err != expected.err) {
    fail(mode + " explained " + escaped(printed.err) + ", expected " + escaped(expected.err));
  }
  if (status != expected.status) {
    fail(mode + " exit status " + std::to_string(status) + ", expected " + std::to_string(expected.status));
  }

  // One buffer for every file of the run, and one flag for each expected
  // file: the harness costs the run no allocation per output.
  static std::vector<std::byte> found;
  static std::vector<bool> seen;
  if (!holds_exactly(ARCHIVE_FILE.data(), std::as_bytes(archive), found)) fail(mode + ": the archive itself changed");
  seen.assign(expected.files.size(), false);
  for (const std::string& name : names_left()) {
    const std::optional<std::size_t> index = expected_output(expected, name);
    if (!index) fail(mode + ": " + paths.directory + "/" + name + " was left behind, unexpected or incomplete");
    const dsplift::fixture::ExpectedFile& file = expected.files[*index];
    if (!holds_exactly(name.c_str(), file.bytes, found)) {
      fail(mode + ": " + file.name + " holds " + std::to_string(found.size()) +
           " bytes that differ from the expected " + std::to_string(file.bytes.size()) + " (one more read at most)");
    }
    seen[*index] = true;
    if (::unlinkat(paths.descriptor, name.c_str(), 0) != 0) fail("cannot remove " + file.name);
  }
  const auto missing = std::find(seen.begin(), seen.end(), false);
  if (missing != seen.end()) {
    fail(mode + ": " + expected.files[static_cast<std::size_t>(missing - seen.begin())].name + " is missing");
  }
}

}  // namespace

// Every input runs twice: in order, and written ahead by two workers, which
// must leave the same. Both counts are fixed rather than left to the run: a
// run left to choose goes ahead with up to six workers wherever a record
// claims 48 streams or more, as fuzzed counts mostly do, and which it is
// then depends on the machine's cores. Those six threads, each with buffers
// of its own, cost more than the rest of the input's two runs together.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> archive{data, size};
  if (!write_whole_file(ARCHIVE_FILE.data(), archive)) fail("cannot write the archive");
  // Both runs are held to the one model of the input.
  const dsplift::fixture::ExpectedRun expected =
      dsplift::fixture::expected_run(archive, scratch().archive_path, scratch().base_name);
  check_run(archive, expected, {.workers = 0}, "run in order");
  check_run(archive, expected, {.workers = 2}, "written ahead");
  return 0;
}
