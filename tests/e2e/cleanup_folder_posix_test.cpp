// A run ended by a signal while an output is under its temporary name
// removes that name from the outputs' folder, wherever the current
// directory is: the handler removes names relative to the folder the run
// registered, not to the directory the tool was started in.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "platform/temporary_name.hpp"
#include "tests/e2e/tool_process_posix.hpp"
#include "tests/e2e/workspace.hpp"

namespace dsplift::e2e {
namespace {

namespace fs = std::filesystem;

TEST(CleanupFolder, ASignalRemovesTheTemporaryNameInTheOutputsFolder) {
  Workspace ws;
  ws.add_folder("rips");
  // Two large streams: the first is long enough under its temporary name to
  // be caught there.
  ws.add_input("rips/music.sfx", fixture::build_pattern_archive(2, std::size_t{32} << 20).bytes);
  Launch launch = launch_in(ws.dir(), {"rips/music.sfx"});
  launch.command = {DSPLIFT_TEMPORARY_NAMES};
  ToolProcess tool{launch};
  if (!tool.caught_writing_unpublished_file(ws.path("rips"), 1)) GTEST_SKIP() << "the run ended before it was caught";
  ASSERT_EQ(::kill(tool.pid(), SIGTERM), 0);
  const ProcessResult ending = tool.wait();
  EXPECT_EQ(ending.signal, SIGTERM);
  for (const auto& entry : fs::directory_iterator(ws.path("rips"))) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(platform::TEMPORARY_NAME_PREFIX))
        << entry.path().filename();
  }
}

}  // namespace
}  // namespace dsplift::e2e
