// Names between the UTF-8 the tool carries and the UTF-16 the Windows calls
// take: WTF-8, so that a lone surrogate in a name comes back as the same unit,
// and text that is not WTF-8 gives no name at all rather than another one.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/windows/names.hpp"

namespace dsplift::platform {
namespace {

struct WideNameCase {
  const char* name;
  std::string text;
  std::wstring expected;  // empty: the text is not WTF-8

  friend void PrintTo(const WideNameCase& c, std::ostream* os) { *os << c.name; }
};

const WideNameCase CASES[] = {
    {"Ascii", "rips/music.x000.dsp", L"rips/music.x000.dsp"},
    {"TwoBytes", "\xC3\xA9", L"\x00E9"},
    {"LeastOfTwoBytes", "\xC2\x80", L"\x0080"},
    {"ThreeBytes", "\xE2\x82\xAC", L"\x20AC"},
    {"MostOfThreeBytes", "\xEF\xBF\xBF", L"\xFFFF"},
    {"FourBytesAreAPair", "\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
    {"LeastOfFourBytes", "\xF0\x90\x80\x80", L"\xD800\xDC00"},
    {"MostOfFourBytes", "\xF4\x8F\xBF\xBF", L"\xDBFF\xDFFF"},
    {"LoneHigh", "a\xED\xA0\x80z", L"a\xD800z"},
    {"LoneLow", "a\xED\xBF\xBFz", L"a\xDFFFz"},
    // Only a high half before a low one would be a pair.
    {"LowThenHigh", "\xED\xB0\x80\xED\xA0\x80", L"\xDC00\xD800"},
    {"LoneHighThenACharacterOfFourBytes", "\xED\xA0\x80\xF0\x9F\x98\x80", L"\xD800\xD83D\xDE00"},
    {"LoneHighThenTwoBytes", "\xED\xAF\xBF\xC3\xA9", L"\xDBFF\x00E9"},
    // A pair is four bytes, never two lone halves of three.
    {"PairAsTwoHalves", "\xED\xA0\xBD\xED\xB8\x80", L""},
    {"PairAsTwoHalvesAfterText", "ab\xED\xAF\xBF\xED\xB0\x80", L""},
    {"OverlongTwoBytes", "\xC0\x80", L""},
    {"OverlongTwoBytesC1", "\xC1\xBF", L""},
    {"OverlongThreeBytes", "\xE0\x9F\xBF", L""},
    {"OverlongFourBytes", "\xF0\x8F\xBF\xBF", L""},
    {"PastTheLastCharacter", "\xF4\x90\x80\x80", L""},
    {"LeadPastF4", "\xF5\x80\x80\x80", L""},
    {"LeadFF", "a\xFF", L""},
    {"ContinuationAlone", "a\x80z", L""},
    {"EndsInsideACharacter", "a\xE2\x82", L""},
    {"ContinuationMissing", "\xE2\x41\xAC", L""},
    {"FourBytesCutShort", "\xF0\x9F\x98", L""},
};

class WideNameTest : public ::testing::TestWithParam<WideNameCase> {};

// What to_wide takes, to_utf8 gives back byte for byte: the name a file was
// listed by is the name it is opened by.
TEST_P(WideNameTest, GivesTheUnitsOfWtf8AndTakesThemBack) {
  const WideNameCase& c = GetParam();
  EXPECT_EQ(to_wide(c.text), c.expected);
  if (!c.expected.empty()) {
    EXPECT_EQ(to_utf8(c.expected.c_str()), c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, WideNameTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<WideNameCase>& info) { return info.param.name; });

}  // namespace
}  // namespace dsplift::platform
