// What only POSIX sets up for the write-ahead cases: a disk that fills up
// part-way, a second run beside a stalled one, standard streams closed at
// start, and a folder renamed mid-run. Signals in the middle of a run that
// writes ahead are rows of the signal table (endings_posix_test.cpp).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <thread>

#include "archive/archive_reader.hpp"
#include "extract/write_ahead.hpp"
#include "testkit/expected_run.hpp"
#include "tests/e2e/directory_snapshot.hpp"
#include "tests/e2e/expectations.hpp"
#include "tests/e2e/scene.hpp"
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

// A disk that fills up part-way: the files written ahead take space that a
// run in order would not have used yet, and still the failure falls on the
// same stream with the same message.
TEST(WriteAheadDiskTest, FillsUpOnTheSameStreamAsARunInOrder) {
  const fixture::BuiltArchive archive = fixture::build_pattern_archive(200, 32 << 10);
  Workspace in_order;
  Workspace ahead;
  std::optional<SmallDisk> disks[2];
  for (int i = 0; i < 2; ++i) {
    Workspace& ws = i == 0 ? in_order : ahead;
    put_archive(ws.dir(), archive.bytes);
    if (HasFatalFailure()) return;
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
  EXPECT_TRUE(same_snapshot(snapshot(in_order.path("disk")), snapshot(ahead.path("disk"))))
      << "written ahead, against a run in order";
}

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
  const Scene& scene = many_small_streams();
  Workspace ws;
  put_archive(ws.dir(), scene.archive.bytes);
  const Snapshot before = snapshot(ws.dir());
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
  const ProcessResult ending = first.wait();
  EXPECT_TRUE(ending.signal == SIGTERM || ending.status == 1);
  EXPECT_EQ(expect_a_prefix(scene, before, ws.dir()), scene.model.files.size())
      << "the files of the second run did not stay";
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
  const Scene& scene = many_small_streams();
  Workspace ws;
  lay_out(scene, ws.dir());
  if (HasFatalFailure()) return;
  const Snapshot before = snapshot(ws.dir());
  Launch launch = launch_in(ws.dir());
  launch.command = {DSPLIFT_AHEAD};
  launch.input_closed = GetParam().input_closed;
  if (GetParam().output_closed) launch.listing = Listing::closed;
  const ProcessResult ending = run_to_end(launch);
  if (GetParam().output_closed) {
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(ending.err, listing_lost(EBADF));
  } else {
    EXPECT_EQ(ending.status, 0);
    EXPECT_EQ(ending.out, scene.model.out);
  }
  const std::size_t prefix = expect_a_prefix(scene, before, ws.dir());
  if (!GetParam().output_closed) {
    EXPECT_EQ(prefix, scene.model.files.size());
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
  const Scene& scene = many_small_streams();
  Workspace ws;
  fs::create_directory(ws.path("out"));
  ASSERT_TRUE(fixture::write_file(ws.path("out/music.sfx"), scene.archive.bytes));
  for (const std::size_t index : scene.earlier_outputs) {
    ASSERT_TRUE(fixture::write_file(ws.path("out/" + output_name("music", index)), earlier_file(index)));
  }
  const Snapshot before = snapshot(ws.path("out"));
  Launch launch = launch_in(ws.dir(), {"out/music.sfx"});
  launch.command = {DSPLIFT_AHEAD};
  ToolProcess tool_process{launch};
  wait_for_names(ws.path("out"), static_cast<std::ptrdiff_t>(before.size()) + 300);
  fs::rename(ws.path("out"), ws.path("moved"));
  ::kill(tool_process.pid(), SIGTERM);
  const ProcessResult ending = tool_process.wait();
  EXPECT_EQ(every_name(ws.dir()), std::vector<std::string>{"moved"});
  const std::size_t named = expect_a_prefix(scene, before, ws.path("moved"));
  if (ending.signal == 0) {
    // The run was over before the signal came.
    EXPECT_EQ(ending.status, 0) << ending.err;
    EXPECT_EQ(named, scene.model.files.size());
  } else {
    EXPECT_EQ(ending.signal, SIGTERM);
    EXPECT_GT(named, 0U);
  }
}

}  // namespace
}  // namespace dsplift::e2e

