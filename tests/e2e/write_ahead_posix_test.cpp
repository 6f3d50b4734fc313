// What only POSIX sets up for the write-ahead cases: a disk that fills up
// part-way, signals in the middle of a run that writes ahead, a second run
// beside a stalled one, standard streams closed at start, and a folder
// renamed mid-run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <thread>

#include "testkit/expected_run.hpp"
#include "tests/e2e/directory_snapshot.hpp"
#include "tests/e2e/expectations.hpp"
#include "tests/e2e/tool_process_posix.hpp"

namespace dsplift::e2e {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

// A filesystem of `bytes` mounted at `at` for one run, so that a disk can
// fill up part-way; unmounted afterwards.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, std::size_t bytes) : at_(at) {
    fs::create_directory(at);
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount(at_.c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// The archive of many small streams the ending cases run on.
const fixture::BuiltArchive& many() {
  static const fixture::BuiltArchive archive = fixture::build_pattern_archive(3000, 1024);
  return archive;
}

void put_archive(Workspace& ws, const Bytes& bytes) { ASSERT_TRUE(fixture::write_file(ws.path("music.sfx"), bytes)); }

// A disk that fills up part-way: the files written ahead take room that a
// run in order would not have used yet, and still the failure falls on the
// same stream with the same message.
TEST(WriteAheadDiskTest, FillsUpOnTheSameStreamAsARunInOrder) {
  const fixture::BuiltArchive archive = fixture::build_pattern_archive(200, 32 << 10);
  Workspace in_order;
  Workspace ahead;
  std::optional<SmallDisk> disks[2];
  for (int i = 0; i < 2; ++i) {
    Workspace& ws = i == 0 ? in_order : ahead;
    ASSERT_TRUE(fixture::write_file(ws.path("music.sfx"), archive.bytes));
    disks[i].emplace(ws.path("disk"), std::size_t{3} << 20);
    if (!disks[i]->mounted()) GTEST_SKIP() << "no small filesystem to fill: mounting one takes privileges here";
    fs::create_symlink("../music.sfx", ws.path("disk/music.sfx"));
  }
  const ProcessResult expected = run_process({DSPLIFT_IN_ORDER, "music.sfx"}, in_order.path("disk"));
  const ProcessResult result = run_process({DSPLIFT_AHEAD, "music.sfx"}, ahead.path("disk"));
  EXPECT_EQ(expected.status, 1);
  EXPECT_NE(expected.out.find("error writing music"), std::string::npos);
  EXPECT_EQ(result.out, expected.out);
  EXPECT_EQ(result.status, expected.status);
  EXPECT_TRUE(same_directories(in_order.path("disk"), ahead.path("disk")));
}

// The model's outputs of many(), and what stands at every seventh name before
// a run: earlier files that a run must replace, or leave as they were.
const fixture::ExpectedRun& many_model() {
  static const fixture::ExpectedRun model = fixture::expected_run(many().bytes, "music.sfx", "music");
  return model;
}
Bytes earlier_file(std::size_t index) { return fixture::pattern(10 + index % 5, static_cast<std::uint8_t>(index)); }
bool has_earlier_file(std::size_t index) { return index % 7 == 3; }

bool holds(const fs::path& path, const std::vector<std::uint8_t>& expected) {
  const Bytes found = fixture::read_file(path);
  return std::equal(found.begin(), found.end(), expected.begin(), expected.end(),
                    [](std::byte a, std::uint8_t b) { return std::to_integer<std::uint8_t>(a) == b; });
}
bool holds(const fs::path& path, const Bytes& expected) { return fixture::read_file(path) == expected; }

// Puts many() in the directory with earlier files at some of its names.
void put_many_with_earlier_files(Workspace& ws) {
  put_archive(ws, many().bytes);
  for (std::size_t i = 0; i < many().entries.size(); ++i) {
    if (has_earlier_file(i)) {
      ASSERT_TRUE(fixture::write_file(ws.path(output_file_name("music", i)), earlier_file(i)));
    }
  }
}

// What a run over many() may leave, however it ended: the complete outputs
// of streams 0..k-1, every name from k on as it was (an earlier file keeps
// its bytes, a missing name stays missing), and nothing else but, where
// `one_temporary_allowed`, one complete output of stream k under a temporary
// name, which a kill between its link and its rename leaves. Returns k.
std::size_t expect_a_prefix(const fs::path& directory, bool one_temporary_allowed) {
  const auto& files = many_model().files;
  std::size_t prefix = 0;
  while (prefix < files.size() && holds(directory / files[prefix].name, files[prefix].bytes)) ++prefix;
  std::size_t names = 1;  // the archive
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path at = directory / files[i].name;
    if (i < prefix) {
      ++names;
    } else if (has_earlier_file(i)) {
      EXPECT_TRUE(holds(at, earlier_file(i))) << files[i].name << " is not the earlier file it was";
      ++names;
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(at))) << files[i].name << " stands beyond the prefix";
    }
  }
  for (const auto& item : fs::directory_iterator(directory)) {
    const std::string name = item.path().filename().string();
    if (!name.starts_with(".dsplift-partial-")) continue;
    EXPECT_TRUE(one_temporary_allowed) << name << " was left";
    EXPECT_LT(prefix, files.size());
    if (prefix < files.size()) {
      EXPECT_TRUE(holds(item.path(), files[prefix].bytes)) << name << " is not complete";
    }
    one_temporary_allowed = false;
    ++names;
  }
  EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(directory), fs::directory_iterator{})), names)
      << "names other than the outputs of a prefix and the earlier files";
  return prefix;
}

