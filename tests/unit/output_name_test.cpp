#include "extract/output_name.hpp"

#include <gtest/gtest.h>

#include "platform/names.hpp"

namespace dsplift {
namespace {

// The base name as one string, its folder then its stem.
std::string joined(const BaseName& base) { return base.folder + base.stem; }

struct NameCase {
  const char* argument;
  const char* base_name;
  const char* name_of_0;
  const char* name_of_12;

  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.argument; }
};

class OutputNameTest : public ::testing::TestWithParam<NameCase> {};

// No colon follows a backslash in these: both rules name them alike.
TEST_P(OutputNameTest, BaseNameAndOutputNames) {
  const auto& c = GetParam();
  for (const platform::Colons colons : {platform::Colons::ordinary, platform::Colons::separate}) {
    const BaseName base = make_base_name(c.argument, colons);
    EXPECT_EQ(joined(base), c.base_name);
    EXPECT_EQ(base.folder + make_output_name(base.stem, 0), c.name_of_0);
    EXPECT_EQ(base.folder + make_output_name(base.stem, 12), c.name_of_12);
  }
  EXPECT_EQ(joined(make_base_name(c.argument)), c.base_name);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, OutputNameTest,
    ::testing::Values(NameCase{R"(C:\rips\music.sfx)", "music", "music000.dsp", "music012.dsp"},
                      NameCase{"music.sfx", "music", "music000.dsp", "music012.dsp"},
                      NameCase{"rips/music.sfx", "rips/music", "rips/music000.dsp", "rips/music012.dsp"},
                      NameCase{"music.bank.sfx", "music.bank", "music.bank000.dsp", "music.bank012.dsp"},
                      // The last dot ends the base name in a folder's name too.
                      NameCase{"rips.v2/music", "rips", "rips000.dsp", "rips012.dsp"},
                      NameCase{"../music", ".", ".000.dsp", ".012.dsp"}, NameCase{"music", "", "000.dsp", "012.dsp"},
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

// A colon is a character like any other on POSIX. On Windows it ends a
// drive ("C:music" is music in drive C's own current folder) or a file
// before one of its streams ("file:stream"): after a backslash the base name
// starts after it too, so the outputs stay in the current directory; without
// a backslash the name keeps it, and the outputs land beside the archive.
struct ColonCase {
  const char* argument;
  const char* ordinary;  // the base name where a colon is a character
  const char* separate;  // the base name where it ends a drive or a file

  friend void PrintTo(const ColonCase& c, std::ostream* os) { *os << c.argument; }
};

class ColonNameTest : public ::testing::TestWithParam<ColonCase> {};

TEST_P(ColonNameTest, CutsTheBaseNameAfterABackslashOnlyWhereColonsSeparate) {
  const auto& c = GetParam();
  EXPECT_EQ(joined(make_base_name(c.argument, platform::Colons::ordinary)), c.ordinary);
  EXPECT_EQ(joined(make_base_name(c.argument, platform::Colons::separate)), c.separate);
  // This system's own rule.
  EXPECT_EQ(joined(make_base_name(c.argument)),
            platform::colons_in_names() == platform::Colons::separate ? c.separate : c.ordinary);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ColonNameTest,
                         ::testing::Values(ColonCase{R"(sub\C:music.sfx)", "C:music", "music"},
                                           ColonCase{R"(Z:\tmp/C:music.sfx)", "C:music", "music"},
                                           ColonCase{R"(x\music.sfx:stream.sfx)", "music.sfx:stream", "stream"},
                                           ColonCase{R"(x\C:/music.sfx)", "music", "music"},
                                           ColonCase{R"(x\a.b:music)", "a", ""},
                                           ColonCase{R"(C:\rips\C:.sfx)", "C:", ""},
                                           // Without a backslash the drive stays in the name.
                                           ColonCase{"C:music.sfx", "C:music", "C:music"},
                                           ColonCase{"ab:c.sfx", "ab:c", "ab:c"},
                                           ColonCase{"rips/C:music.sfx", "rips/C:music", "rips/C:music"},
                                           ColonCase{"C:rips/music.sfx", "C:rips/music", "C:rips/music"}));

TEST(OutputNameTest, LargeIndexesTakeTheDigitsTheyNeed) {
  EXPECT_EQ(make_output_name("music", 999), "music999.dsp");
  EXPECT_EQ(make_output_name("music", 1000), "music1000.dsp");
  EXPECT_EQ(make_output_name("music", 2147483647), "music2147483647.dsp");
}

TEST(OutputNameTest, LongNamesAreHeldWhole) {
  const std::string long_base(1000, 'x');
  EXPECT_EQ(make_base_name(long_base + ".sfx").stem, long_base);
  EXPECT_EQ(make_output_name(long_base, 7), long_base + "007.dsp");
}

// Where the outputs land: the folder, which the run opens once, and the
// stem of every name in it. A drive with no folder after it is the drive's
// own current folder where colons separate, and part of the name elsewhere.
TEST(OutputNameTest, FolderEndsAtTheLastSlashOrADrive) {
  struct Case {
    const char* argument;
    const char* ordinary;  // the folder where a colon is a character
    const char* separate;  // the folder where it ends a drive
  };
  const Case cases[] = {{"music.sfx", "", ""},
                        {"rips/music.sfx", "rips/", "rips/"},
                        {"/abs/rips/music.sfx", "/abs/rips/", "/abs/rips/"},
                        {"Z:music.sfx", "", "Z:"},
                        {"Z:rips/music.sfx", "Z:rips/", "Z:rips/"},
                        {"ab:c.sfx", "", ""},
                        {"rips/Z:music.sfx", "rips/", "rips/"},
                        {"rips.old/music", "", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(make_base_name(c.argument, platform::Colons::ordinary).folder, c.ordinary) << c.argument;
    EXPECT_EQ(make_base_name(c.argument, platform::Colons::separate).folder, c.separate) << c.argument;
  }
}

TEST(DriveLetters, AreALetterAndAColon) {
  EXPECT_TRUE(platform::starts_with_drive(std::string_view{"C:"}));
  EXPECT_TRUE(platform::starts_with_drive(std::wstring_view{L"z:\\x"}));
  EXPECT_FALSE(platform::starts_with_drive(std::string_view{"1:"}));
  EXPECT_FALSE(platform::starts_with_drive(std::string_view{"ab:"}));
  EXPECT_FALSE(platform::starts_with_drive(std::string_view{"C"}));
}

}  // namespace
}  // namespace dsplift
