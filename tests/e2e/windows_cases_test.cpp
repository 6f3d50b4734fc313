// Archive paths as Windows users give them: with a drive letter, with
// backslashes, with forward slashes, and with names outside ASCII. Only the
// backslash drops the folder from the output names.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/e2e/expectations.hpp"

namespace dsplift::e2e {
namespace {

namespace fs = std::filesystem;

struct PathCase {
  const char* name;
  const char* archive;      // where the archive lies in the workspace
  bool absolute;            // given with its drive letter, from the root
  bool backslashes;         // folders separated by '\' rather than '/'
  const char* output_base;  // where the outputs land, relative to the workspace

  friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }
};

const PathCase CASES[] = {
    {"DriveLetterAndBackslashes", "rips/music.sfx", true, true, "music"},
    {"RelativeBackslashes", "rips/music.sfx", false, true, "music"},
    {"FolderAndNameOutsideAscii", "日本/müsic_日本.sfx", true, true, "müsic_日本"},
    {"ForwardSlashesKeepTheFolder", "rips/music.sfx", false, false, "rips/music"},
};

std::string argument_for(const Workspace& ws, const PathCase& c) {
  fs::path path = c.absolute ? fs::absolute(ws.path(c.archive)) : path_from_utf8(c.archive);
  std::string argument = utf8_from_path(path.make_preferred());
  if (!c.backslashes) std::replace(argument.begin(), argument.end(), '\\', '/');
  return argument;
}

class WindowsPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(WindowsPathTest, OutputsLandWhereTheBaseNameSays) {
  const PathCase& c = GetParam();
  const fixture::BuiltArchive archive = fixture::build_pattern_archive(2, 50);
  Workspace ws;
  ws.add_input(c.archive, archive.bytes);
  std::string listing;
  for (std::size_t i = 0; i < archive.entries.size(); ++i) {
    const auto index = static_cast<std::int32_t>(i);
    listing += fixture::listing_block(index, archive.entries[i]);
    ws.expect_file(std::string{c.output_base} + (i == 0 ? "000.dsp" : "001.dsp"),
                   fixture::expected_output(archive.bytes, archive.header, archive.entries[i]));
  }
  const std::string argument = argument_for(ws, c);
  if (c.absolute) {
    ASSERT_EQ(argument.substr(1, 2), ":\\") << argument;
  }

  const ProcessResult result = run_tool(ws, {argument});
  EXPECT_EQ(result.out, as_printed(BANNER + listing));
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(same_files(ws.files(), ws.expected_files()));
}

INSTANTIATE_TEST_SUITE_P(Paths, WindowsPathTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace dsplift::e2e
