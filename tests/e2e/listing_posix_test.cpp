// A listing sent to a pipe its parent left non-blocking, as event loops
// leave theirs: a full pipe is a slow reader, which the run waits for, and
// only a reader that goes away loses the listing. Then each answer a write
// of the listing or its wait can get, played by the preloaded library: only
// a write that takes nothing and a wait that fails lose the listing.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testkit/expected_run.hpp"
#include "tests/e2e/expectations.hpp"
#include "tests/e2e/preloaded_library_posix.hpp"
#include "tests/e2e/scene.hpp"
#include "tests/e2e/tool_process_posix.hpp"

namespace dsplift::e2e {
namespace {

namespace fs = std::filesystem;
// A listing of some hundred kilobytes, many times what the pipe holds.
const Scene& scene() {
  static const Scene built = make_scene(3000, 64);
  return built;
}

TEST(NonBlockingListing, ReadSlowlyIsWaitedForToTheEnd) {
  const Workspace ws;
  lay_out(scene(), ws.dir());
  const Snapshot before = snapshot(ws.dir());
  Launch launch = launch_in(ws.dir());
  launch.listing = Listing::slow_non_blocking;
  const ProcessResult ending = run_to_end(launch);
  EXPECT_EQ(ending.signal, 0);
  EXPECT_EQ(ending.status, 0);
  EXPECT_EQ(ending.err, "");
  EXPECT_TRUE(ending.out == scene().model.out)
      << "the listing differs from the whole run's, " << ending.out.size() << " bytes of " << scene().model.out.size();
  EXPECT_EQ(expect_a_prefix(scene(), before, ws.dir()), scene().model.files.size());
}

// The reader goes away while the run waits on the full pipe: the run ends as
// it does for any reader that went away, by SIGPIPE at its default or, with
// SIGPIPE ignored, as a lost listing with status 1.
TEST(NonBlockingListing, WhoseReaderGoesIsLostAsAnyOther) {
  struct Case {
    const char* name;
    bool sigpipe_ignored;
  };
  for (const Case& c : {Case{"SIGPIPE at its default", false}, Case{"SIGPIPE ignored", true}}) {
    SCOPED_TRACE(c.name);
    const Workspace ws;
    lay_out(scene(), ws.dir());
    const Snapshot before = snapshot(ws.dir());
    Launch launch = launch_in(ws.dir());
    launch.listing = Listing::slow_non_blocking;
    if (c.sigpipe_ignored) launch.ignored_signals = {SIGPIPE};
    ToolProcess tool_process{launch};
    // Long enough for the run to fill the pipe and wait on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tool_process.stop_reading_listing();
    const ProcessResult ending = tool_process.wait();
    if (c.sigpipe_ignored) {
      EXPECT_EQ(ending.status, 1);
      EXPECT_EQ(ending.err, listing_lost(EPIPE));
    } else {
      EXPECT_EQ(ending.signal, SIGPIPE);
    }
    EXPECT_LT(expect_a_prefix(scene(), before, ws.dir()), scene().model.files.size());
  }
}

// The answers of the listing's writes and polls in turn, in the preloaded
// library's words (tests/stream_faults.cpp): "*" goes through, N takes at
// most N bytes, 0 takes none, -E fails with errno E. Every later call goes
// through. A lost listing keeps the texts printed whole before the loss, the
// banner and then one block a text, and the outputs named after them.
struct ChannelRow {
  const char* name;
  const char* writes;
  const char* polls;
  bool lost;
  std::size_t printed;  // texts out whole before a lost listing
  int error;            // the lost listing's reason; 0 where the write gave none
};

const ChannelRow CHANNEL_ROWS[] = {
    {"interrupted", "-4", "", false, 0, 0},
    {"a byte at a time", "1,1,1,1,2,3", "", false, 0, 0},
    {"full, then free", "-11", "", false, 0, 0},
    {"full, the wait interrupted", "-11", "-4", false, 0, 0},
    {"taking nothing", "0", "", true, 0, 0},
    {"taking nothing after a block", "*,*,0", "", true, 2, 0},
    {"interrupted, then taking nothing", "-4,0", "", true, 0, 0},
    {"full, then taking nothing", "-11,0", "", true, 0, 0},
    {"full, the wait failing", "-11", "-12", true, 0, ENOMEM},
};

TEST(ListingChannel, GoesOnUnlessAWriteTakesNothingOrTheWaitFails) {
  static const Scene scene = make_scene(4, 3000);
  for (const ChannelRow& row : CHANNEL_ROWS) {
    SCOPED_TRACE(row.name);
    const auto run = run_scene_preloaded(
        scene, {},
        {std::string{"DSPLIFT_LISTING_WRITES="} + row.writes, std::string{"DSPLIFT_LISTING_POLLS="} + row.polls});
    if (!run) GTEST_SKIP() << LIBRARY_NOT_LOADED;
    const ProcessResult& ending = run->ending;
    const std::size_t named = run->named;
    EXPECT_EQ(ending.signal, 0);
    if (!row.lost) {
      EXPECT_EQ(ending.status, 0);
      EXPECT_EQ(ending.err, "");
      EXPECT_EQ(ending.out, scene.model.out);
      EXPECT_EQ(named, scene.model.files.size());
      continue;
    }
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(ending.err, listing_lost(row.error));
    const std::size_t blocks = row.printed == 0 ? 0 : row.printed - 1;
    EXPECT_EQ(ending.out, row.printed == 0 ? "" : BANNER + listing_of(scene.archive, blocks));
    EXPECT_EQ(named, blocks);
  }
}

}  // namespace
}  // namespace dsplift::e2e
