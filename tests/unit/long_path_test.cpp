// When a path reaches the Windows API in its extended-length form, and what
// that form is. The absolute form is what GetFullPathNameW would give; each
// case says it, so the rule is checked on every system.

#include "platform/long_path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace dsplift::platform {
namespace {

// A folder name that brings a path to `length` characters once `rest` follows.
std::wstring padded(const std::wstring& start, std::size_t length, const std::wstring& rest) {
  return start + std::wstring(length - start.size() - rest.size(), L'd') + rest;
}

const std::wstring LONG_FOLDER = padded(L"C:\\", 270, L"");
const std::wstring LONG_SHARE = padded(L"\\\\server\\share\\", 270, L"");

struct LongPathCase {
  const char* name;
  std::wstring path;
  std::optional<std::wstring> absolute;  // what making `path` absolute gives
  std::wstring expected;

  friend void PrintTo(const LongPathCase& c, std::ostream* os) { *os << c.name; }
};

const LongPathCase CASES[] = {
    {"ShortRelativeStaysAsGiven", L"music.sfx", L"C:\\rips\\music.sfx", L"music.sfx"},
    {"ShortAbsoluteStaysAsGiven", L"C:\\rips\\..\\music.sfx", L"C:\\music.sfx", L"C:\\rips\\..\\music.sfx"},
    {"DriveAbsolute", LONG_FOLDER + L"\\music.sfx", LONG_FOLDER + L"\\music.sfx",
     L"\\\\?\\" + LONG_FOLDER + L"\\music.sfx"},
    // Short as given, long once the current folder is in front of it.
    {"RelativeInALongFolder", L"music.sfx", LONG_FOLDER + L"\\music.sfx", L"\\\\?\\" + LONG_FOLDER + L"\\music.sfx"},
    {"DriveRelative", L"C:foo.sfx", LONG_FOLDER + L"\\foo.sfx", L"\\\\?\\" + LONG_FOLDER + L"\\foo.sfx"},
    // The extended form resolves neither ".." nor "/": the absolute form must.
    {"RelativeWithDotDot", L"..\\x\\..\\music.sfx", LONG_FOLDER + L"\\music.sfx",
     L"\\\\?\\" + LONG_FOLDER + L"\\music.sfx"},
    {"ForwardSlashes", L"C:/" + LONG_FOLDER.substr(3) + L"/rips/./music.sfx", LONG_FOLDER + L"\\rips\\music.sfx",
     L"\\\\?\\" + LONG_FOLDER + L"\\rips\\music.sfx"},
    {"Unc", LONG_SHARE + L"\\music.sfx", LONG_SHARE + L"\\music.sfx",
     L"\\\\?\\UNC\\" + LONG_SHARE.substr(2) + L"\\music.sfx"},
    {"UncWithForwardSlashes", L"//server/share/" + LONG_SHARE.substr(15) + L"/music.sfx", LONG_SHARE + L"\\music.sfx",
     L"\\\\?\\UNC\\" + LONG_SHARE.substr(2) + L"\\music.sfx"},
    // Never made absolute: the system takes it verbatim.
    {"AlreadyExtended", L"\\\\?\\" + LONG_FOLDER + L"\\music.sfx", L"C:\\wrong",
     L"\\\\?\\" + LONG_FOLDER + L"\\music.sfx"},
    {"AlreadyExtendedUnc", L"\\\\?\\UNC\\" + LONG_SHARE.substr(2), L"C:\\wrong",
     L"\\\\?\\UNC\\" + LONG_SHARE.substr(2)},
    {"DeviceNamespace", L"\\\\.\\" + LONG_FOLDER, L"C:\\wrong", L"\\\\.\\" + LONG_FOLDER},
    // A device name comes back from GetFullPathNameW as \\.\NUL.
    {"DeviceName", LONG_FOLDER + L"\\NUL.x000.dsp", L"\\\\.\\NUL", LONG_FOLDER + L"\\NUL.x000.dsp"},
    {"NoAbsoluteForm", LONG_FOLDER + L"\\music.sfx", std::nullopt, LONG_FOLDER + L"\\music.sfx"},
    {"Length259StaysAsGiven", padded(L"C:\\", 259, L"\\m.sfx"), padded(L"C:\\", 259, L"\\m.sfx"),
     padded(L"C:\\", 259, L"\\m.sfx")},
    {"Length260", padded(L"C:\\", 260, L"\\m.sfx"), padded(L"C:\\", 260, L"\\m.sfx"),
     L"\\\\?\\" + padded(L"C:\\", 260, L"\\m.sfx")},
    {"Length261", padded(L"C:\\", 261, L"\\m.sfx"), padded(L"C:\\", 261, L"\\m.sfx"),
     L"\\\\?\\" + padded(L"C:\\", 261, L"\\m.sfx")},
    {"RelativeWhoseAbsoluteIs259", L"m.sfx", padded(L"C:\\", 259, L"\\m.sfx"), L"m.sfx"},
    {"RelativeWhoseAbsoluteIs260", L"m.sfx", padded(L"C:\\", 260, L"\\m.sfx"),
     L"\\\\?\\" + padded(L"C:\\", 260, L"\\m.sfx")},
    // Long as given, though ".." makes it short: the system would refuse it.
    {"LongAsGivenShortOnceResolved", padded(L"C:\\", 280, L"\\..\\m.sfx"), L"C:\\m.sfx", L"\\\\?\\C:\\m.sfx"},
    {"Length260ShortOnceResolved", padded(L"C:\\", 260, L"\\..\\m.sfx"), L"C:\\m.sfx", L"\\\\?\\C:\\m.sfx"},
    // The first letter is a drive too, in either case.
    {"DriveA", padded(L"A:\\", 270, L""), padded(L"A:\\", 270, L""), L"\\\\?\\" + padded(L"A:\\", 270, L"")},
    {"LowerCaseDriveA", padded(L"a:\\", 270, L""), padded(L"a:\\", 270, L""), L"\\\\?\\" + padded(L"a:\\", 270, L"")},
    {"LongAsGivenTheDriveOnceResolved", padded(L"C:\\", 280, L"\\.."), L"C:\\", L"\\\\?\\C:\\"},
};

class LongPathTest : public ::testing::TestWithParam<LongPathCase> {};

TEST_P(LongPathTest, ReachesTheSystemInTheFormItTakes) {
  const LongPathCase& c = GetParam();
  std::wstring asked;
  const auto make_absolute = [&](const std::wstring& path) {
    asked = path;
    return c.absolute;
  };
  EXPECT_EQ(long_path_form(c.path, make_absolute), c.expected);
  // What is made absolute is the path itself, as given.
  if (!asked.empty()) {
    EXPECT_EQ(asked, c.path);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, LongPathTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string{info.param.name}; });

}  // namespace
}  // namespace dsplift::platform
