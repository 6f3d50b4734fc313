#include "extract/output_name.hpp"

#include <gtest/gtest.h>

namespace dsplift {
namespace {

struct NameCase {
  const char* argument;
  const char* base_name;
  const char* name_of_0;
  const char* name_of_12;
};

class OutputNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(OutputNameTest, BaseNameAndOutputNames) {
  const auto& c = GetParam();
  const std::string base = make_base_name(c.argument);
  EXPECT_EQ(base, c.base_name);
  EXPECT_EQ(make_output_name(base, 0), c.name_of_0);
  EXPECT_EQ(make_output_name(base, 12), c.name_of_12);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, OutputNameTest,
    ::testing::Values(NameCase{R"(C:\rips\music.sfx)", "music", "music000.dsp", "music012.dsp"},
                      NameCase{"music.sfx", "music", "music000.dsp", "music012.dsp"},
                      NameCase{"rips/music.sfx", "rips/music", "rips/music000.dsp", "rips/music012.dsp"},
                      NameCase{"music.bank.sfx", "music.bank", "music.bank000.dsp", "music.bank012.dsp"},
                      NameCase{"music", "", "000.dsp", "012.dsp"},
                      NameCase{R"(old.rips\music)", "", "000.dsp", "012.dsp"},
                      NameCase{R"(C:\rips\.sfx)", "", "000.dsp", "012.dsp"},
                      NameCase{"Music.SFX", "Music", "Music000.dsp", "Music012.dsp"},
                      NameCase{"music.xyz", "music", "music000.dsp", "music012.dsp"},
                      NameCase{R"(a\b/c.d\e.f.sfx)", "e.f", "e.f000.dsp", "e.f012.dsp"},
                      // After a backslash, forward slashes separate directories too.
                      NameCase{R"(x\/tmp/target/evil.sfx)", "evil", "evil000.dsp", "evil012.dsp"},
                      NameCase{R"(x\../../m.sfx)", "m", "m000.dsp", "m012.dsp"},
                      NameCase{R"(C:\rips\/music.sfx)", "music", "music000.dsp", "music012.dsp"},
                      NameCase{R"(C:\rips/music.sfx)", "music", "music000.dsp", "music012.dsp"},
                      NameCase{R"(x\a.b/music)", "", "000.dsp", "012.dsp"}));

TEST(OutputNameTest, LargeIndexesTakeTheDigitsTheyNeed) {
  EXPECT_EQ(make_output_name("music", 999), "music999.dsp");
  EXPECT_EQ(make_output_name("music", 1000), "music1000.dsp");
  EXPECT_EQ(make_output_name("music", 2147483647), "music2147483647.dsp");
}

TEST(OutputNameTest, LongNamesAreHeldWhole) {
  const std::string long_base(1000, 'x');
  EXPECT_EQ(make_base_name(long_base + ".sfx"), long_base);
  EXPECT_EQ(make_output_name(long_base, 7), long_base + "007.dsp");
}

}  // namespace
}  // namespace dsplift
