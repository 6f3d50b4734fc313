// What only POSIX sets up for the write-ahead cases: a disk that fills up
// part-way, and signals in the middle of a run that writes ahead.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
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

// The archive of many small streams the signal case runs on.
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

// A signal in the middle of a run that writes ahead: the names published
// ahead are taken back, so what stays is what a run in order leaves when it
// is stopped at some stream: the outputs of every stream before it, each
// complete, and nothing else.
TEST(WriteAheadSignalTest, LeavesTheOutputsOfTheStreamsBeforeSomeStream) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(std::string{"signal "} + ::strsignal(signal_number));
    Workspace ws;
    put_archive(ws, many().bytes);
    Launch launch = launch_in(ws.dir());
    launch.command = {DSPLIFT_AHEAD};
    ToolProcess tool_process{launch};
    // Once some hundreds of outputs stand, the workers are well ahead.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const auto names = std::distance(fs::directory_iterator(ws.dir()), fs::directory_iterator{});
      if (names > 300 || std::chrono::steady_clock::now() > give_up) break;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ::kill(tool_process.pid(), signal_number);
    const Ending ending = tool_process.wait();
    if (ending.signal == 0) GTEST_SKIP() << "the run ended before the signal";
    EXPECT_EQ(ending.signal, signal_number);

    static const fixture::ExpectedRun model = fixture::expected_run(many().bytes, "music.sfx", "music");
    std::size_t outputs = 0;
    while (outputs < model.files.size() && fs::exists(fs::symlink_status(ws.path(model.files[outputs].name)))) {
      const Bytes found = fixture::read_file(ws.path(model.files[outputs].name));
      const auto& expected = model.files[outputs].bytes;
      EXPECT_TRUE(std::equal(found.begin(), found.end(), expected.begin(), expected.end(),
                             [](std::byte a, std::uint8_t b) { return std::to_integer<std::uint8_t>(a) == b; }))
          << model.files[outputs].name << " is not complete";
      ++outputs;
    }
    EXPECT_EQ(snapshot(ws.dir()).size(), outputs + 1) << "more than the outputs of streams 0 to " << outputs;
  }
}

}  // namespace
}  // namespace dsplift::e2e