namespace dsplift::e2e {
namespace {

// The archive saved over while a run writes ahead (a tool saving it, a
// download still being written): the data sizes of the records up to
// stream 2000 flip between two values that both lie within the archive,
// and from stream 2000 on they change once. Each record is read once, so
// whichever value a stream was listed with is the one its file was cut to.
// The tool's listing goes into a pipe that no one reads until the change
// from stream 2000 on is made: once the pipe's 64 KiB and the tool's buffer
// are full (some 900 blocks) the run waits, its streams in flight and one
// window of the table beyond them read at most, so the change reaches the
// listing whatever the machine's load.
TEST(WriteAheadChangingArchiveTest, LeavesEveryFileAsItsListingSays) {
  constexpr std::uint32_t LONG = 1024;
  constexpr std::uint32_t SHORT = 512;
  constexpr std::uint32_t CHANGED_ONCE_FROM = 2000;
  static_assert(CHANGED_ONCE_FROM >=
                1000 + WriteAhead::MOST_STREAMS_IN_FLIGHT + ENTRY_TABLE_WINDOW_SIZE / ENTRY_RECORD_SIZE);
  const fixture::BuiltArchive& many = many_small_streams().archive;
  Workspace ws;
  put_archive(ws.dir(), many.bytes);
  const int archive = ::open(ws.path("music.sfx").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(archive, 0);
  const auto put_size = [archive, &many](std::uint32_t index, std::uint32_t value) {
    Bytes size(4);
    fixture::put_be32(size, 0, value);
    const auto at = static_cast<off_t>(entry_record_position(many.header, index) + 8);
    return ::pwrite(archive, size.data(), size.size(), at) == static_cast<ssize_t>(size.size());
  };
  Launch launch = launch_in(ws.dir());
  launch.command = {DSPLIFT_AHEAD};
  ToolProcess tool_process{launch};
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    for (std::uint32_t round = 0; !done.load(); ++round) {
      for (std::uint32_t i = 0; i < CHANGED_ONCE_FROM && !done.load(); ++i) {
        if (!put_size(i, round % 2 == 0 ? SHORT : LONG)) return;
      }
    }
  });
  bool changed = true;
  for (std::uint32_t i = CHANGED_ONCE_FROM; i < many.entries.size(); ++i) changed = put_size(i, SHORT) && changed;
  const ProcessResult ending = tool_process.wait();
  done.store(true);
  flipper.join();
  ::close(archive);
  ASSERT_EQ(ending.status, 0) << ending.err;

  // Each block: "DSP #i", then the data offset, then "\tData size:\t%08x".
  ASSERT_TRUE(changed);
  std::size_t checked = 0;
  std::size_t mismatched = 0;
  std::size_t listed_changed = 0;
  constexpr std::string_view SIZE_LINE = "\tData size:\t";
  for (std::size_t at = ending.out.find(SIZE_LINE); at != std::string::npos; at = ending.out.find(SIZE_LINE, at + 1)) {
    const auto size = std::stoul(ending.out.substr(at + SIZE_LINE.size(), 8), nullptr, 16);
    const std::string name = output_name("music", checked);
    if (fs::file_size(ws.path(name)) != DSP_HEADER_SIZE + size) ++mismatched;
    if (checked >= CHANGED_ONCE_FROM && size == SHORT) ++listed_changed;
    ++checked;
  }
  EXPECT_EQ(checked, many.entries.size());
  EXPECT_EQ(mismatched, 0U) << "of " << checked << " outputs, these differ from their listing";
  EXPECT_EQ(listed_changed, many.entries.size() - CHANGED_ONCE_FROM)
      << "the sizes changed once did not reach the listing";
}

}  // namespace
}  // namespace dsplift::e2e