// Waits until the run has named some hundreds of outputs: by then the
// workers are well ahead, and a reader that takes nothing has stalled it.
void wait_for_names(const fs::path& directory, std::ptrdiff_t names) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::distance(fs::directory_iterator(directory), fs::directory_iterator{}) < names &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// Any ending during write-ahead leaves a prefix: the endings a user or the
// system can send, at a moment when workers hold streams well ahead of the
// last one named, over earlier files at some of the names.
class WriteAheadEndingTest : public ::testing::TestWithParam<int> {};

TEST_P(WriteAheadEndingTest, LeavesAPrefixAndEveryLaterNameAsItWas) {
  const int signal_number = GetParam();
  Workspace ws;
  put_many_with_earlier_files(ws);
  if (HasFatalFailure()) return;
  Launch launch = launch_in(ws.dir());
  launch.command = {DSPLIFT_AHEAD};
  ToolProcess tool_process{launch};
  wait_for_names(ws.dir(), 700);
  ::kill(tool_process.pid(), signal_number);
  const Ending ending = tool_process.wait();
  if (ending.signal == 0) GTEST_SKIP() << "the run ended before the signal";
  EXPECT_EQ(ending.signal, signal_number);
  // Only a kill can cut the replacement of a name between its two steps.
  expect_a_prefix(ws.dir(), signal_number == SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Signals, WriteAheadEndingTest, ::testing::Values(SIGINT, SIGTERM, SIGKILL),
                         [](const auto& info) { return std::string{::sigabbrev_np(info.param)}; });

// Two runs over one archive in one directory: the first stalls on its
// listing (a reader that takes nothing), the second completes, and then the
// first ends. Every file of the second run stays: the first never names or
// removes anything beyond its own turn.
struct SecondRunCase {
  const char* name;
  bool reader_goes;  // the first run's reader goes away (SIGPIPE ignored); else SIGTERM
  friend void PrintTo(const SecondRunCase& c, std::ostream* os) { *os << c.name; }
};

class WriteAheadSecondRunTest : public ::testing::TestWithParam<SecondRunCase> {};

TEST_P(WriteAheadSecondRunTest, KeepsEveryFileWhenTheFirstEnds) {
  Workspace ws;
  put_archive(ws, many().bytes);
  Launch launch = launch_in(ws.dir());
  launch.command = {DSPLIFT_AHEAD};
  if (GetParam().reader_goes) launch.ignored_signals = {SIGPIPE};
  ToolProcess first{launch};
  wait_for_names(ws.dir(), 300);
  const ProcessResult second = run_process({DSPLIFT_AHEAD, "music.sfx"}, ws.dir());
  ASSERT_EQ(second.status, 0);
  if (GetParam().reader_goes) {
    first.stop_reading_listing();
  } else {
    ::kill(first.pid(), SIGTERM);
  }
  const Ending ending = first.wait();
  EXPECT_TRUE(ending.signal == SIGTERM || ending.status == 1);
  for (const auto& file : many_model().files) {
    EXPECT_TRUE(holds(ws.path(file.name), file.bytes)) << file.name << " of the second run did not stay";
  }
  EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(ws.dir()), fs::directory_iterator{})),
            many_model().files.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Endings, WriteAheadSecondRunTest,
                         ::testing::Values(SecondRunCase{"Terminated", false}, SecondRunCase{"ReaderGone", true}),
                         [](const auto& info) { return std::string{info.param.name}; });

// Started with standard input or output closed (`<&-`, `>&-`), the run never
// lets an archive or an output take their numbers: every file it leaves is
// an output, complete, with no listing text in it.
struct ClosedStreamsCase {
  const char* name;
  bool input_closed;
  bool output_closed;
  friend void PrintTo(const ClosedStreamsCase& c, std::ostream* os) { *os << c.name; }
};

class WriteAheadClosedStreamsTest : public ::testing::TestWithParam<ClosedStreamsCase> {};

