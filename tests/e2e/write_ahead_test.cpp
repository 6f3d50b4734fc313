// The tool writing ahead with three workers, held against the tool in order,
// on large archives and on every way a run can fail part-way: the same text,
// the same explanation, the same status and the same directory afterwards, name for name and byte
// for byte. On every system; write_ahead_posix_test.cpp adds what only POSIX
// can set up.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/e2e/directory_snapshot.hpp"
#include "tests/e2e/expectations.hpp"
#include "tests/e2e/scene.hpp"

namespace dsplift::e2e {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

// One way a run goes: `prepare` lays out the archive and whatever else is
// in the directory before the run, and may name the argument.
struct Setup {
  const char* name;
  std::function<void(Workspace& ws, std::string& argument)> prepare;

  friend void PrintTo(const Setup& setup, std::ostream* os) { *os << setup.name; }
};

// Built at first use: every test of the suite runs in a process of its own.
const fixture::BuiltArchive& many() { return many_small_streams().archive; }
const fixture::BuiltArchive& big() {
  static const fixture::BuiltArchive archive = fixture::build_pattern_archive(4, std::size_t{3} << 20);
  return archive;
}

fixture::BuiltArchive with_data_past_the_end(const fixture::BuiltArchive& archive, std::size_t index) {
  auto entries = archive.entries;
  entries[index].data_offset = static_cast<std::uint32_t>(archive.bytes.size());
  return fixture::with_entries(archive, entries);
}

const Setup SETUPS[] = {
    {"ManySmallStreams", [](Workspace& ws, std::string&) { put_archive(ws.dir(), many().bytes); }},
    {"ManyWithDataPastTheEndInTheMiddle",
     [](Workspace& ws, std::string&) { put_archive(ws.dir(), with_data_past_the_end(many(), 1500).bytes); }},
    {"ManyWithTheTableCutShort",
     [](Workspace& ws, std::string&) {
       const auto archive = fixture::with_entry_table_at_end(many());
       put_archive(ws.dir(), cut(archive.bytes, entry_record_position(archive.header, 2000) + 5));
     }},
    {"ManyWithADirectoryAtAName",
     [](Workspace& ws, std::string&) {
       put_archive(ws.dir(), many().bytes);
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
       put_archive(ws.dir(), with_data_past_the_end(many(), 1500).bytes);
       for (std::size_t i = 0; i < many().entries.size(); i += 7) {
         ASSERT_TRUE(fixture::write_file(ws.path(output_name("music", i)), fixture::pattern(10, 5)));
       }
     }},
    {"BigStreams", [](Workspace& ws, std::string&) { put_archive(ws.dir(), big().bytes); }},
    {"BigWithDataPastTheEndAtStream2",
     [](Workspace& ws, std::string&) { put_archive(ws.dir(), with_data_past_the_end(big(), 2).bytes); }},
};

class WriteAheadTest : public ::testing::TestWithParam<Setup> {};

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
  EXPECT_EQ(result.err, expected.err);
  EXPECT_EQ(result.status, expected.status);
  EXPECT_TRUE(same_snapshot(snapshot(in_order.dir()), snapshot(ahead.dir())))
      << "written ahead, against a run in order";
}

INSTANTIATE_TEST_SUITE_P(Setups, WriteAheadTest, ::testing::ValuesIn(SETUPS),
                         [](const auto& info) { return std::string{info.param.name}; });

}  // namespace
}  // namespace dsplift::e2e
