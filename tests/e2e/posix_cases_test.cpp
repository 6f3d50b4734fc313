// How a run ends on POSIX systems, and where its outputs go: names that hold
// links or FIFOs, arguments whose directory part climbs out, signals in the
// middle of a stream, a listing that cannot be written, a file-size limit.
// Each case starts the tool as a process of its own, in a new session, so
// that a signal reaches only the tool.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "testkit/expected_run.hpp"
#include "tests/e2e/expectations.hpp"
#include "tests/e2e/preloaded_library_posix.hpp"
#include "tests/e2e/scene.hpp"
#include "tests/e2e/tool_process_posix.hpp"

namespace dsplift::e2e {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

// What already stands at an output name before the run: the run replaces it
// with its new file and leaves whatever it pointed to or shared as it was.
struct InPlace {
  const char* name;
  void (*make)(Workspace& ws, const fs::path& at);

  friend void PrintTo(const InPlace& c, std::ostream* os) { *os << c.name; }
};

const InPlace IN_PLACE[] = {
    {"SymlinkToAFileOutside",
     [](Workspace& ws, const fs::path& at) {
       ws.add_input("outside/.bashrc", fixture::pattern(50, 7));
       fs::create_symlink("outside/.bashrc", at);
     }},
    {"SymlinkToTheArchive", [](Workspace&, const fs::path& at) { fs::create_symlink("music.sfx", at); }},
    // Only a file's own write permission refuses its name; a link's target
    // is none of the run's business, even where there is none.
    {"DanglingSymlink", [](Workspace&, const fs::path& at) { fs::create_symlink("gone/music001.dsp", at); }},
    {"HardLinkToTheArchive", [](Workspace& ws, const fs::path& at) { fs::create_hard_link(ws.path("music.sfx"), at); }},
    {"HardLinkSharedWithABackup",
     [](Workspace& ws, const fs::path& at) {
       ws.add_input("backup/music001.dsp", fixture::pattern(70, 3));
       fs::create_hard_link(ws.path("backup/music001.dsp"), at);
     }},
    {"Fifo", [](Workspace&, const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
};

class InPlaceTest : public ::testing::TestWithParam<InPlace> {};

TEST_P(InPlaceTest, IsReplacedNeverWrittenThrough) {
  Workspace ws;
  ws.add_input("music.sfx", THREE.bytes);
  GetParam().make(ws, ws.path("music001.dsp"));
  expect_outputs(ws, "music", THREE, 3);
  const ProcessResult ending = run_to_end(launch_in(ws.dir()));
  EXPECT_EQ(ending.out, BANNER + listing_of(THREE, 3));
  EXPECT_EQ(ending.status, 0);
  EXPECT_TRUE(same_snapshot(ws.expected(), snapshot(ws.dir())));
}

INSTANTIATE_TEST_SUITE_P(Names, InPlaceTest, ::testing::ValuesIn(IN_PLACE),
                         [](const auto& info) { return std::string{info.param.name}; });

// A stream that fails leaves what an earlier run put at its name as it was:
// here stream 1's DSP header lies past the end of the archive, and its old
// output shares its inode with a backup.
TEST(EarlierOutputs, StayAsTheyWereWhenTheirStreamFails) {
  for (const std::uint32_t failing : {0U, 1U}) {
    SCOPED_TRACE("failing stream " + std::to_string(failing));
    Workspace ws;
    auto entries = THREE.entries;
    entries[failing].header_offset = static_cast<std::uint32_t>(THREE.bytes.size());
    const auto archive = fixture::with_entries(THREE, entries);
    ws.add_input("music.sfx", archive.bytes);
    for (std::size_t i = 0; i < 3; ++i) {
      if (i >= failing) ws.add_input(output_name("music", i), fixture::pattern(30 + i, 11));
    }
    if (failing == 1) {
      ws.add_folder("backup");
      fs::create_hard_link(ws.path("music001.dsp"), ws.path("backup/music001.dsp"));
      ws.add_input("backup/music001.dsp", fixture::pattern(31, 11));
    }
    expect_outputs(ws, "music", archive, failing);
    const ProcessResult ending = run_to_end(launch_in(ws.dir()));
    EXPECT_EQ(ending.out, BANNER + listing_of(archive, failing + 1) + "error reading music.sfx\n");
    EXPECT_EQ(ending.status, 1);
    EXPECT_TRUE(same_snapshot(ws.expected(), snapshot(ws.dir())));
  }
}

// A standard stream closed at start is opened again on /dev/null, so that
// no archive or output takes its number; where there is no /dev/null (a
// chroot without /dev, played by the preloaded library) the run refuses to
// start, and says so on standard error where it has one.
TEST(ClosedStandardStreams, WithoutDevNullRefuseTheRun) {
  Workspace ws;
  ws.add_input("music.sfx", THREE.bytes);
  const Workspace logs;
  Launch launch =
      preloaded_launch({}, ws.dir(), {"DSPLIFT_NO_DEV_NULL=1", "DSPLIFT_FAULT_LOG=" + logs.path("log").string()});
  launch.input_closed = true;
  const ProcessResult ending = run_to_end(launch);
  std::ifstream log(logs.path("log"));
  std::string loaded;
  if (!std::getline(log, loaded) || loaded != "loaded") GTEST_SKIP() << LIBRARY_NOT_LOADED;
  EXPECT_EQ(ending.out, "");
  EXPECT_EQ(ending.err, "dsplift: cannot set up the standard streams and signal handlers\n");
  EXPECT_EQ(ending.status, 1);
  EXPECT_TRUE(same_snapshot(ws.expected(), snapshot(ws.dir())));
}

// An earlier file that the user may not write is not the user's to replace:
// its stream is "error opening" and the file stays as it was. Root may write
// any file, so there the tool runs as a user without privileges, who owns
// the workspace.
TEST(EarlierOutputs, ThatTheUserMayNotWriteAreRefused) {
  Workspace ws;
  ws.add_input("music.sfx", THREE.bytes);
  ws.add_input("music001.dsp", fixture::pattern(40, 5));
  ASSERT_EQ(::chmod(ws.path("music001.dsp").c_str(), 0444), 0);
  if (::geteuid() == 0) {
    for (const char* name : {"", "music.sfx", "music001.dsp"}) {
      ASSERT_EQ(::chown(ws.path(name).c_str(), UNPRIVILEGED_USER, UNPRIVILEGED_USER), 0) << name;
    }
  }
  expect_outputs(ws, "music", THREE, 1);
  Launch launch = launch_in(ws.dir());
  launch.unprivileged = true;
  // Root's build may lie where no other user may go (a clone under /root):
  // the user then runs a copy of the tool from a folder of its own.
  const Workspace own_bin;
  if (::geteuid() == 0 && tool().command.size() == 1) {
    const fs::path copy = own_bin.path("dsplift");
    fs::copy_file(tool().command.front(), copy);
    ASSERT_EQ(::chown(own_bin.dir().c_str(), UNPRIVILEGED_USER, UNPRIVILEGED_USER), 0);
    launch.command = {copy.string()};
  }
  const ProcessResult ending = run_to_end(launch);
  if (ending.out == BANNER + "error opening music.sfx\n") {
    GTEST_SKIP() << "a user without privileges cannot reach the workspace here";
  }
  // 127: the launcher not found; 126: found, but the tool it starts is not
  // (valgrind told the build lies out of reach).
  if ((ending.status == 127 || ending.status == 126) && ending.out.empty()) {
    GTEST_SKIP() << "a user without privileges cannot start the tool here (it or its launcher lies out of reach)";
  }
  EXPECT_EQ(ending.out, BANNER + listing_of(THREE, 2) + "error opening music001.dsp\n");
  EXPECT_EQ(ending.err, explained("music001.dsp", std::strerror(EACCES)));
  EXPECT_EQ(ending.status, 1);
  EXPECT_TRUE(same_snapshot(ws.expected(), snapshot(ws.dir())));
}

// What a system may lack, played by the preloaded library: a filesystem
// that keeps no attributes, where nothing says the folder keeps its names;
// one without unnamed files, where the run goes in order through temporary
// names; no /proc (a chroot, a container), where an unnamed file is linked
// by itself, as Linux lets its opener do since 6.10, or the folder goes in
// order through temporary names before that. Whatever is missing, every
// output is named, earlier files replaced, as anywhere.
TEST(SystemsWithoutAFeature, NameEveryOutputAsAnywhere) {
  static const Scene scene = make_scene(4, 3000, every_index(4));
  const std::vector<std::vector<std::string>> lacks = {{"DSPLIFT_NO_ATTRIBUTES=1"},
                                                       {"DSPLIFT_NO_UNNAMED_FILES=1"},
                                                       {"DSPLIFT_NO_PROC=1"},
                                                       {"DSPLIFT_NO_UNNAMED_FILES=1", "DSPLIFT_NO_PROC=1"}};
  for (const std::vector<std::string>& settings : lacks) {
    SCOPED_TRACE(settings.back() + (settings.size() > 1 ? " and more" : ""));
    const auto run = run_scene_preloaded(scene, {}, settings);
    if (!run) GTEST_SKIP() << LIBRARY_NOT_LOADED;
    EXPECT_EQ(run->ending.status, 0) << run->ending.err;
    EXPECT_EQ(run->ending.out, scene.model.out);
    EXPECT_EQ(run->named, scene.model.files.size());
  }
}

// After a backslash, a directory part written with forward slashes does not
// move the outputs: they land in the directory the tool runs in.
TEST(ArgumentsWithABackslash, WriteOnlyIntoTheCurrentDirectory) {
  {
    SCOPED_TRACE("a root after the backslash");
    Workspace ws;
    // x\/ABSOLUTE/in/evil.sfx reaches the archive at ABSOLUTE/in/evil.sfx
    // through a directory named "x\"; taken literally, the part after the
    // backslash would put the outputs beside it.
    const fs::path inside = ws.dir() / "x\\" / ws.dir().relative_path() / "in";
    fs::create_directories(inside);
    ASSERT_TRUE(fixture::write_file(inside / "evil.sfx", THREE.bytes));
    fs::create_directory(ws.dir() / "in");
    ASSERT_TRUE(fixture::write_file(ws.dir() / "in" / "evil.sfx", THREE.bytes));
    Snapshot expected = snapshot(ws.dir());
    for (std::size_t i = 0; i < 3; ++i) expected[output_name("evil", i)] = file_entry(modelled_output(THREE, i));
    const ProcessResult ending =
        run_to_end(launch_in(ws.dir(), {"x\\/" + ws.dir().relative_path().string() + "/in/evil.sfx"}));
    EXPECT_EQ(ending.status, 0);
    EXPECT_TRUE(same_snapshot(expected, snapshot(ws.dir())));
  }
  {
    SCOPED_TRACE(".. after the backslash");
    Workspace ws;
    // x\../../m.sfx is a/b/m.sfx through a directory named "x\..", and
    // taken literally would put the outputs two levels up.
    fs::create_directories(ws.dir() / "a" / "b" / "x\\..");
    ASSERT_TRUE(fixture::write_file(ws.dir() / "a" / "b" / "m.sfx", THREE.bytes));
    Snapshot expected = snapshot(ws.dir());
    for (std::size_t i = 0; i < 3; ++i) expected["a/b/" + output_name("m", i)] = file_entry(modelled_output(THREE, i));
    const ProcessResult ending = run_to_end(launch_in(ws.dir() / "a" / "b", {"x\\../../m.sfx"}));
    EXPECT_EQ(ending.status, 0);
    EXPECT_TRUE(same_snapshot(expected, snapshot(ws.dir())));
  }
}

// A colon is a character like any other here: the base name after a
// backslash keeps it, where Windows would take it for a drive's or a
// stream's and cut the name there.
TEST(ArgumentsWithAColon, KeepItInTheBaseName) {
  struct Case {
    const char* argument;  // the archive's own name in the directory
    const char* base;
  };
  for (const Case& c : {Case{"sub\\C:music.sfx", "C:music"}, Case{"x\\music.sfx:stream.sfx", "music.sfx:stream"}}) {
    SCOPED_TRACE(c.argument);
    Workspace ws;
    ASSERT_TRUE(fixture::write_file(ws.path(c.argument), THREE.bytes));
    Snapshot expected = snapshot(ws.dir());
    for (std::size_t i = 0; i < 3; ++i) expected[output_name(c.base, i)] = file_entry(modelled_output(THREE, i));
    const ProcessResult ending = run_to_end(launch_in(ws.dir(), {c.argument}));
    EXPECT_EQ(ending.status, 0) << ending.err;
    EXPECT_TRUE(same_snapshot(expected, snapshot(ws.dir())));
  }
}

// A listing that cannot be written fails the run, and says so where it can.
TEST(LostListing, IsNeverStatusZero) {
  struct Case {
    const char* name;
    Listing listing;
    std::vector<int> ignored;
    int signal;  // the signal that ends the run, or 0 for status 1
    int error;   // the reason standard error then gives
  };
  const Case cases[] = {
      {"full device", Listing::full_device, {}, 0, ENOSPC},
      {"reader gone, SIGPIPE ignored", Listing::reader_gone, {SIGPIPE}, 0, EPIPE},
      {"reader gone, SIGPIPE at its default", Listing::reader_gone, {}, SIGPIPE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    ws.add_input("music.sfx", THREE.bytes);
    Launch launch = launch_in(ws.dir());
    launch.listing = c.listing;
    launch.ignored_signals = c.ignored;
    const ProcessResult ending = run_to_end(launch);
    if (c.signal != 0) {
      EXPECT_EQ(ending.signal, c.signal);
    } else {
      EXPECT_EQ(ending.status, 1);
      EXPECT_EQ(ending.err, listing_lost(c.error));
    }
    // Whatever was written is complete.
    for (const auto& [name, entry] : snapshot(ws.dir())) {
      if (name == "music.sfx") continue;
      const std::size_t index = static_cast<std::size_t>(std::stoi(name.substr(5, 3)));
      EXPECT_EQ(entry, file_entry(modelled_output(THREE, index))) << name;
    }
  }
}

// What cannot be read at positions is no archive: a pipe, whether the tool
// is given it by name or as its standard input, is refused at once, and
// opening one never waits for a writer.
TEST(ArchivesThatCannotBeReadAtPositions, AreAnErrorReadingTheArchive) {
  const std::string archive_text(reinterpret_cast<const char*>(THREE.bytes.data()), THREE.bytes.size());
  struct Case {
    const char* name;
    std::string argument;
    bool fifo;        // the argument is a FIFO in the directory, with no writer
    bool archive_in;  // standard input is a pipe holding the archive
  };
  const Case cases[] = {
      {"a FIFO nobody writes to", "music.sfx", true, false},
      {"standard input, a pipe holding the archive", "/dev/stdin", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(ws.path(c.argument).c_str(), 0644), 0);
    }
    Launch launch = launch_in(ws.dir(), {c.argument});
    if (c.archive_in) launch.input = archive_text;
    const ProcessResult ending = run_to_end(launch);
    // /dev/stdin is a link into /proc, which some places hide.
    if (c.archive_in && ending.out == BANNER + "error opening /dev/stdin\n") continue;
    EXPECT_EQ(ending.out, BANNER + "error reading " + c.argument + "\n");
    EXPECT_EQ(ending.err, explained(c.argument, "not a file on a disk (a pipe, a FIFO, a terminal or a device)"));
    EXPECT_EQ(ending.status, 1);
    const Snapshot fifo_alone{{c.argument, Entry{fs::file_type::fifo, {}}}};
    EXPECT_TRUE(same_snapshot(c.fifo ? fifo_alone : Snapshot{}, snapshot(ws.dir())));
  }
}

// A disk's inode gives its size as 0: a cut archive on a block device (a
// loop device over 1,024 bytes) is told where the device ends, and the run
// prints, returns and leaves what it does for a file of the same bytes.
TEST(BlockDevice, IsAsLongAsTheDevice) {
  constexpr std::size_t DEVICE_SIZE = 1024;  // whole 512-byte sectors, as a loop device takes them
  ASSERT_GT(THREE.bytes.size(), DEVICE_SIZE);
  const Bytes bytes = cut(THREE.bytes, DEVICE_SIZE);
  Workspace ws;
  ws.add_input("image", bytes);
  const ProcessResult attached =
      run_process({"losetup", "--find", "--show", "--read-only", ws.path("image").string()}, ws.dir());
  if (attached.status != 0 || !attached.out.ends_with("\n")) {
    GTEST_SKIP() << "no loop device can be attached here (it takes root): " << attached.err;
  }
  const std::string device = attached.out.substr(0, attached.out.size() - 1);
  const std::unique_ptr<const std::string, void (*)(const std::string*)> detach{
      &device, [](const std::string* name) {
        // Run from the root: a process told no folder cannot start.
        static_cast<void>(run_process({"losetup", "--detach", *name}, fs::path{"/"}));
      }};
  fs::create_symlink(device, ws.path("music.sfx"));
  Snapshot expected = ws.expected();
  const fixture::ExpectedRun model = fixture::expected_run(bytes, "music.sfx", "music");
  for (const auto& file : model.files) expected[file.name] = file_entry(file.bytes);
  ASSERT_NE(model.err.find("ends at offset 0x400"), std::string::npos) << model.err;

  const ProcessResult ending = run_tool(ws, {"music.sfx"});
  EXPECT_EQ(ending.out, model.out);
  EXPECT_EQ(ending.err, model.err);
  EXPECT_EQ(ending.status, model.status);
  // The link goes first: the snapshot would follow it to the device.
  ASSERT_TRUE(fs::is_symlink(ws.path("music.sfx")));
  fs::remove(ws.path("music.sfx"));
  EXPECT_TRUE(same_snapshot(expected, snapshot(ws.dir())));
}

// A read of the archive or a write of an output that was interrupted, or
// that took only a few bytes, is read or written on, as the preloaded
// library plays it: only the end of the file or a failure stops a read, and
// only a failure or a write that takes nothing stops a write.
TEST(ArchiveReadsAndOutputWrites, InterruptedOrShortGoOn) {
  static const Scene scene = make_scene(4, 3000);
  for (const char* script : {"DSPLIFT_ARCHIVE_READS=-4", "DSPLIFT_ARCHIVE_READS=1,3,-4,7,-4,100",
                             "DSPLIFT_OUTPUT_WRITES=-4", "DSPLIFT_OUTPUT_WRITES=1,1,3,-4,7,-4,100"}) {
    SCOPED_TRACE(script);
    const auto run = run_scene_preloaded(scene, {}, {script});
    if (!run) GTEST_SKIP() << LIBRARY_NOT_LOADED;
    EXPECT_EQ(run->ending.status, 0) << run->ending.err;
    EXPECT_EQ(run->ending.out, scene.model.out);
    EXPECT_EQ(run->named, scene.model.files.size());
  }
}

// A write of an output that takes nothing is a full device: the stream is
// written once more from its start, after the freed space is settled, and a
// second such write fails it as a full disk does, even right after a write
// that was interrupted. Only a run in order meets the writes in the order
// played.
TEST(OutputWrites, ThatTakeNothingAreAFullDisk) {
  struct Case {
    const char* writes;  // DSPLIFT_OUTPUT_WRITES
    bool complete;       // the second try completes the stream; else it fails
  };
  static const Scene scene = make_scene(THREE);
  for (const Case& c : {Case{"5,0", true}, Case{"-4,0,0", false}}) {
    for (const char* tool : {DSPLIFT_IN_ORDER, DSPLIFT_TEMPORARY_NAMES}) {
      SCOPED_TRACE(std::string{c.writes} + ", " + tool);
      const auto run = run_scene_preloaded(scene, {tool}, {std::string{"DSPLIFT_OUTPUT_WRITES="} + c.writes});
      if (!run) GTEST_SKIP() << LIBRARY_NOT_LOADED;
      const ProcessResult& ending = run->ending;
      const std::size_t named = run->named;
      if (c.complete) {
        EXPECT_EQ(ending.out, scene.model.out);
        EXPECT_EQ(ending.status, 0) << ending.err;
        EXPECT_EQ(named, 3U);
        continue;
      }
      EXPECT_EQ(ending.out, BANNER + listing_of(THREE, 1) + "error writing music000.dsp\n");
      EXPECT_EQ(ending.err, explained("music000.dsp", std::strerror(ENOSPC)));
      EXPECT_EQ(ending.status, 1);
      EXPECT_EQ(named, 0U);
    }
  }
}

// A file whose kind the system cannot tell, its second fstat made to fail
// (the first is the open's): the run says why in the system's own words.
TEST(ArchivesThatCannotBeReadAtPositions, SayWhyWhereTheSystemCannotTell) {
  Workspace ws;
  ws.add_input("music.sfx", THREE.bytes);
  Launch launch = launch_in(ws.dir());
  // Leak checking stops the world with ptrace, which a traced program cannot.
  launch.command = {"strace",
                    "-f",
                    "-qq",
                    "-E",
                    "ASAN_OPTIONS=detect_leaks=0",
                    "-o",
                    "/dev/null",
                    "-P",
                    ws.path("music.sfx").string(),
                    "-e",
                    "trace=%fstat",
                    "-e",
                    "inject=%fstat:error=EIO:when=2"};
  launch.command.insert(launch.command.end(), tool().command.begin(), tool().command.end());
  const ProcessResult ending = run_to_end(launch);
  if (ending.status == 127 || !ending.out.starts_with(BANNER)) GTEST_SKIP() << "no strace to run here";
  EXPECT_EQ(ending.out, BANNER + "error reading music.sfx\n");
  EXPECT_EQ(ending.err, explained("music.sfx", std::strerror(EIO)));
  EXPECT_EQ(ending.status, 1);
}

TEST(FileSizeLimit, FailsTheStreamThatPassesIt) {
  Workspace ws;
  const auto three = fixture::build_pattern_archive(3, 100 << 10);
  auto entries = three.entries;
  entries[0].data_size = 1000;
  const auto archive = fixture::with_entries(three, entries);
  ws.add_input("music.sfx", archive.bytes);
  expect_outputs(ws, "music", archive, 1);
  Launch launch = launch_in(ws.dir());
  launch.file_size_limit = rlim_t{64} << 10;
  const ProcessResult ending = run_to_end(launch);
  EXPECT_EQ(ending.out, BANNER + listing_of(archive, 2) + "error writing music001.dsp\n");
  EXPECT_EQ(ending.status, 1);
  EXPECT_TRUE(same_snapshot(ws.expected(), snapshot(ws.dir())));
}

// A name the system will not let the run take (an append-only file, a file
// mounted over the name, any existing name in an append-only folder) is
// refused as a name, not as bytes that failed: "error opening", the file
// there stays as it was, and nothing of the run is left beside it.
struct Untakable {
  const char* name;
  // Makes the obstacle at `at`; false where this system or sandbox cannot.
  bool (*make)(const fs::path& at);
  void (*undo)(const fs::path& at);
  int error;  // what the system says of the name
  // Where outputs are named through temporary names, no name at all can be
  // given there, so the first stream is refused.
  bool refuses_temporary_names = false;

  friend void PrintTo(const Untakable& c, std::ostream* os) { *os << c.name; }
};

bool run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

const Untakable UNTAKABLE[] = {
    {"AppendOnly", [](const fs::path& at) { return run_quietly("chattr +a '" + at.string() + "'"); },
     [](const fs::path& at) { static_cast<void>(run_quietly("chattr -a '" + at.string() + "'")); }, EPERM},
    {"MountedOver",
     [](const fs::path& at) {
       const fs::path source = at.string() + ".source";
       return fixture::write_file(source, fixture::pattern(30, 9)) &&
              ::mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
     },
     [](const fs::path& at) { static_cast<void>(::umount(at.c_str())); }, EBUSY},
    // Names can be made there but neither removed nor replaced: a temporary
    // name made for the replacement could never be taken away again.
    {"AppendOnlyFolder",
     [](const fs::path& at) { return run_quietly("chattr +a '" + at.parent_path().string() + "'"); },
     [](const fs::path& at) { static_cast<void>(run_quietly("chattr -a '" + at.parent_path().string() + "'")); }, EPERM,
     true},
};

class UntakableNameTest : public ::testing::TestWithParam<Untakable> {};

TEST_P(UntakableNameTest, IsAnErrorOpeningAndStaysAsItWas) {
  Workspace ws;
  ws.add_input("music.sfx", THREE.bytes);
  const fs::path at = ws.path("music001.dsp");
  ASSERT_TRUE(fixture::write_file(at, fixture::pattern(30, 9)));
  if (!GetParam().make(at)) {
    GetParam().undo(at);
    GTEST_SKIP() << "this filesystem or sandbox cannot make it";
  }
  const Scene scene = make_scene(THREE);
  const Snapshot before = snapshot(ws.dir());
  const ProcessResult ending = run_to_end(launch_in(ws.dir()));
  // The file at the name as it was, the outputs before it, and nothing else:
  // no temporary name either.
  const PrefixVerdict verdict = judge_prefix(scene, before, snapshot(ws.dir()));
  GetParam().undo(at);
  EXPECT_EQ(verdict.problems, "") << "the prefix rule, with " << verdict.complete << " outputs complete";
  const bool refused_at_once = GetParam().refuses_temporary_names && tool().temporary_names;
  const std::string refused = refused_at_once ? "music000.dsp" : "music001.dsp";
  EXPECT_EQ(ending.out, BANNER + listing_of(THREE, refused_at_once ? 1 : 2) + "error opening " + refused + "\n");
  EXPECT_EQ(ending.err, explained(refused, std::strerror(GetParam().error)));
  EXPECT_EQ(ending.status, 1);
  EXPECT_EQ(verdict.complete, refused_at_once ? 0U : 1U);
}

INSTANTIATE_TEST_SUITE_P(Names, UntakableNameTest, ::testing::ValuesIn(UNTAKABLE),
                         [](const auto& info) { return std::string{info.param.name}; });

// A folder the outputs cannot go into, made where this system lets the
// tests mount: each failure says on standard output where the run stopped,
// and on standard error which file and the system's words for why.
struct FolderFailure {
  const char* name;
  // Mounts the obstacle on `folder`; false where this sandbox cannot.
  bool (*make)(const fs::path& folder);
  std::size_t complete;  // outputs written before the failure
  const char* message;   // the failure's line, before the output's name
  int error;             // what the system says of it

  friend void PrintTo(const FolderFailure& c, std::ostream* os) { *os << c.name; }
};

const FolderFailure FOLDER_FAILURES[] = {
    {"ReadOnlyFolder",
     [](const fs::path& folder) {
       return ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
              ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
     },
     0, "error opening ", EROFS},
    // Room for two of the three outputs, a page each.
    {"FullDisk",
     [](const fs::path& folder) {
       return ::mount("none", folder.c_str(), "tmpfs", 0, "size=8k,nr_inodes=16") == 0 &&
              ::symlink("../music.sfx", (folder / "music.sfx").c_str()) == 0;
     },
     2, "error writing ", ENOSPC},
};

class FolderFailureTest : public ::testing::TestWithParam<FolderFailure> {};

TEST_P(FolderFailureTest, SaysWhichFileAndWhy) {
  Workspace ws;
  ws.add_input("music.sfx", THREE.bytes);
  const fs::path folder = ws.path("out");
  fs::create_directory(folder);
  // Made before any mount, so that the argument leads into the folder.
  fs::create_symlink("../music.sfx", folder / "music.sfx");
  if (!GetParam().make(folder)) {
    static_cast<void>(::umount2(folder.c_str(), MNT_DETACH));
    GTEST_SKIP() << "this sandbox cannot mount here";
  }
  const Scene scene = make_scene(THREE);
  const Snapshot before = snapshot(folder);
  const ProcessResult ending = run_to_end(launch_in(ws.dir(), {"out/music.sfx"}));
  const PrefixVerdict verdict = judge_prefix(scene, before, snapshot(folder));
  static_cast<void>(::umount2(folder.c_str(), MNT_DETACH));

  const std::string failed = "out/" + output_name("music", GetParam().complete);
  EXPECT_EQ(ending.out, BANNER + listing_of(THREE, GetParam().complete + 1) + GetParam().message + failed + "\n");
  EXPECT_EQ(ending.err, explained(failed, std::strerror(GetParam().error)));
  EXPECT_EQ(ending.status, 1);
  // Only the outputs before the failure beside the archive's link.
  EXPECT_EQ(verdict.problems, "") << "the prefix rule, with " << verdict.complete << " outputs complete";
  EXPECT_EQ(verdict.complete, GetParam().complete);
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderFailureTest, ::testing::ValuesIn(FOLDER_FAILURES),
                         [](const auto& info) { return std::string{info.param.name}; });

// An output name as long as a folder takes (230 bytes of base name, 237 with
// the index and ".dsp"): the run makes it, and a second run replaces it,
// since its temporary names are short whatever the output's name.
TEST(LongNames, AreMadeAndReplacedByASecondRun) {
  Workspace ws;
  const std::string base(230, 'm');
  ws.add_input(base + ".sfx", THREE.bytes);
  expect_outputs(ws, base, THREE, 3);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first run" : "second run");
    const ProcessResult ending = run_to_end(launch_in(ws.dir(), {base + ".sfx"}));
    EXPECT_EQ(ending.out, BANNER + listing_of(THREE, 3));
    EXPECT_EQ(ending.status, 0);
    EXPECT_TRUE(same_snapshot(ws.expected(), snapshot(ws.dir())));
  }
}

// Too little memory, under every limit on the address space (ulimit -v)
// from where the program cannot even be loaded to where three workers and
// their buffers fit: never the end of the process by a signal; either the
// complete run, or status 1 with the one line that says why, a listing that
// stops at a stream, and a prefix of complete outputs before it, every
// later name as it was and no other file left. And a run that writes
// ahead ends where a run in order ends: what the workers took (their stacks,
// which the C library keeps mapped once they are gone, their arenas, their
// buffers) must not leave it without the memory a run in order has, so both
// print, say and leave the same under every limit. The builds run
// themselves, once; the limits of each archive are dealt out to slices, each
// a case, which run side by side.
struct MemoryScene {
  const char* name;
  std::size_t streams;
  std::size_t sample_size;
  std::vector<std::size_t> earlier_outputs;
};
// Three small streams over an earlier file, small streams through the read
// windows, streams larger than the copy buffer, and one stream a worker.
const MemoryScene MEMORY_SCENES[] = {
    {"ThreeOverAnEarlierFile", 3, 200, {1}},
    {"SmallStreams", 64, 4096, {}},
    {"LargeStreams", 4, 1 << 20, {}},
    {"OneStreamAWorker", 3, 4096, {}},
};
constexpr int MEMORY_SLICES = 4;
// In KiB: the program cannot load below about 2.9 MiB and runs out of
// memory up to about 3.3 MiB; each worker's stack is 8 MiB, and a run that
// fails in the middle of writing ahead falls within about 100 KiB above each
// multiple of it, so the steps are finer than that.
constexpr rlim_t LEAST_LIMIT = 2048;
constexpr rlim_t MOST_LIMIT = 40960;
constexpr rlim_t LIMIT_STEP = 40;

struct MemorySlice {
  const MemoryScene* scene;
  int slice;
  friend void PrintTo(const MemorySlice& c, std::ostream* os) { *os << c.scene->name << " " << c.slice; }
};

std::vector<MemorySlice> memory_slices() {
  std::vector<MemorySlice> slices;
  for (const MemoryScene& scene : MEMORY_SCENES) {
    for (int slice = 0; slice < MEMORY_SLICES; ++slice) slices.push_back({&scene, slice});
  }
  return slices;
}

// One build's run under a limit: how it ended, with the build's own path
// made the same in what it said, and what it left.
struct LimitedRun {
  ProcessResult ending;
  Snapshot after;
};

LimitedRun run_limited(const char* build, const Scene& scene, const fs::path& archive, rlim_t limit_kib,
                       Snapshot& before) {
  const Workspace ws;
  fs::create_symlink(archive, ws.path("music.sfx"));
  for (const std::size_t index : scene.earlier_outputs) {
    EXPECT_TRUE(fixture::write_file(ws.path(output_name("music", index)), earlier_file(index)));
  }
  before = snapshot(ws.dir());
  Launch launch = launch_in(ws.dir());
  launch.command = {build};
  launch.memory_limit = limit_kib << 10;
  LimitedRun run{run_to_end(launch), {}};
  for (std::size_t at = run.ending.err.find(build); at != std::string::npos; at = run.ending.err.find(build)) {
    run.ending.err.replace(at, std::string_view{build}.size(), "TOOL");
  }
  run.after = snapshot(ws.dir());
  return run;
}

// Whether the run got as far as the tool (127: the loader could not map the
// program), and then held it to a clean ending.
bool expect_a_clean_ending(const Scene& scene, const Snapshot& before, const LimitedRun& run) {
  const ProcessResult& ending = run.ending;
  EXPECT_EQ(ending.signal, 0);
  if (ending.status == 127) return false;
  const PrefixVerdict verdict = judge_prefix(scene, before, run.after);
  EXPECT_EQ(verdict.problems, "") << "the prefix rule, with " << verdict.complete << " outputs complete";
  if (ending.status == 0) {
    EXPECT_EQ(ending.out, scene.model.out);
    EXPECT_EQ(ending.err, "");
    EXPECT_EQ(verdict.complete, scene.model.files.size());
    return true;
  }
  EXPECT_EQ(ending.status, 1);
  EXPECT_EQ(ending.err, "dsplift: out of memory\n");
  // The stream whose block was listed last may or may not have been named.
  const std::size_t blocks = complete_blocks(scene, ending.out);
  EXPECT_GE(blocks, verdict.complete) << "outputs named without their listing block";
  EXPECT_LE(blocks, verdict.complete + 1) << "listing blocks of streams not yet in hand";
  return true;
}

class MemorySweepTest : public ::testing::TestWithParam<MemorySlice> {};

TEST_P(MemorySweepTest, EndsCleanlyAndAsInOrderUnderEveryLimit) {
  const MemoryScene& described = *GetParam().scene;
  const Scene scene = make_scene(described.streams, described.sample_size, described.earlier_outputs);
  const Workspace archives;
  const fs::path archive = archives.path("music.sfx");
  ASSERT_TRUE(fixture::write_file(archive, scene.archive.bytes));
  {
    const Workspace ws;
    fs::create_symlink(archive, ws.path("music.sfx"));
    Launch launch = launch_in(ws.dir());
    launch.command = {DSPLIFT_IN_ORDER};
    launch.memory_limit = rlim_t{64} << 20;
    if (run_to_end(launch).status != 0) GTEST_SKIP() << "this build cannot run under a limit on its memory";
  }
  int completed_in_order = 0;
  for (rlim_t limit = LEAST_LIMIT + GetParam().slice * LIMIT_STEP; limit <= MOST_LIMIT;
       limit += MEMORY_SLICES * LIMIT_STEP) {
    SCOPED_TRACE(std::to_string(limit) + " KiB");
    Snapshot before;
    const LimitedRun in_order = run_limited(DSPLIFT_IN_ORDER, scene, archive, limit, before);
    const LimitedRun ahead = run_limited(DSPLIFT_AHEAD, scene, archive, limit, before);
    const LimitedRun renamed = run_limited(DSPLIFT_TEMPORARY_NAMES, scene, archive, limit, before);
    if (expect_a_clean_ending(scene, before, in_order) && in_order.ending.status == 0) ++completed_in_order;
    expect_a_clean_ending(scene, before, ahead);
    expect_a_clean_ending(scene, before, renamed);
    EXPECT_EQ(ahead.ending.status, in_order.ending.status);
    EXPECT_EQ(ahead.ending.out, in_order.ending.out);
    EXPECT_EQ(ahead.ending.err, in_order.ending.err);
    EXPECT_EQ(differences(in_order.after, ahead.after), "") << "written ahead, other files than in order";
    if (HasFailure()) return;
  }
  // A sweep in which nothing ran to the end checked nothing of the run.
  EXPECT_GT(completed_in_order, 0) << "no limit let the run complete";
}

INSTANTIATE_TEST_SUITE_P(Limits, MemorySweepTest, ::testing::ValuesIn(memory_slices()), [](const auto& info) {
  return std::string{info.param.scene->name} + "_" + std::to_string(info.param.slice);
});

}  // namespace
}  // namespace dsplift::e2e
