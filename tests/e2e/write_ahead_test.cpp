// The tool writing ahead with three workers, held against the tool in order,
// on large archives and on every way a run can fail part-way: the same text,
// the same status and the same directory afterwards, name for name and byte
// for byte.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include "testkit/expected_run.hpp"
#include "tests/e2e/expectations.hpp"
#include "tests/e2e/tool_process_posix.hpp"

namespace dsplift::e2e {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

// Everything in a directory: each file's bytes, each link's target, each
// directory, by relative name.
std::map<std::string, std::string> snapshot(const fs::path& directory) {
  std::map<std::string, std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(directory)) {
    const std::string name = fs::relative(item.path(), directory).string();
    if (item.is_symlink()) {
      found[name] = "link to " + fs::read_symlink(item.path()).string();
    } else if (item.is_directory()) {
      found[name] = "directory";
    } else {
      const Bytes bytes = fixture::read_file(item.path());
      found[name] = "file " + std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
  }
  return found;
}

::testing::AssertionResult same_directories(const fs::path& in_order, const fs::path& ahead) {
  const auto expected = snapshot(in_order);
  const auto found = snapshot(ahead);
  std::string problems;
  for (const auto& [name, what] : expected) {
    const auto it = found.find(name);
    if (it == found.end())
      problems += "\n  missing: " + name;
    else if (it->second != what)
      problems += "\n  differs: " + name;
  }
  for (const auto& [name, what] : found) {
    if (!expected.contains(name)) problems += "\n  unexpected: " + name;
  }
  if (problems.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "written ahead, the directory differs from a run in order:" << problems;
}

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

// One way a run goes: `prepare` lays out the archive and whatever else is
// in the directory before the run, and may name the argument.
struct Scene {
  const char* name;
  std::function<void(Workspace& ws, std::string& argument)> prepare;

  friend void PrintTo(const Scene& scene, std::ostream* os) { *os << scene.name; }
};

// Built at first use: every test of the suite runs in a process of its own.
const fixture::BuiltArchive& many() {
  static const fixture::BuiltArchive archive = fixture::build_pattern_archive(3000, 1024);
  return archive;
}
const fixture::BuiltArchive& big() {
  static const fixture::BuiltArchive archive = fixture::build_pattern_archive(4, std::size_t{3} << 20);
  return archive;
}

fixture::BuiltArchive with_data_past_the_end(const fixture::BuiltArchive& archive, std::size_t index) {
  auto entries = archive.entries;
  entries[index].data_offset = static_cast<std::uint32_t>(archive.bytes.size());
  return fixture::with_entries(archive, entries);
}

void put_archive(Workspace& ws, const Bytes& bytes) { ASSERT_TRUE(fixture::write_file(ws.path("music.sfx"), bytes)); }

const Scene SCENES[] = {
    {"ManySmallStreams", [](Workspace& ws, std::string&) { put_archive(ws, many().bytes); }},
    {"ManyWithDataPastTheEndInTheMiddle",
     [](Workspace& ws, std::string&) { put_archive(ws, with_data_past_the_end(many(), 1500).bytes); }},
    {"ManyWithTheTableCutShort",
     [](Workspace& ws, std::string&) {
       const auto archive = fixture::with_entry_table_at_end(many());
       put_archive(ws, cut(archive.bytes, entry_record_position(archive.header, 2000) + 5));
     }},
    {"ManyWithADirectoryAtAName",
     [](Workspace& ws, std::string&) {
       put_archive(ws, many().bytes);
       fs::create_directory(ws.path("music1200.dsp"));
     }},
    {"ManyWithNamesTooLongFromStream1000",
     [](Workspace& ws, std::string& argument) {
       // 248 + 3 digits + ".dsp" is the longest name a directory takes.
       argument = std::string(248, 'm') + ".sfx";
       ASSERT_TRUE(fixture::write_file(ws.path(argument), many().bytes));
     }},
    {"ManyWithEarlierOutputsBeforeAndAfterAFailure",
     [](Workspace& ws, std::string&) {
       put_archive(ws, with_data_past_the_end(many(), 1500).bytes);
       for (std::size_t i = 0; i < many().entries.size(); i += 7) {
         ASSERT_TRUE(fixture::write_file(ws.path(output_file_name("music", i)), fixture::pattern(10, 5)));
       }
     }},
    {"BigStreams", [](Workspace& ws, std::string&) { put_archive(ws, big().bytes); }},
    {"BigWithDataPastTheEndAtStream2",
     [](Workspace& ws, std::string&) { put_archive(ws, with_data_past_the_end(big(), 2).bytes); }},
};

class WriteAheadTest : public ::testing::TestWithParam<Scene> {};

TEST_P(WriteAheadTest, LeavesWhatARunInOrderLeaves) {
  Workspace in_order;
  Workspace ahead;
  std::string argument = "music.sfx";
  GetParam().prepare(in_order, argument);
  GetParam().prepare(ahead, argument);
  if (HasFatalFailure()) return;
  const ProcessResult expected = run_process({DSPLIFT_IN_ORDER, argument}, in_order.dir());
  const ProcessResult result = run_process({DSPLIFT_AHEAD, argument}, ahead.dir());
  EXPECT_EQ(result.out, expected.out);
  EXPECT_EQ(result.status, expected.status);
  EXPECT_TRUE(same_directories(in_order.dir(), ahead.dir()));
}

INSTANTIATE_TEST_SUITE_P(Scenes, WriteAheadTest, ::testing::ValuesIn(SCENES),
                         [](const auto& info) { return std::string{info.param.name}; });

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