TEST_P(WriteAheadClosedStreamsTest, LeaveOnlyCompleteOutputs) {
  Workspace ws;
  put_many_with_earlier_files(ws);
  if (HasFatalFailure()) return;
  Launch launch = launch_in(ws.dir());
  launch.command = {DSPLIFT_AHEAD};
  launch.input_closed = GetParam().input_closed;
  if (GetParam().output_closed) launch.listing = Listing::closed;
  const Ending ending = run_to_end(launch);
  if (GetParam().output_closed) {
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(ending.err, "dsplift: error writing the listing to standard output\n");
  } else {
    EXPECT_EQ(ending.status, 0);
    EXPECT_EQ(ending.out, many_model().out);
  }
  const std::size_t prefix = expect_a_prefix(ws.dir(), false);
  if (!GetParam().output_closed) {
    EXPECT_EQ(prefix, many_model().files.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, WriteAheadClosedStreamsTest,
                         ::testing::Values(ClosedStreamsCase{"InputAndOutputClosed", true, true},
                                           ClosedStreamsCase{"InputClosed", true, false},
                                           ClosedStreamsCase{"OutputClosed", false, true}),
                         [](const auto& info) { return std::string{info.param.name}; });

// The output folder renamed in the middle of a run: it was opened once, so
// the outputs go on landing in it under its new name, and nothing is made or
// removed by its old name.
TEST(WriteAheadFolderTest, RenamedDuringTheRunKeepsEveryNameInIt) {
  Workspace ws;
  fs::create_directory(ws.path("out"));
  ASSERT_TRUE(fixture::write_file(ws.path("out/music.sfx"), many().bytes));
  std::ptrdiff_t names = 1;
  for (std::size_t i = 0; i < many().entries.size(); ++i) {
    if (has_earlier_file(i)) {
      ASSERT_TRUE(fixture::write_file(ws.path("out/" + output_file_name("music", i)), earlier_file(i)));
      ++names;
    }
  }
  Launch launch = launch_in(ws.dir(), {"out/music.sfx"});
  launch.command = {DSPLIFT_AHEAD};
  ToolProcess tool_process{launch};
  wait_for_names(ws.path("out"), names + 300);
  fs::rename(ws.path("out"), ws.path("moved"));
  ::kill(tool_process.pid(), SIGTERM);
  const Ending ending = tool_process.wait();
  if (ending.signal == 0) GTEST_SKIP() << "the run ended before the signal";
  EXPECT_EQ(every_name(ws.dir()), std::vector<std::string>{"moved"});
  EXPECT_GT(expect_a_prefix(ws.path("moved"), false), 0U);
}

}  // namespace
}  // namespace dsplift::e2e

namespace dsplift::e2e {
namespace {

// The archive saved over while a run writes ahead (a tool saving it, a
// download still being written): every record's data size flips between
// two values that both lie within the archive. Each record is read once, so
// whichever value a stream was listed with is the one its file was cut to.
TEST(WriteAheadChangingArchiveTest, LeavesEveryFileAsItsListingSays) {
  constexpr std::uint32_t LONG = 1024;
  constexpr std::uint32_t SHORT = 512;
  Workspace ws;
  put_archive(ws, many().bytes);
  const int archive = ::open(ws.path("music.sfx").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(archive, 0);
  Launch launch = launch_in(ws.dir());
  launch.command = {DSPLIFT_AHEAD};
  ToolProcess tool_process{launch};
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    for (std::uint32_t round = 0; !done.load(); ++round) {
      Bytes size(4);
      fixture::put_be32(size, 0, round % 2 == 0 ? SHORT : LONG);
      for (std::uint32_t i = 0; i < many().entries.size() && !done.load(); ++i) {
        const auto at = static_cast<off_t>(entry_record_position(many().header, i) + 8);
        if (::pwrite(archive, size.data(), size.size(), at) != static_cast<ssize_t>(size.size())) return;
      }
    }
  });
  const Ending ending = tool_process.wait();
  done.store(true);
  flipper.join();
  ::close(archive);
  ASSERT_EQ(ending.status, 0) << ending.err;

  // Each block: "DSP #i", then the data offset, then "\tData size:\t%08x".
  std::size_t checked = 0;
  std::size_t mismatched = 0;
  constexpr std::string_view SIZE_LINE = "\tData size:\t";
  for (std::size_t at = ending.out.find(SIZE_LINE); at != std::string::npos; at = ending.out.find(SIZE_LINE, at + 1)) {
    const auto size = std::stoul(ending.out.substr(at + SIZE_LINE.size(), 8), nullptr, 16);
    const std::string name = output_file_name("music", checked);
    if (fs::file_size(ws.path(name)) != DSP_HEADER_SIZE + size) ++mismatched;
    ++checked;
  }
  EXPECT_EQ(checked, many().entries.size());
  EXPECT_EQ(mismatched, 0U) << "of " << checked << " outputs, these differ from their listing";
}

}  // namespace
}  // namespace dsplift::e2e
