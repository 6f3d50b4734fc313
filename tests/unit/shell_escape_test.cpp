// Names on standard error: shown as given while every character prints, and
// otherwise quoted byte for byte as coreutils' shell-escape style quotes them.
// Each expected text below is what `ls --quoting-style=shell-escape` prints
// for that name in a UTF-8 locale, but for two the tool shows as given: the
// name with a space, a quote and a backslash, and U+40000.

#include "cli/shell_escape.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/reasons.hpp"

namespace dsplift {
namespace {

struct Row {
  const char* what;
  std::string name;
  std::string shown;
  friend void PrintTo(const Row& row, std::ostream* os) { *os << row.what; }
};

const Row ROWS[] = {
    // Every character prints: the name as given, quotes and spaces too, so
    // that the line reads as the user typed the name.
    {"Ascii", "music.sfx", "music.sfx"},
    {"OutsideAscii", "müsic_日本.sfx", "müsic_日本.sfx"},
    {"NoBreakSpaceAndEmoji", "a\xC2\xA0\xF0\x9F\x98\x80", "a\xC2\xA0\xF0\x9F\x98\x80"},
    {"SpaceQuoteAndBackslash", "it's a\\b.sfx", "it's a\\b.sfx"},
    {"ReplacementCharacter", "a\xEF\xBF\xBD", "a\xEF\xBF\xBD"},
    // The first and last lead bytes of each length, and second bytes at the
    // ends of their ranges: U+07C0, U+0800, U+1000, U+D7FB, U+E0001, U+10FFFD.
    {"TwoBytesFromDF", "\xDF\x80", "\xDF\x80"},
    {"ThreeBytesFromE0", "\xE0\xA0\x80", "\xE0\xA0\x80"},
    {"ThreeBytesFromE1", "\xE1\x80\x80", "\xE1\x80\x80"},
    {"ThreeBytesFromEDBelowTheSurrogates", "\xED\x9F\xBB", "\xED\x9F\xBB"},
    {"FourBytesFromF3", "\xF3\xA0\x80\x81", "\xF3\xA0\x80\x81"},
    {"FourBytesFromF4", "\xF4\x8F\xBF\xBD", "\xF4\x8F\xBF\xBD"},
    // U+40000, well-formed but assigned to nothing: shown as given, since the
    // tool keeps no table of what Unicode assigns (ls escapes it).
    {"FourBytesFromF1", "\xF1\x80\x80\x80", "\xF1\x80\x80\x80"},
    // Nothing at all.
    {"Empty", "", "''"},
    // Control characters, each run in one $'...'.
    {"Newline", "two\nlines.sfx", "'two'$'\\n''lines.sfx'"},
    {"NewlineFirst", "\nfoo", "''$'\\n''foo'"},
    {"NewlineLast", "foo\n", "'foo'$'\\n'"},
    {"EscapeSequences", "x\x1B[2J\x1B[31m.sfx", "'x'$'\\033''[2J'$'\\033''[31m.sfx'"},
    {"Tab", "a\tb", "'a'$'\\t''b'"},
    {"CarriageReturn", "a\rb", "'a'$'\\r''b'"},
    {"NamedEscapesInOneRun", "\a\b\f\v", "''$'\\a\\b\\f\\v'"},
    {"OtherC0Control", "a\001b", "'a'$'\\001''b'"},
    {"Delete", "\x7F", "''$'\\177'"},
    // U+0085; U+009B would start a sequence on a terminal that takes C1.
    {"C1Control", "\xC2\x85x", "''$'\\302\\205''x'"},
    // U+2028 and U+2029, which end a line where a viewer takes Unicode's
    // line breaks.
    {"LineSeparator", "a\342\200\250b", "'a'$'\\342\\200\\250''b'"},
    {"ParagraphSeparator", "\xE2\x80\xA9", "''$'\\342\\200\\251'"},
    // Bytes that are no UTF-8, each escaped.
    {"InvalidByte", "bad\xFF.sfx", "'bad'$'\\377''.sfx'"},
    {"Overlong", "\xC0\xAF", "''$'\\300\\257'"},
    {"OverlongThreeBytesBeforeAControl", "\xE0\x80\x80\n", "''$'\\340\\200\\200\\n'"},
    {"Surrogate", "\xED\xA0\x80x", "''$'\\355\\240\\200''x'"},
    {"PastU10FFFF", "\xF4\x90\x80\x80\n", "''$'\\364\\220\\200\\200\\n'"},
    {"CutSequence", "\xE6\x97", "''$'\\346\\227'"},
    {"PrintableBeforeAControl", "\xF0\x9F\x98\x80\n", "'\xF0\x9F\x98\x80'$'\\n'"},
    // Quotes and backslashes in a name that is quoted.
    {"QuoteBeforeAControl", "a'b\nc", "'a'\\''b'$'\\n''c'"},
    {"QuoteFirst", "'\n", "''\\'''$'\\n'"},
    {"QuoteAfterAControl", "\n'", "''$'\\n'\\'''"},
    {"QuotesInARow", "a''\nb", "'a'\\'''\\'''$'\\n''b'"},
    {"QuoteBetweenControls", "\x01'\x01", "''$'\\001'\\'''$'\\001'"},
    {"Backslash", "a\\\nb", "'a\\'$'\\n''b'"},
};

class ShellEscapeTest : public ::testing::TestWithParam<Row> {};

TEST_P(ShellEscapeTest, ShowsTheNameOnOneLine) {
  const Row& row = GetParam();
  const std::string shown = shell_escaped(row.name);
  EXPECT_EQ(shown, row.shown);
  for (const char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "control byte " << static_cast<int>(byte);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, ShellEscapeTest, ::testing::ValuesIn(ROWS),
                         [](const auto& info) { return std::string{info.param.what}; });

// A name is a view of its bytes alone: a sequence it cuts short is escaped,
// whatever the buffer holds past its end.
TEST(ShellEscape, EndsWhereTheViewEnds) {
  const std::string_view cut{"\xE6\x97\x80", 2};
  EXPECT_EQ(shell_escaped(cut), "''$'\\346\\227'");
}

// The contract's line names the file byte for byte as the argument gave it;
// only the explanation is escaped, the archive's as an output's.
TEST(Report, KeepsTheNameOnStandardOutputAndEscapesItOnStandardError) {
  const std::string archive = "x\x1B[2J.sfx";
  const std::string output = "x\x1B[2J001.dsp";
  const RunFailure not_an_archive{Part::no_magic, {platform::Step::read, {}}};
  const Report archive_report = report_of(not_an_archive, archive, 0, {}, std::nullopt);
  EXPECT_EQ(archive_report.line, "unrecognized format\n");
  EXPECT_EQ(archive_report.explanation, "dsplift: 'x'$'\\033''[2J.sfx': not an archive: no \"MUSX\" at offset 0\n");
  const RunFailure unwritten{Part::output, {platform::Step::write, platform::system_error(EIO)}};
  const Report output_report = report_of(unwritten, archive, 1, output, std::nullopt);
  EXPECT_EQ(output_report.line, "error writing x\x1B[2J001.dsp\n");
  EXPECT_TRUE(output_report.explanation.starts_with("dsplift: 'x'$'\\033''[2J001.dsp': ")) << output_report.explanation;
}

}  // namespace
}  // namespace dsplift
