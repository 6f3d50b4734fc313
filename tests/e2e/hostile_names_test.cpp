// Names that would break the line that explains a failure, or rewrite the
// terminal it is shown on: standard output names the file byte for byte as
// the argument gave it, as the contract says, and standard error shows the
// name escaped, on exactly one line with no control byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/expectations.hpp"

namespace dsplift::e2e {
namespace {

struct HostileName {
  const char* what;
  std::string name;   // as the argument gives it, and as standard output prints it
  std::string shown;  // as standard error shows it

  friend void PrintTo(const HostileName& row, std::ostream* os) { *os << row.what; }
};

// Expects `err` to be the one line "dsplift: SHOWN: REASON", the reason in
// the system's words where this system's words are known.
void expect_one_safe_line(const std::string& err, const std::string& shown, SystemError error) {
  const std::string line_end = as_printed("\n");
  ASSERT_TRUE(err.ends_with(line_end)) << err;
  const std::string line = err.substr(0, err.size() - line_end.size());
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "control byte " << static_cast<int>(byte) << " in " << line;
  }
  const std::string text = system_text(error);
  if (!text.empty()) {
    EXPECT_EQ(err, as_printed(explained(shown, text)));
  } else {
    const std::string before_reason = "dsplift: " + shown + ": ";
    EXPECT_TRUE(line.starts_with(before_reason) && line.size() > before_reason.size()) << line;
  }
}

// Names no file on any system can have: a missing archive, whose name goes
// from the argument to both lines as it is.
std::vector<HostileName> missing_archives() {
  std::vector<HostileName> rows = {
      {"Newline", "two\nlines.sfx", "'two'$'\\n''lines.sfx'"},
      {"EscapeSequences", "x\x1B[2J\x1B[31m.sfx", "'x'$'\\033''[2J'$'\\033''[31m.sfx'"},
      {"Tab", "a\tb.sfx", "'a'$'\\t''b.sfx'"},
      {"CarriageReturn", "a\rb.sfx", "'a'$'\\r''b.sfx'"},
      {"Delete", "a\177b.sfx", "'a'$'\\177''b.sfx'"},
      // CSI, ESC [ in one character for a terminal that takes C1 controls.
      {"C1Control", "x\302\2332J.sfx", "'x'$'\\302\\233''2J.sfx'"},
      {"Empty", "", "''"},
  };
#ifndef _WIN32
  // A Windows argument is UTF-16, which has no such byte.
  rows.push_back({"InvalidUtf8", "bad\xFF.sfx", "'bad'$'\\377''.sfx'"});
#endif
  return rows;
}

class HostileMissingArchiveTest : public ::testing::TestWithParam<HostileName> {};

TEST_P(HostileMissingArchiveTest, IsShownSafelyOnStandardErrorOnly) {
  const HostileName& row = GetParam();
  const Workspace ws;
  const ProcessResult result = run_tool(ws, {row.name});
  EXPECT_EQ(result.out, as_printed(BANNER + "error opening " + row.name + "\n"));
  EXPECT_EQ(result.status, 1);
  expect_one_safe_line(result.err, row.shown, SystemError::no_such_file);
  EXPECT_TRUE(same_snapshot(ws.expected(), snapshot(ws.dir())));
}

INSTANTIATE_TEST_SUITE_P(Names, HostileMissingArchiveTest, ::testing::ValuesIn(missing_archives()),
                         [](const auto& info) { return std::string{info.param.what}; });

// An archive of such a name, whose first output's name a folder takes: the
// archive's name decides the outputs' (extract/output_name.cpp), so the
// output's name is as hostile. `name` is the archive's stem.
std::vector<HostileName> outputs_in_the_way() {
  std::vector<HostileName> rows = {
      {"Delete", "a\177b", "'a'$'\\177''b000.dsp'"},
      {"C1Control", "x\302\2332J", "'x'$'\\302\\233''2J000.dsp'"},
  };
#ifndef _WIN32
  // Windows takes no control character below 0x20 in a name, nor a byte
  // that is not UTF-16.
  const std::vector<HostileName> posix_rows = {
      {"Newline", "two\nlines", "'two'$'\\n''lines000.dsp'"},
      {"EscapeSequences", "x\x1B[2J\x1B[31m", "'x'$'\\033''[2J'$'\\033''[31m000.dsp'"},
      {"Tab", "a\tb", "'a'$'\\t''b000.dsp'"},
      {"CarriageReturn", "a\rb", "'a'$'\\r''b000.dsp'"},
      {"InvalidUtf8", "bad\xFF", "'bad'$'\\377''000.dsp'"},
  };
  rows.insert(rows.end(), posix_rows.begin(), posix_rows.end());
#endif
  return rows;
}

class HostileOutputInTheWayTest : public ::testing::TestWithParam<HostileName> {};

TEST_P(HostileOutputInTheWayTest, IsShownSafelyOnStandardErrorOnly) {
  const HostileName& row = GetParam();
  Workspace ws;
  ws.add_input(row.name + ".sfx", THREE.bytes);
  ws.add_folder(output_name(row.name, 0));
  const ProcessResult result = run_tool(ws, {row.name + ".sfx"});
  EXPECT_EQ(result.out, as_printed(BANNER + listing_of(THREE, 1) + "error opening " + output_name(row.name, 0) + "\n"));
  EXPECT_EQ(result.status, 1);
  expect_one_safe_line(result.err, row.shown, SystemError::is_a_directory);
  EXPECT_TRUE(same_snapshot(ws.expected(), snapshot(ws.dir())));
}

INSTANTIATE_TEST_SUITE_P(Names, HostileOutputInTheWayTest, ::testing::ValuesIn(outputs_in_the_way()),
                         [](const auto& info) { return std::string{info.param.what}; });

}  // namespace
}  // namespace dsplift::e2e
