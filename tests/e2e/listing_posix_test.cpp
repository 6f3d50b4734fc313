// A listing sent to a pipe its parent left non-blocking, as event loops
// leave theirs: a full pipe is a slow reader, which the run waits for, and
// only a reader that goes away loses the listing.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testkit/expected_run.hpp"
#include "tests/e2e/expectations.hpp"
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

}  // namespace
}  // namespace dsplift::e2e
