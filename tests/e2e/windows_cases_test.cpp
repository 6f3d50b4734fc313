// What Windows adds to the tool's contract: archive paths as Windows users
// give them (drive letters, backslashes, forward slashes, drive colons, names
// outside ASCII or with a lone surrogate), names that cannot be replaced
// (held open, read-only, devices), archives that are no file on a disk
// (devices, pipes), folders deeper than MAX_PATH, runs ended in the middle of
// a stream, starts with no console anyone can see, and a console that is
// shown characters. The harness they share is in host_windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/expectations.hpp"
#include "tests/e2e/host_windows.hpp"
#include "tests/e2e/scene.hpp"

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
  const std::string listing = listing_of(archive, archive.entries.size());
  expect_outputs(ws, c.output_base, archive, archive.entries.size());
  const std::string argument = argument_for(ws, c);
  if (c.absolute) {
    ASSERT_EQ(argument.substr(1, 2), ":\\") << argument;
  }

  const ProcessResult result = run_tool(ws, {argument});
  EXPECT_EQ(result.out, as_printed(BANNER + listing));
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(same_snapshot(ws.expected(), snapshot(ws.dir())));
}

INSTANTIATE_TEST_SUITE_P(Paths, WindowsPathTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return info.param.name; });

// "X:name" is name in drive X's own current folder, which a process keeps in
// its environment as "=X:". A drive colon after a backslash must not send
// the outputs there: they land in the current folder, and a file at the
// drive's current folder keeps its bytes. Without a backslash the name keeps
// its drive: with the current folder's own drive, the outputs land there,
// beside the archive.
struct DriveColonCase {
  const char* name;
  // The argument, given the workspace (with backslashes), another drive's
  // letter and the workspace's own.
  std::string (*argument)(const std::string& workspace, char other_drive, char own_drive);
  // Where the archive is, relative to the workspace; "X" stands for the
  // other drive's letter.
  const char* archive;

  friend void PrintTo(const DriveColonCase& c, std::ostream* os) { *os << c.name; }
};

const DriveColonCase DRIVE_COLON_CASES[] = {
    {"AfterABackslash",
     [](const std::string&, char drive, char) { return std::string{"sub\\"} + drive + ":music.sfx"; },
     "sub\\X:music.sfx"},
    {"AfterAForwardSlashAfterABackslash",
     [](const std::string& workspace, char drive, char) { return workspace + "\\sub/" + drive + ":music.sfx"; },
     "sub\\X:music.sfx"},
    {"WithoutABackslashTheDriveStays",
     [](const std::string&, char, char own) { return std::string{own} + ":music.sfx"; }, "music.sfx"},
};

class DriveColonTest : public ::testing::TestWithParam<DriveColonCase> {};

TEST_P(DriveColonTest, OutputsLandInTheCurrentFolder) {
  const DriveColonCase& c = GetParam();
  Workspace ws;
  const OtherDriveFolder drive{ws.dir()};
  if (drive.folder().empty()) GTEST_SKIP() << "no drive but the workspace's has a \\tmp folder to be its current one";
  const std::wstring variable = std::wstring{L"="} + static_cast<wchar_t>(drive.drive()) + L":";
  ASSERT_NE(::SetEnvironmentVariableW(variable.c_str(), drive.folder().c_str()), 0);
  const std::unique_ptr<const std::wstring, void (*)(const std::wstring*)> unset{
      &variable,
      [](const std::wstring* name) { static_cast<void>(::SetEnvironmentVariableW(name->c_str(), nullptr)); }};
  const fixture::Bytes earlier = fixture::pattern(70, 3);
  ASSERT_TRUE(fixture::write_file(drive.folder() / "music000.dsp", earlier));
  // Appended as a path, "X:music.sfx" would start a path of its own.
  std::wstring relative = to_wide(c.archive);
  std::replace(relative.begin(), relative.end(), L'X', static_cast<wchar_t>(drive.drive()));
  const fs::path archive{ws.dir().wstring() + L"\\" + relative};
  fs::create_directories(archive.parent_path());
  ASSERT_TRUE(fixture::write_file(archive, THREE.bytes));
  // The workspace's clean-up would take the colon for a drive's and never end.
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> remove_archive{
      &archive, [](const fs::path* path) { static_cast<void>(::DeleteFileW(path->c_str())); }};

  const std::string workspace = utf8_from_path(fs::absolute(ws.dir()).make_preferred());
  const std::string argument = c.argument(workspace, drive.drive(), workspace[0]);
  const ProcessResult result = run_tool(ws, {argument});
  EXPECT_EQ(result.out, as_printed(BANNER + listing_of(THREE, 3))) << argument;
  EXPECT_EQ(result.status, 0);
  Snapshot expected;
  if (archive.parent_path() == ws.dir()) {
    expected["music.sfx"] = file_entry(THREE.bytes);
  } else {
    // A name with a drive colon cannot be walked as a path: the archive goes
    // before the folder is.
    static_cast<void>(::DeleteFileW(archive.c_str()));
    expected["sub"] = folder_entry();
  }
  for (std::size_t i = 0; i < 3; ++i) expected[output_name("music", i)] = file_entry(modelled_output(THREE, i));
  EXPECT_TRUE(same_snapshot(expected, snapshot(ws.dir())));
  EXPECT_TRUE(same_snapshot({{"music000.dsp", file_entry(earlier)}}, snapshot(drive.folder())));
}

INSTANTIATE_TEST_SUITE_P(Paths, DriveColonTest, ::testing::ValuesIn(DRIVE_COLON_CASES),
                         [](const auto& info) { return std::string{info.param.name}; });

// NTFS takes any 16-bit units in a name, a surrogate without its pair
// included; the tool opens the file the argument names, and names the
// outputs from it, exactly. The file that U+FFFD in its place would name,
// and an earlier output of that name, stay as they are. Wine makes no file
// of such a name: there the argument names no file, and the run says so,
// showing the surrogate as U+FFFD, rather than opening the other.
TEST(Names, ALoneSurrogateNamesItsOwnFileExactly) {
  Workspace ws;
  const std::wstring lone =
      L"a\xD800"
      L"b";
  const std::wstring replaced =
      L"a\xFFFD"
      L"b";
  const fixture::BuiltArchive other = fixture::build_pattern_archive(2, 90);
  const fixture::Bytes earlier = fixture::pattern(50, 8);
  ASSERT_TRUE(fixture::write_file(ws.dir() / (replaced + L".sfx"), other.bytes));
  ASSERT_TRUE(fixture::write_file(ws.dir() / (replaced + L"000.dsp"), earlier));
  const bool exact_names = fixture::write_file(ws.dir() / (lone + L".sfx"), THREE.bytes);
  // The workspace's clean-up takes names as UTF-8, which a lone surrogate is not.
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> remove_exact{
      &ws.dir(), [](const fs::path* folder) {
        for (const std::wstring& name : every_wide_name(*folder)) {
          static_cast<void>(::DeleteFileW((*folder / name).c_str()));
        }
      }};

  const ProcessResult result = run_tool(ws, {"a\xED\xA0\x80"
                                             "b.sfx"});
  std::vector<std::wstring> names{replaced + L"000.dsp", replaced + L".sfx"};
  if (exact_names) {
    EXPECT_EQ(result.out, as_printed(BANNER + listing_of(THREE, 3)));
    EXPECT_EQ(result.status, 0);
    names.push_back(lone + L".sfx");
    for (std::size_t i = 0; i < 3; ++i) {
      const std::wstring name = lone + L"00" + std::to_wstring(i) + L".dsp";
      EXPECT_EQ(fixture::read_file(ws.dir() / name), modelled_output(THREE, i)) << i;
      names.push_back(name);
    }
  } else {
    EXPECT_EQ(result.out, as_printed(BANNER + "error opening a\xEF\xBF\xBD"
                                              "b.sfx\n"));
    EXPECT_EQ(result.status, 1);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(every_wide_name(ws.dir()), names);
  EXPECT_EQ(fixture::read_file(ws.dir() / (replaced + L".sfx")), other.bytes);
  EXPECT_EQ(fixture::read_file(ws.dir() / (replaced + L"000.dsp")), earlier);
}

// An earlier run's output that cannot be replaced now: the run stops at it
// with "error opening", and it keeps its bytes.
struct Unreplaceable {
  const char* name;
  // Makes the file at `path` unreplaceable until the returned handle, if
  // any, is closed and `release` is called.
  Handle (*hold)(const fs::path& path);
  void (*release)(const fs::path& path);

  friend void PrintTo(const Unreplaceable& c, std::ostream* os) { *os << c.name; }
};

const Unreplaceable UNREPLACEABLE[] = {
    // As a player or an editor holds a file: others may read and write it,
    // but not delete it, and so not rename over it.
    {"HeldOpenWithoutDeleteSharing",
     [](const fs::path& path) {
       return adopt(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
     },
     [](const fs::path&) {}},
    {"ReadOnly",
     [](const fs::path& path) {
       static_cast<void>(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
       return Handle{};
     },
     // The workspace could not remove it otherwise.
     [](const fs::path& path) { static_cast<void>(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL)); }},
};

class UnreplaceableTest : public ::testing::TestWithParam<Unreplaceable> {};

TEST_P(UnreplaceableTest, IsErrorOpeningAndKeepsItsBytes) {
  Workspace ws;
  ws.add_input("music.sfx", THREE.bytes);
  ws.add_input("music001.dsp", fixture::pattern(40, 5));
  expect_outputs(ws, "music", THREE, 1);
  const fs::path held = ws.path("music001.dsp");
  Handle holder = GetParam().hold(held);
  const ProcessResult result = run_tool(ws, {"music.sfx"});
  holder.reset();
  GetParam().release(held);
  EXPECT_EQ(result.out, as_printed(BANNER + listing_of(THREE, 2) + "error opening music001.dsp\n"));
  EXPECT_EQ(result.status, 1);
  // Nothing else either: no temporary file beside the name.
  EXPECT_TRUE(same_snapshot(ws.expected(), snapshot(ws.dir())));
}

INSTANTIATE_TEST_SUITE_P(Names, UnreplaceableTest, ::testing::ValuesIn(UNREPLACEABLE),
                         [](const auto& info) { return std::string{info.param.name}; });

// Why the tool refused a name before it opened or made anything, as it says
// after the name.
constexpr const char* DEVICE_NAME = "a name the system keeps for a device";
constexpr const char* DEVICE = "a device, not a file on a drive, a share or a volume";
constexpr const char* DEVICE_PATH =
    "a path in the system's own namespace (\\Device\\...), not a file on a drive, a share or a volume";
constexpr const char* RAW_DISK = "a volume or a disk itself, not a file on it";
// DEVICE_NAME where the running system resolves the path into \\.\, as a
// device's; elsewhere the path is a file's.
constexpr const char* DEVICE_NAME_WHERE_RESOLVED = "where the system makes a device of it";
constexpr const char* PIPE = "a named pipe or a mailslot, not a file on a disk";
constexpr const char* STREAM = "a name with a colon, which would name a stream of another file";
constexpr const char* ARCHIVE_LINK =
    "a link to the archive itself, which the system cannot replace while the archive is open";

// An output's name is the archive's base name with digits and ".dsp", and
// what Wine, as Windows before 11, takes for a device is the part before the
// first dot: an archive named NUL.music.sfx gives NUL.music000.dsp, which is
// the NUL device. The archive itself has such a name too, and is reached
// where the system makes a file's name of it: through the extended form
// \\?\, through the system's own form \??\, which is passed on as literally,
// through a share, and past a volume's name. An archive named con.sfx is
// such a file, and its outputs (con000.dsp) are no device's.
struct DeviceCase {
  const char* name;
  const char* archive;
  const char* refusal;  // why its outputs' names are refused, where they are

  friend void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }
};

const DeviceCase DEVICE_CASES[] = {
    {"Nul", "NUL.music.sfx", DEVICE_NAME},
    {"LowerCaseCon", "con.music.sfx", DEVICE_NAME},
    {"Aux", "Aux.music.sfx", DEVICE_NAME},
    {"Prn", "prn.music.sfx", DEVICE_NAME},
    {"SerialPortWithTwoMoreDots", "COM1.a.b.sfx", DEVICE_NAME},
    {"PrinterPortWithASpaceBeforeTheDot", "lpt9 .music.sfx", DEVICE_NAME},
    {"ConsoleOutput", "CONOUT$.music.sfx", DEVICE_NAME},
    {"ConArchive", "con.sfx", nullptr},
    {"NulArchive", "NUL.sfx", nullptr},
    {"SerialPortArchive", "COM1.sfx", nullptr},
    // Near misses are files like any other.
    {"NoPortTen", "COM10.music.sfx", nullptr},
    {"NulInsideALongerName", "NULL.music.sfx", nullptr},
};

// The ways to a file by its absolute path in which its name is a file's
// whatever it is; none where the way is not there.
struct LiteralWay {
  const char* name;
  std::optional<fs::path> (*path)(const fs::path& absolute);
};

const LiteralWay LITERAL_WAYS[] = {
    {"extended form", [](const fs::path& absolute) { return std::optional{extended(absolute)}; }},
    {"system's own form",
     [](const fs::path& absolute) { return std::optional{fs::path{L"\\??\\" + absolute.wstring()}}; }},
    {"share", [](const fs::path& absolute) { return on_a_share(absolute); }},
    {"volume by number", [](const fs::path& absolute) { return on_a_volume(absolute); }},
};

class DeviceNameTest : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceNameTest, AsAnOutputIsErrorOpening) {
  const DeviceCase& c = GetParam();
  const std::string base = std::string{c.archive}.substr(0, std::strlen(c.archive) - 4);
  const std::string first = output_name(base, 0);
  for (const LiteralWay& way : LITERAL_WAYS) {
    SCOPED_TRACE(way.name);
    Workspace ws;
    const fs::path absolute = fs::path{ws.path(c.archive)}.make_preferred();
    ASSERT_TRUE(absolute.is_absolute()) << utf8_from_path(absolute);
    const fs::path archive = extended(absolute);
    const std::optional<fs::path> argument = way.path(absolute);
    if (!argument) {
      std::cout << "no " << way.name << " here\n";
      continue;
    }
    ASSERT_TRUE(fixture::write_file(archive, THREE.bytes));
    // The workspace's own clean-up would remove it by its ordinary name, which
    // is the device's.
    const std::unique_ptr<const fs::path, void (*)(const fs::path*)> remove_archive{
        &archive, [](const fs::path* path) { static_cast<void>(::DeleteFileW(path->c_str())); }};

    const ProcessResult result = run_tool(ws, {utf8_from_path(*argument)});
    Snapshot expected;
    if (c.refusal != nullptr) {
      EXPECT_EQ(result.out, as_printed(BANNER + listing_of(THREE, 1) + "error opening " + first + "\n"));
      EXPECT_EQ(result.err, as_printed(explained(first, c.refusal)));
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(::GetFileAttributesW(extended(ws.path(first)).c_str()), INVALID_FILE_ATTRIBUTES) << first;
    } else {
      EXPECT_EQ(result.out, as_printed(BANNER + listing_of(THREE, 3)));
      EXPECT_EQ(result.status, 0);
      for (std::size_t i = 0; i < 3; ++i) expected[output_name(base, i)] = file_entry(modelled_output(THREE, i));
    }
    // Read by its ordinary name, the archive may be the device: it is read
    // back by its literal name and goes before the directory is read.
    EXPECT_EQ(fixture::read_file(archive), THREE.bytes);
    static_cast<void>(::DeleteFileW(archive.c_str()));
    EXPECT_TRUE(same_snapshot(expected, snapshot(ws.dir())));
  }
}

INSTANTIATE_TEST_SUITE_P(Names, DeviceNameTest, ::testing::ValuesIn(DEVICE_CASES),
                         [](const auto& info) { return std::string{info.param.name}; });

// A run that could wait for a device or a pipe is ended after this long.
constexpr DWORD TIME_LIMIT = 30000;

// A named pipe whose server notes whether anything opened it.
class WatchedPipe {
 public:
  WatchedPipe() {
    static int made = 0;
    name_ = "dsplift-e2e-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++made);
    server_ =
        adopt(::CreateNamedPipeW(to_wide("\\\\.\\pipe\\" + name_).c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr));
    connected_ = Handle{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    waiting_.hEvent = connected_.get();
    if (server_ && ::ConnectNamedPipe(server_.get(), &waiting_) == 0) {
      opened_early_ = ::GetLastError() == ERROR_PIPE_CONNECTED;
    }
  }
  ~WatchedPipe() {
    if (!server_) return;
    static_cast<void>(::CancelIoEx(server_.get(), &waiting_));
    DWORD ignored = 0;
    static_cast<void>(::GetOverlappedResult(server_.get(), &waiting_, &ignored, TRUE));
  }
  WatchedPipe(const WatchedPipe&) = delete;
  WatchedPipe& operator=(const WatchedPipe&) = delete;

  bool ready() const { return static_cast<bool>(server_); }
  // Its name in \\.\pipe\.
  const std::string& name() const { return name_; }
  // Whether anything has opened it so far.
  bool opened() {
    DWORD ignored = 0;
    return opened_early_ || ::GetOverlappedResult(server_.get(), &waiting_, &ignored, FALSE) != 0;
  }

 private:
  std::string name_;
  Handle server_;
  Handle connected_;
  OVERLAPPED waiting_{};
  bool opened_early_ = false;
};

// The archive is a file on a drive, on a share or on a volume, judged on the
// path as Windows resolves it before it opens anything ("." and ".." taken
// away, '/' for '\', the links of its namespace followed): nothing else is
// ever opened. Opening a serial port can wait for its line, a pipe's server
// learns who opened it, a raw volume is no archive, and none of them could be
// read at positions anyway. The tool says which it found. Each run ends by
// itself, well within the time limit, and the pipe it is offered is never
// opened. {pipe} stands for that pipe's name, {workspace} for the
// workspace's absolute path.
struct DeviceArchiveCase {
  const char* name;
  const char* archive;
  const char* reason;  // none: the system's own words for a folder that is not there

  friend void PrintTo(const DeviceArchiveCase& c, std::ostream* os) { *os << c.name; }
};

const DeviceArchiveCase DEVICE_ARCHIVES[] = {
    {"SerialPort", "COM1", DEVICE_NAME},
    {"Aux", "AUX", DEVICE_NAME},
    {"Nul", "NUL", DEVICE_NAME},
    {"Con", "con", DEVICE_NAME},
    {"ConsoleInput", "CONIN$", DEVICE_NAME},
    {"ConsoleOutput", "CONOUT$", DEVICE_NAME},
    {"PrinterPortWithAnExtension", "LPT1.sfx", DEVICE_NAME},
    {"SerialPortInAFolder", "rips\\COM2.sfx", DEVICE_NAME},
    {"SerialPortInTheDeviceNamespace", "\\\\.\\COM1", DEVICE_NAME},
    {"ConsoleInTheDeviceNamespace", "\\\\.\\CONIN$", DEVICE_NAME},
    {"SerialPortTenInTheDeviceNamespace", "\\\\.\\COM10", DEVICE},
    // The name ends at its first ':' as at its first '.', and the last part
    // of the path is the one that counts, past a drive.
    {"NulWithAColon", "NUL:", DEVICE_NAME},
    {"SerialPortWithAColon", "COM1:", DEVICE_NAME},
    {"LowerCaseSerialPortWithAColon", "com1:", DEVICE_NAME},
    {"SerialPortStream", "COM1:x.sfx", DEVICE_NAME},
    {"AuxWithAColon", "AUX:", DEVICE_NAME},
    {"NulExtensionAndColon", "nul.sfx:", DEVICE_NAME},
    {"NulStream", "NUL:x.sfx", DEVICE_NAME},
    {"DriveAndSerialPortWithAColon", "C:COM1:", DEVICE_NAME},
    {"AuxColonBeforeTheDot", "aux:.sfx", DEVICE_NAME},
    {"NulWithAColonAfterDotDot", "x.sfx\\..\\NUL:", DEVICE_NAME},
    {"NulSpaceDotColon", "NUL .:", DEVICE_NAME},
    // Windows 10 takes the superscript digits for digits, and COM¹ for a
    // port; Wine 8 does not, and the folder is not there.
    {"SerialPortSuperscriptOne", "missing\\COM\xC2\xB9.sfx", DEVICE_NAME_WHERE_RESOLVED},
    // \\.\ is resolved before it is opened, //./ as well; \\?\ is not.
    {"SerialPortPastDotDot", "\\\\.\\x\\..\\COM1", DEVICE_NAME},
    {"NulPastDotDotWithForwardSlashes", "//./x/../nul", DEVICE_NAME},
    {"NulWithABackslashAfterIt", "\\\\.\\nul\\", DEVICE_NAME},
    {"AuxPastDotDot", "\\\\.\\x\\..\\AUX", DEVICE_NAME},
    {"SerialPortThroughGlobalRoot", "\\\\.\\GLOBALROOT\\?\?\\COM1", DEVICE_NAME},
    {"NulThroughGlobalRootLiterally", "\\\\?\\GLOBALROOT\\?\?\\NUL", DEVICE_NAME},
    {"NulThroughGlobalRootPastDotDot", "\\\\.\\GLOBALROOT\\?\?\\x\\..\\NUL", DEVICE_NAME},
    {"NulThroughGlobalRootTwoBackslashes", "\\\\.\\GLOBALROOT\\?\?\\\\NUL", DEVICE_NAME},
    {"NulThroughGlobal", "\\\\.\\Global\\NUL", DEVICE_NAME},
    {"NullDeviceThroughGlobalRoot", "\\\\.\\GLOBALROOT\\Device\\Null", DEVICE_PATH},
    {"NullDeviceThroughGlobalRootLiterally", "\\\\?\\GLOBALROOT\\Device\\Null", DEVICE_PATH},
    {"NullDeviceThroughTheSystemsOwnForm", "\\?\?\\GLOBALROOT\\Device\\Null", DEVICE_PATH},
    {"RawVolume", "\\\\.\\C:", RAW_DISK},
    {"RawVolumeLiterally", "\\\\?\\C:", RAW_DISK},
    {"RawVolumeByNumber", "\\\\.\\HarddiskVolume1", RAW_DISK},
    {"RawVolumeByGuid", "\\\\?\\Volume{00000000-0000-0000-0000-000000000000}", RAW_DISK},
    {"RawDisk", "\\\\.\\PhysicalDrive0", RAW_DISK},
    {"PastADisk", "\\\\.\\PhysicalDrive0\\missing\\music.sfx", RAW_DISK},
    // Past a volume's name the path is a file's, here in a folder that is
    // not there.
    {"PastAVolumeByNumber", "\\\\.\\HarddiskVolume1\\missing\\music.sfx", nullptr},
    {"PastADiscDrive", "\\\\?\\CdRom0\\missing\\music.sfx", nullptr},
    {"Pipe", "\\\\.\\pipe\\{pipe}", PIPE},
    {"PipePastDotDot", "\\\\.\\x\\..\\pipe\\{pipe}", PIPE},
    {"PipeWithForwardSlashes", "//./pipe/{pipe}", PIPE},
    {"PipeThroughTheDeviceNamespace", "\\\\?\\GLOBALROOT\\Device\\NamedPipe\\{pipe}", DEVICE_PATH},
    {"PipeOnAShare", "\\\\localhost\\pipe\\{pipe}", PIPE},
    {"PipeOnAShareLiterally", "\\\\?\\UNC\\localhost\\pipe\\{pipe}", PIPE},
    {"Mailslot", "\\\\.\\mailslot\\dsplift-e2e", PIPE},
    // Taken literally, the name is a file's: a file that is not there.
    {"MissingFileOfADevicesNameLiterally", "\\\\?\\{workspace}\\missing\\nul.sfx", nullptr},
};

std::string with_replaced(std::string text, const std::string& mark, const std::string& by) {
  const auto at = text.find(mark);
  return at == std::string::npos ? text : text.replace(at, mark.size(), by);
}

// What the tool says after the name of an archive in a folder that is not
// there, in the system's own words.
std::string reason_for_a_missing_folder(const Workspace& ws) {
  const std::string archive = utf8_from_path(ws.path("missing/music.sfx").make_preferred());
  const ProcessResult result = run_tool(ws, {archive});
  const std::string before = as_printed("dsplift: " + archive + ": ");
  EXPECT_TRUE(result.err.starts_with(before)) << result.err;
  return result.err.substr(std::min(before.size(), result.err.size()));
}

// Whether the system resolves `path` into the folder of the names of
// devices, as it does a name it keeps for one.
bool resolves_to_a_device(const std::string& path) {
  wchar_t full[MAX_PATH] = {};
  const DWORD length = ::GetFullPathNameW(to_wide(path).c_str(), MAX_PATH, full, nullptr);
  return length > 0 && length < MAX_PATH && std::wstring_view{full}.starts_with(L"\\\\.\\");
}

class DeviceArchiveTest : public ::testing::TestWithParam<DeviceArchiveCase> {};

TEST_P(DeviceArchiveTest, IsErrorOpeningAtOnce) {
  const DeviceArchiveCase& c = GetParam();
  Workspace ws;
  WatchedPipe pipe;
  ASSERT_TRUE(pipe.ready()) << "error " << ::GetLastError();
  const std::string archive = with_replaced(with_replaced(c.archive, "{pipe}", pipe.name()), "{workspace}",
                                            utf8_from_path(fs::absolute(ws.dir()).make_preferred()));
  std::vector<std::string> command = tool().command;
  command.push_back(archive);
  const ProcessResult result = run_process_within(command, ws.dir(), TIME_LIMIT);
  EXPECT_EQ(result.out, as_printed(BANNER + "error opening " + archive + "\n"));
  EXPECT_EQ(result.status, 1) << "-1: still running after " << TIME_LIMIT << " ms";
  const char* reason = c.reason;
  if (reason == DEVICE_NAME_WHERE_RESOLVED) reason = resolves_to_a_device(archive) ? DEVICE_NAME : nullptr;
  if (reason != nullptr) {
    EXPECT_EQ(result.err, as_printed(explained(archive, reason)));
  } else {
    EXPECT_EQ(result.err, as_printed("dsplift: " + archive + ": ") + reason_for_a_missing_folder(ws));
  }
  EXPECT_FALSE(pipe.opened()) << "the run opened the pipe";
  EXPECT_TRUE(same_snapshot({}, snapshot(ws.dir())));
}

INSTANTIATE_TEST_SUITE_P(Archives, DeviceArchiveTest, ::testing::ValuesIn(DEVICE_ARCHIVES),
                         [](const auto& info) { return std::string{info.param.name}; });

// The outputs of `archive` as they should be, read back through the
// extended form from `folder`.
void expect_outputs_in(const fs::path& folder, const std::string& base, const fixture::BuiltArchive& archive) {
  for (std::size_t i = 0; i < archive.entries.size(); ++i) {
    const std::string name = output_name(base, i);
    EXPECT_EQ(fixture::read_file(extended(folder / path_from_utf8(name))), modelled_output(archive, i)) << name;
  }
}

// Every path the tool hands the system here is MAX_PATH characters or
// longer: the archive's, each output's and each temporary file's. Windows
// starts no process in a folder that long, and Wine neither, so the tool runs
// in a folder just short enough and reaches further from there, by relative
// names and by absolute ones. Wine takes such paths in their ordinary form
// too, so this shows that the extended form the tool turns them into reaches
// the same files (the unit table shows that it turns them).
TEST(LongFolder, ExtractsIntoFoldersDeeperThanMaxPath) {
  Workspace ws;
  // The current folder: 240 characters, as deep as a process can start in.
  const std::string start = utf8_from_path(fs::absolute(ws.dir()).make_preferred());
  ASSERT_LT(start.size(), 200U);
  const std::string here_name = std::string(240 - start.size() - 1, 'h');
  const fs::path here = ws.dir() / here_name;
  const std::string deeper = std::string(60, 'd') + "/" + std::string(60, 'e');
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> remove_here{
      &here, [](const fs::path* path) { remove_tree(extended(*path).wstring()); }};
  ASSERT_TRUE(fs::create_directories(extended(here / path_from_utf8(deeper))));
  ASSERT_TRUE(fixture::write_file(extended(here / "music.sfx"), THREE.bytes));
  ASSERT_TRUE(fixture::write_file(extended(here / path_from_utf8(deeper) / "rips.sfx"), THREE.bytes));
  ASSERT_EQ(utf8_from_path(here.wstring()).size(), 240U);

  std::vector<std::string> command = tool().command;
  const auto run_here = [&](const std::string& argument) {
    std::vector<std::string> with_argument = command;
    with_argument.push_back(argument);
    const ProcessResult result = run_process(with_argument, here);
    EXPECT_EQ(result.out, as_printed(BANNER + listing_of(THREE, 3)));
    EXPECT_EQ(result.status, 0);
  };
  {
    SCOPED_TRACE("a short name whose absolute form is long, the outputs in the current folder");
    run_here("music.sfx");
    expect_outputs_in(here, "music", THREE);
  }
  {
    SCOPED_TRACE("a relative path with .. and forward slashes, the outputs beside the archive");
    run_here(deeper + "/../" + std::string(60, 'e') + "/rips.sfx");
    expect_outputs_in(here / path_from_utf8(deeper), "rips", THREE);
  }
  {
    SCOPED_TRACE("an absolute path with backslashes, the outputs in the current folder");
    run_here(start + "\\" + here_name + "\\" + std::string(60, 'd') + "\\" + std::string(60, 'e') + "\\rips.sfx");
    expect_outputs_in(here, "rips", THREE);
  }
  // Nothing else: no temporary file stayed anywhere.
  std::vector<std::string> left;
  walk_tree(extended(here).wstring(), [&left](const std::wstring&, const std::wstring& name, bool) {
    left.push_back(utf8_from_path(fs::path{name}));
  });
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{std::string(60, 'd'), std::string(60, 'e'), "music.sfx", "music000.dsp",
                                            "music001.dsp", "music002.dsp", "rips.sfx", "rips000.dsp", "rips000.dsp",
                                            "rips001.dsp", "rips001.dsp", "rips002.dsp", "rips002.dsp"}));
}

// The large second stream, with an earlier run's output at stream 1's name.
const fixture::Bytes EARLIER_OUTPUT = fixture::pattern(60, 9);

fixture::BuiltArchive prepare_large_second_stream(Workspace& ws) {
  fixture::BuiltArchive archive = put_large_second_stream(ws);
  EXPECT_TRUE(fixture::write_file(ws.path("music001.dsp"), EARLIER_OUTPUT));
  return archive;
}

// What a run over the large second stream left beside its archive: the
// archive, of 256 MiB, is not read back whole but told by its size, and set
// aside before the directory is read.
Snapshot left_beside_the_large_archive(const Workspace& ws, const fixture::BuiltArchive& archive) {
  EXPECT_EQ(fs::file_size(ws.path("music.sfx")), archive.bytes.size() + LARGE_STREAM_SIZE);
  fs::remove(ws.path("music.sfx"));
  return snapshot(ws.dir());
}

// A run ended in the middle of stream 1 leaves stream 0's output, the
// earlier output at stream 1's name as it was, and nothing else: no partial
// file, no temporary one.
void expect_ended_in_stream_1(const Workspace& ws, const fixture::BuiltArchive& archive) {
  EXPECT_TRUE(same_snapshot(
      {{"music000.dsp", file_entry(modelled_output(archive, 0))}, {"music001.dsp", file_entry(EARLIER_OUTPUT)}},
      left_beside_the_large_archive(ws, archive)));
}

// Task Manager, a CI job cancelled, a debugger detached: TerminateProcess
// gives the tool no chance to run any code of its own, yet nothing partial
// stays under any name, no temporary file either, and the earlier output at
// the name is untouched.
TEST(EndedEarly, KilledInTheMiddleOfAStreamLeavesNothingPartial) {
  Workspace ws;
  const fixture::BuiltArchive archive = prepare_large_second_stream(ws);
  const Handle no_output = adopt(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, inheritable(),
                                               OPEN_EXISTING, 0, nullptr));
  std::vector<std::string> command = tool().command;
  command.emplace_back("music.sfx");
  const auto started = start_process(command, ws.dir(), StandardHandles{nullptr, no_output.get(), no_output.get()});
  ASSERT_TRUE(started);
  ASSERT_TRUE(caught_writing(*started, ws.dir()));
  constexpr UINT KILLED = 99;
  ASSERT_NE(::TerminateProcess(started->process.get(), KILLED), 0);
  EXPECT_EQ(wait_for_exit(*started), std::optional<DWORD>{KILLED});
  expect_ended_in_stream_1(ws, archive);
}

// A player that opens the earlier output while its stream is being written
// holds it when the new file is to replace it: the run ends with "error
// opening" at that point, the name keeps its bytes and the new file goes.
TEST(OutputHeldOpen, OnlyOnceItsStreamIsWrittenIsErrorOpening) {
  Workspace ws;
  const fixture::BuiltArchive archive = prepare_large_second_stream(ws);
  Workspace elsewhere;
  const fs::path listing_path = elsewhere.path("listing.txt");
  Handle listing = adopt(::CreateFileW(listing_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, inheritable(),
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(listing);
  std::vector<std::string> command = tool().command;
  command.emplace_back("music.sfx");
  const auto started = start_process(command, ws.dir(), StandardHandles{nullptr, listing.get(), listing.get()});
  ASSERT_TRUE(started);
  ASSERT_TRUE(caught_writing(*started, ws.dir()));
  const Handle player =
      adopt(::CreateFileW(ws.path("music001.dsp").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(player);
  const std::optional<DWORD> exit_code = wait_for_exit(*started, 120000);
  listing.reset();
  const fixture::Bytes bytes = fixture::read_file(listing_path);
  const std::string printed(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (exit_code == std::optional<DWORD>{0}) {
    GTEST_SKIP() << "Wine renames over a file held open without delete sharing";
  }
  EXPECT_EQ(exit_code, std::optional<DWORD>{1});
  // Standard error shares the file: the line that says why follows.
  const std::string contract = as_printed(BANNER + listing_of(archive, 2) + "error opening music001.dsp\n");
  EXPECT_EQ(printed.substr(0, contract.size()), contract);
  EXPECT_TRUE(printed.substr(contract.size()).starts_with("dsplift: music001.dsp: ")) << printed;
  expect_ended_in_stream_1(ws, archive);
}

// Standard output a pipe whose reader has gone: the listing is lost, status
// 1, no output is named, and standard error says so with the system's
// reason, whose words follow the user's language.
TEST(LostListing, SaysWhyOnStandardError) {
  Workspace ws;
  ws.add_input("music.sfx", THREE.bytes);
  Workspace elsewhere;
  const fs::path error_path = elsewhere.path("error.txt");
  Handle error = adopt(::CreateFileW(error_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, inheritable(), CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(error);
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  ASSERT_NE(::CreatePipe(&reader, &writer, inheritable(), 0), 0);
  const Handle listing{writer};
  static_cast<void>(::CloseHandle(reader));
  std::vector<std::string> command = tool().command;
  command.emplace_back("music.sfx");
  const auto started = start_process(command, ws.dir(), StandardHandles{nullptr, listing.get(), error.get()});
  ASSERT_TRUE(started);
  EXPECT_EQ(wait_for_exit(*started, 60000), std::optional<DWORD>{1});
  error.reset();
  const fixture::Bytes bytes = fixture::read_file(error_path);
  const std::string err(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string before_reason = "dsplift: error writing the listing to standard output: ";
  const std::string line_end = as_printed("\n");
  EXPECT_TRUE(err.starts_with(before_reason) && err.ends_with(line_end) &&
              err.size() > before_reason.size() + line_end.size() && err.find('\n') == err.size() - 1)
      << err;
  EXPECT_TRUE(same_snapshot(ws.expected(), snapshot(ws.dir())));
}

constexpr const char* NO_CONSOLE =
    "no console opens here: Wine without a display opens only windowless ones, and this one did not work";

// In a console the tool writes characters, not bytes in a code page: a name
// beyond the console's code page shows as itself, and the console's code
// page is the same after the run, as it was during it. A console that is no
// run's own (a Command Prompt's) is told nothing of the output folder.
TEST(Console, ShowsNamesAsCharactersAndLeavesItsCodePage) {
  SharedConsole console;
  if (!console.ready()) GTEST_SKIP() << NO_CONSOLE;
  const UINT code_page = ::GetConsoleOutputCP();
  Workspace ws;
  std::vector<std::string> command = tool().command;
  command.emplace_back("Jürgen_Łódź.sfx");
  const auto started = start_process(command, ws.dir(), console.handles());
  ASSERT_TRUE(started);
  EXPECT_EQ(wait_for_exit(*started, 60000), std::optional<DWORD>{1});
  const std::wstring screen = console.screen();
  EXPECT_NE(screen.find(to_wide(BANNER + "error opening Jürgen_Łódź.sfx\n")), std::wstring::npos) << utf8(screen);
  EXPECT_EQ(screen.find(L"output folder"), std::wstring::npos) << utf8(screen);
  EXPECT_EQ(::GetConsoleOutputCP(), code_page);
}

// Started without a console window the user could see (Task Scheduler,
// Start-Process -WindowStyle Hidden, a front end that does not capture the
// output), or without any console, the tool has a console of its own or none
// at all: no one could answer a key prompt, so it never waits for one. Under
// Wine a console made without a window lists the tool alone, with standard
// input and output on it, as a console opened for a file dropped in Explorer
// would.
struct UnseenStart {
  const char* name;
  DWORD flags;
  // Standard handles on NUL, as a launcher that discards the output gives;
  // otherwise those of the console the tool is given.
  bool output_discarded;

  friend void PrintTo(const UnseenStart& c, std::ostream* os) { *os << c.name; }
};

const UnseenStart UNSEEN_STARTS[] = {
    {"ConsoleWithoutAWindow", CREATE_NO_WINDOW, false},
    {"NoConsoleOutputDiscarded", DETACHED_PROCESS, true},
};

class UnseenStartTest : public ::testing::TestWithParam<UnseenStart> {};

TEST_P(UnseenStartTest, EndsByItselfWithoutWaitingForAKey) {
  Workspace ws;
  ws.add_input("music.sfx", THREE.bytes);
  expect_outputs(ws, "music", THREE, 3);
  std::vector<std::string> command = tool().command;
  command.emplace_back("music.sfx");
  const Handle nul = adopt(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         inheritable(), OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(nul);
  const std::optional<StandardHandles> handles =
      GetParam().output_discarded ? std::optional{StandardHandles{nul.get(), nul.get(), nul.get()}} : std::nullopt;
  const auto started = start_process(command, ws.dir(), handles, GetParam().flags);
  ASSERT_TRUE(started);
  EXPECT_EQ(wait_for_exit(*started, TIME_LIMIT), std::optional<DWORD>{0})
      << "still running after " << TIME_LIMIT << " ms: waiting for a key no one can press";
  EXPECT_TRUE(same_snapshot(ws.expected(), snapshot(ws.dir())));
}

INSTANTIATE_TEST_SUITE_P(Starts, UnseenStartTest, ::testing::ValuesIn(UNSEEN_STARTS),
                         [](const auto& info) { return std::string{info.param.name}; });

// In a console of its own the run ends by naming, on standard error, the
// folder its outputs went to, in full, whether it succeeded or not: a file
// dropped in Explorer is given as a full path with backslashes, which puts
// the outputs in the folder the program was started in, and nothing else in
// that console shows it. Under Wine the console made without a window
// (UnseenStart's) is the run's own, as Explorer's is; the run is given its
// input and output there and standard error in a file the case reads.
struct OwnConsoleRun {
  const char* name;
  bool full_path;             // given as Explorer gives it: the drive, then backslashes
  const char* folder;         // where the outputs go, relative to the workspace
  std::size_t header_kept;    // the archive is THREE cut to this many bytes; 0 for all of it
  const char* folder_in_way;  // an output's name in that folder that a folder holds, or nullptr
  const char* reason;         // standard error's reason before the folder's line, or nullptr
  int status;

  friend void PrintTo(const OwnConsoleRun& c, std::ostream* os) { *os << c.name; }
};

const OwnConsoleRun OWN_CONSOLE_RUNS[] = {
    {"DroppedWhole", true, "", 0, nullptr, nullptr, 0},
    {"ForwardSlashesKeepTheFolder", false, "rips", 0, nullptr, nullptr, 0},
    {"DroppedDamaged", true, "", 40, nullptr, "not an archive: shorter than the 64-byte header", 1},
    {"DroppedOntoAFolderInTheWay", true, "", 0, "music001.dsp", "Is a directory", 1},
};

class OwnConsoleTest : public ::testing::TestWithParam<OwnConsoleRun> {};

TEST_P(OwnConsoleTest, EndsByNamingTheOutputFolderInFull) {
  const OwnConsoleRun& c = GetParam();
  Workspace ws;
  const std::string archive = "rips/music.sfx";
  const fixture::Bytes& whole = THREE.bytes;
  ws.add_input(archive, c.header_kept == 0 ? whole : fixture::Bytes(whole.begin(), whole.begin() + c.header_kept));
  const fs::path folder_part{c.folder};
  if (c.folder_in_way != nullptr) ws.add_folder((folder_part / c.folder_in_way).generic_string());
  const std::size_t written = c.header_kept != 0 ? 0 : c.folder_in_way != nullptr ? 1 : 3;
  expect_outputs(ws, (folder_part / "music").generic_string(), THREE, written);
  fs::path argument_path = c.full_path ? fs::absolute(ws.path(archive)) : path_from_utf8(archive);
  std::string argument = utf8_from_path(argument_path.make_preferred());
  if (!c.full_path) std::replace(argument.begin(), argument.end(), '\\', '/');
  Workspace elsewhere;
  const fs::path error_path = elsewhere.path("error.txt");
  Handle error = adopt(::CreateFileW(error_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, inheritable(), CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(error);
  std::vector<std::string> command = tool().command;
  command.push_back(argument);
  // Input and output left out are the new console's, as Wine gives them.
  const auto started =
      start_process(command, ws.dir(), StandardHandles{nullptr, nullptr, error.get()}, CREATE_NO_WINDOW);
  ASSERT_TRUE(started);
  EXPECT_EQ(wait_for_exit(*started, TIME_LIMIT), std::optional<DWORD>{static_cast<DWORD>(c.status)});
  error.reset();
  const fixture::Bytes bytes = fixture::read_file(error_path);
  const std::string err(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  fs::path folder = fs::absolute(ws.path(c.folder)).lexically_normal();
  std::string shown = utf8_from_path(folder.make_preferred());
  if (shown.ends_with('\\')) shown.pop_back();
  std::string explanation;
  if (c.reason != nullptr) explanation = explained(c.folder_in_way != nullptr ? c.folder_in_way : argument, c.reason);
  EXPECT_EQ(err, as_printed(explanation + "dsplift: output folder: " + shown + "\n"));
  EXPECT_TRUE(same_snapshot(ws.expected(), snapshot(ws.dir())));
}

INSTANTIATE_TEST_SUITE_P(Starts, OwnConsoleTest, ::testing::ValuesIn(OWN_CONSOLE_RUNS),
                         [](const auto& info) { return std::string{info.param.name}; });

// The case shares the console with the tool, so it is told of the events
// it sends too; it notes them and stays.
std::atomic<int> events_seen{0};

BOOL WINAPI note_and_stay(DWORD /*event*/) {
  ++events_seen;
  return TRUE;
}

struct ConsoleEvent {
  const char* name;
  DWORD event;     // sent to every process of the console, as a key press does
  bool new_group;  // the tool started in a process group of its own
  bool ends_the_run;

  friend void PrintTo(const ConsoleEvent& c, std::ostream* os) { *os << c.name; }
};

const ConsoleEvent CONSOLE_EVENTS[] = {
    {"CtrlC", CTRL_C_EVENT, false, true},
    {"CtrlBreak", CTRL_BREAK_EVENT, false, true},
    // A new process group starts with Ctrl+C turned off, as `start /b` and
    // some launchers leave it: the run goes on to the end.
    {"CtrlCTurnedOffWhenStarted", CTRL_C_EVENT, true, false},
};

class ConsoleEventTest : public ::testing::TestWithParam<ConsoleEvent> {};

// Ctrl+C and Ctrl+Break in the middle of a stream end the run with the
// status Ctrl+C gives, leave nothing partial and no temporary file, and
// leave the earlier output at the stream's name as it was.
TEST_P(ConsoleEventTest, EndsTheRunLeavingNothingPartial) {
  const ConsoleEvent& c = GetParam();
  SharedConsole console;
  if (!console.ready()) GTEST_SKIP() << NO_CONSOLE;
  Workspace ws;
  const fixture::BuiltArchive archive = prepare_large_second_stream(ws);
  const UINT code_page = ::GetConsoleOutputCP();
  ASSERT_NE(::SetConsoleCtrlHandler(note_and_stay, TRUE), 0);
  events_seen = 0;

  std::vector<std::string> command = tool().command;
  command.emplace_back("music.sfx");
  const auto started = start_process(command, ws.dir(), console.handles(), c.new_group ? CREATE_NEW_PROCESS_GROUP : 0);
  ASSERT_TRUE(started);
  ASSERT_TRUE(caught_writing(*started, ws.dir()));
  EXPECT_EQ(::GetConsoleOutputCP(), code_page) << "the run switched the console's code page";
  if (::GenerateConsoleCtrlEvent(c.event, 0) == 0) {
    const DWORD error = ::GetLastError();
    ASSERT_EQ(c.event, static_cast<DWORD>(CTRL_BREAK_EVENT)) << "error " << error;
    GTEST_SKIP() << "Wine sends no Ctrl+Break to a console (GenerateConsoleCtrlEvent fails with error " << error << ")";
  }
  const std::optional<DWORD> exit_code = wait_for_exit(*started, 120000);
  EXPECT_GT(events_seen.load(), 0) << "the event never reached the console";
  static_cast<void>(::SetConsoleCtrlHandler(note_and_stay, FALSE));

  if (c.ends_the_run) {
    EXPECT_EQ(exit_code, std::optional<DWORD>{STATUS_CONTROL_C_EXIT});
    expect_ended_in_stream_1(ws, archive);
  } else {
    EXPECT_EQ(exit_code, std::optional<DWORD>{0});
    // 96 bytes of DSP header, then the stream's samples, told by its size
    // too.
    EXPECT_EQ(fs::file_size(ws.path("music001.dsp")), 96 + std::uintmax_t{LARGE_STREAM_SIZE});
    fs::remove(ws.path("music001.dsp"));
    EXPECT_TRUE(same_snapshot({{"music000.dsp", file_entry(modelled_output(archive, 0))}},
                              left_beside_the_large_archive(ws, archive)));
  }
  EXPECT_EQ(::GetConsoleOutputCP(), code_page);
}

INSTANTIATE_TEST_SUITE_P(Events, ConsoleEventTest, ::testing::ValuesIn(CONSOLE_EVENTS),
                         [](const auto& info) { return std::string{info.param.name}; });

// Waits until some hundreds of outputs stand, the workers well ahead.
::testing::AssertionResult well_under_way(const StartedProcess& tool_process, const fs::path& folder) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Stream 400 has no earlier file: its name appears when it is given.
  const std::string mark = output_name("music", 400);
  while (!fs::exists(folder / mark)) {
    if (wait_for_exit(tool_process, 0)) return ::testing::AssertionFailure() << "the run ended before it was stopped";
    if (std::chrono::steady_clock::now() > give_up) return ::testing::AssertionFailure() << "the run never got going";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ::testing::AssertionSuccess();
}

// TerminateProcess gives the tool no chance to run code of its own, and
// Ctrl+C ends it from the handler's thread while workers write ahead: each
// leaves a prefix of complete outputs, every later name as it was, and no
// temporary name.
TEST(WriteAheadEndings, LeaveAPrefixOfCompleteOutputs) {
  const Scene& scene = many_small_streams();
  for (const bool by_console_event : {false, true}) {
    SCOPED_TRACE(by_console_event ? "Ctrl+C" : "TerminateProcess");
    std::optional<SharedConsole> console;
    if (by_console_event) {
      console.emplace();
      if (!console->ready()) {
        std::cout << "Ctrl+C: " << NO_CONSOLE << '\n';
        continue;
      }
    }
    Workspace ws;
    lay_out(scene, ws.dir());
    if (HasFatalFailure()) return;
    const Snapshot before = snapshot(ws.dir());
    const Handle no_output = adopt(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 inheritable(), OPEN_EXISTING, 0, nullptr));
    const StandardHandles handles =
        console ? console->handles() : StandardHandles{nullptr, no_output.get(), no_output.get()};
    if (console) {
      ASSERT_NE(::SetConsoleCtrlHandler(note_and_stay, TRUE), 0);
    }
    const auto started = start_process({DSPLIFT_AHEAD, "music.sfx"}, ws.dir(), handles);
    ASSERT_TRUE(started);
    ASSERT_TRUE(well_under_way(*started, ws.dir()));
    if (console) {
      ASSERT_NE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 0);
      EXPECT_EQ(wait_for_exit(*started, 60000), std::optional<DWORD>{STATUS_CONTROL_C_EXIT});
      static_cast<void>(::SetConsoleCtrlHandler(note_and_stay, FALSE));
    } else {
      constexpr UINT KILLED = 99;
      ASSERT_NE(::TerminateProcess(started->process.get(), KILLED), 0);
      EXPECT_EQ(wait_for_exit(*started), std::optional<DWORD>{KILLED});
    }
    expect_a_prefix(scene, before, ws.dir());
  }
}

// A base name as long as a name in a folder leaves space for, run twice: the
// temporary names fit wherever the outputs do, and the second run replaces
// every output of the first.
TEST(LongBaseName, RunTwiceReplacesTheFirstRunsOutputs) {
  Workspace ws;
  const std::string base(230, 'b');
  ws.add_input(base + ".sfx", THREE.bytes);
  expect_outputs(ws, base, THREE, THREE.entries.size());
  for (const char* run : {"first run", "second run"}) {
    SCOPED_TRACE(run);
    const ProcessResult result = run_tool(ws, {base + ".sfx"});
    EXPECT_EQ(result.out, as_printed(BANNER + listing_of(THREE, THREE.entries.size())));
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(same_snapshot(ws.expected(), snapshot(ws.dir())));
  }
}

// A link to the archive itself at an output's name, which the run holds
// open: where the system renames with POSIX semantics the link is replaced,
// as on Linux; where it does not (older Windows, Wine 8) the name is refused
// with the archive as it was, and the reason says what the system would not
// replace. Either way the archive keeps its bytes; the case says which it saw.
struct ArchiveLink {
  const char* name;
  bool (*make)(const fs::path& link, const fs::path& archive);

  friend void PrintTo(const ArchiveLink& c, std::ostream* os) { *os << c.name; }
};

const ArchiveLink ARCHIVE_LINKS[] = {
    {"HardLink",
     [](const fs::path& link, const fs::path& archive) {
       return ::CreateHardLinkW(link.c_str(), archive.c_str(), nullptr) != 0;
     }},
    {"SymbolicLink",
     [](const fs::path& link, const fs::path&) {
       return ::CreateSymbolicLinkW(link.c_str(), L"music.sfx", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
     }},
};

class ArchiveLinkTest : public ::testing::TestWithParam<ArchiveLink> {};

TEST_P(ArchiveLinkTest, IsReplacedOrRefusedWithTheArchiveIntact) {
  Workspace ws;
  ws.add_input("music.sfx", THREE.bytes);
  if (!GetParam().make(ws.path("music001.dsp"), ws.path("music.sfx"))) {
    GTEST_SKIP() << "no such link can be made here: error " << ::GetLastError();
  }
  const ProcessResult result = run_tool(ws, {"music.sfx"});
  EXPECT_EQ(fixture::read_file(ws.path("music.sfx")), THREE.bytes) << "the archive changed";
  const bool still_a_link = fs::is_symlink(ws.path("music001.dsp"));
  if (result.status == 0) {
    std::cout << GetParam().name << " to the archive: replaced\n";
    EXPECT_EQ(result.out, as_printed(BANNER + listing_of(THREE, 3)));
    EXPECT_FALSE(still_a_link);
    expect_outputs(ws, "music", THREE, 3);
    EXPECT_TRUE(same_snapshot(ws.expected(), snapshot(ws.dir())));
  } else {
    std::cout << GetParam().name << " to the archive: refused, the file held open (no POSIX semantics here)\n";
    EXPECT_EQ(result.out, as_printed(BANNER + listing_of(THREE, 2) + "error opening music001.dsp\n"));
    EXPECT_EQ(result.err, as_printed(explained("music001.dsp", ARCHIVE_LINK)));
    EXPECT_EQ(result.status, 1);
    expect_outputs(ws, "music", THREE, 1);
    if (std::string{GetParam().name} == "SymbolicLink") {
      // The link is told by its kind, then set aside, so that reading the
      // directory never follows it to the archive.
      EXPECT_TRUE(still_a_link);
      EXPECT_NE(::DeleteFileW(ws.path("music001.dsp").c_str()), 0);
    } else {
      ws.expect_file("music001.dsp", THREE.bytes);
    }
    EXPECT_TRUE(same_snapshot(ws.expected(), snapshot(ws.dir())));
  }
}

INSTANTIATE_TEST_SUITE_P(Names, ArchiveLinkTest, ::testing::ValuesIn(ARCHIVE_LINKS),
                         [](const auto& info) { return std::string{info.param.name}; });

// A name that is another file's short (8.3) alias reaches that file: the
// tool refuses it rather than write over a file that is not the output's.
// Where Wine or the drive gives the user's file no alias of an output's
// form, there is nothing to show.
TEST(Names, AnotherFilesShortAliasIsErrorOpening) {
  Workspace ws;
  const fixture::Bytes users = fixture::pattern(80, 6);
  const fs::path long_name = ws.path("song-master-take-114679.dsp");
  ASSERT_TRUE(fixture::write_file(long_name, users));
  std::wstring alias(MAX_PATH, L'\0');
  alias.resize(::GetShortPathNameW(long_name.c_str(), alias.data(), MAX_PATH));
  alias = fs::path{alias}.filename().wstring();
  // BASE then three digits then ".DSP", as an output of the archive BASE.sfx
  // is named.
  const bool output_form =
      alias.size() == 12 && alias.substr(8) == L".DSP" &&
      std::all_of(alias.begin() + 5, alias.begin() + 8, [](wchar_t c) { return std::iswdigit(c); });
  if (!output_form) GTEST_SKIP() << "the file's short name here is " << utf8(alias) << ", no output's";
  std::string base = utf8(alias.substr(0, 5));
  std::transform(base.begin(), base.end(), base.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  const std::size_t index = std::stoul(alias.substr(5, 3));
  const fixture::BuiltArchive archive = fixture::build_pattern_archive(index + 2, 40);
  ASSERT_TRUE(fixture::write_file(ws.path(base + ".sfx"), archive.bytes));
  Snapshot expected = snapshot(ws.dir());

  const ProcessResult result = run_tool(ws, {base + ".sfx"});
  const std::string refused = output_name(base, index);
  EXPECT_EQ(result.out, as_printed(BANNER + listing_of(archive, index + 1) + "error opening " + refused + "\n"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(fixture::read_file(long_name), users) << "the run wrote over the file " << refused << " is an alias of";
  // The outputs before the refused one, and every other name as it was.
  for (std::size_t i = 0; i < index; ++i) expected[output_name(base, i)] = file_entry(modelled_output(archive, i));
  EXPECT_TRUE(same_snapshot(expected, snapshot(ws.dir())));
}

// An output named a.b:c000.dsp would be the stream c000.dsp of the file
// a.b, so it is refused: nothing is written into a.b. The archive a.b:c.sfx
// is opened as the system takes the name: on NTFS the stream c.sfx of a.b,
// under Wine a file of that name.
TEST(Names, AColonInAnOutputsNameIsErrorOpening) {
  Workspace ws;
  const fixture::Bytes users = fixture::pattern(70, 4);
  ASSERT_TRUE(fixture::write_file(ws.path("a.b"), users));
  // Read before the archive is there, and again once it is gone: a name with
  // a colon is walked as no path.
  const Snapshot before = snapshot(ws.dir());
  const fs::path archive = extended(ws.path("a.b:c.sfx"));
  ASSERT_TRUE(fixture::write_file(archive, THREE.bytes));
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> remove_archive{
      &archive, [](const fs::path* path) { static_cast<void>(::DeleteFileW(path->c_str())); }};

  const ProcessResult result = run_tool(ws, {"a.b:c.sfx"});
  EXPECT_EQ(result.out, as_printed(BANNER + listing_of(THREE, 1) + "error opening a.b:c000.dsp\n"));
  EXPECT_EQ(result.err, as_printed(explained("a.b:c000.dsp", STREAM)));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(fixture::read_file(ws.path("a.b")), users);
  EXPECT_EQ(::GetFileAttributesW(extended(ws.path("a.b:c000.dsp")).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(fixture::read_file(archive), THREE.bytes);
  EXPECT_NE(::DeleteFileW(archive.c_str()), 0);
  EXPECT_TRUE(same_snapshot(before, snapshot(ws.dir())));
}

// An empty archive name names no file: the run says it is not found, in the
// words it has for any missing archive, rather than whatever error the
// system was left with before.
TEST(Names, AnEmptyArchiveNameIsNotFound) {
  Workspace ws;
  const ProcessResult missing = run_tool(ws, {"missing.sfx"});
  const std::string before = as_printed("dsplift: missing.sfx: ");
  ASSERT_TRUE(missing.err.starts_with(before)) << missing.err;
  const std::string not_found = missing.err.substr(before.size());

  const ProcessResult result = run_tool(ws, {""});
  EXPECT_EQ(result.out, as_printed(BANNER + "error opening \n"));
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.ends_with(": " + not_found)) << result.err;
  EXPECT_TRUE(same_snapshot({}, snapshot(ws.dir())));
}

// Makes empty files in `filler` until the drive has no inode left, then
// removes `left` of them.
void use_inodes_but(const fs::path& filler, std::uintmax_t left) {
  fs::create_directory(filler);
  std::vector<fs::path> made;
  for (int i = 0; i < 1000000; ++i) {
    const fs::path file = filler / std::to_wstring(i);
    if (!adopt(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr))) {
      break;
    }
    made.push_back(file);
  }
  for (std::uintmax_t i = 0; i < left && !made.empty(); ++i, made.pop_back()) {
    static_cast<void>(::DeleteFileW(made.back().c_str()));
  }
}

// Fills the drive with one file, then leaves `left` bytes free.
void use_space_but(const fs::path& filler, std::uintmax_t left) {
  const Handle file =
      adopt(::CreateFileW(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  const std::vector<char> chunk(4096, 'f');
  DWORD put = 0;
  while (::WriteFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &put, nullptr) != 0 && put != 0) {
  }
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file.get(), &size) == 0) return;
  size.QuadPart -= std::min<LONGLONG>(size.QuadPart, static_cast<LONGLONG>(left));
  static_cast<void>(::SetFilePointerEx(file.get(), size, nullptr, FILE_BEGIN));
  static_cast<void>(::SetEndOfFile(file.get()));
}

// FUSE keeps a file that was removed while still open under a .fuse_hidden
// name until its last descriptor is closed, and a process's descriptors are
// closed only once Linux has torn the process down, a moment after Wine
// says that it ended or that it let go. Waits until no such name stands in
// `folder`, for at most ten seconds: one that stays is the judge's to see.
void wait_until_fuse_lets_go(const fs::path& folder) {
  const auto hidden_left = [&folder] {
    return std::any_of(fs::directory_iterator(folder), fs::directory_iterator{}, [](const fs::directory_entry& item) {
      return item.path().filename().wstring().starts_with(L".fuse_hidden");
    });
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (hidden_left() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A kind of drive, as tests/e2e/wine_drives.sh makes it, and how far it is
// filled before each run: the limit meets the run part-way, at a first
// output or later, while the workers write ahead or not.
struct DriveKind {
  const char* name;
  wchar_t letter;
  std::uint32_t stream_size;
  void (*fill)(const fs::path& filler, std::uintmax_t left);
  std::vector<std::uintmax_t> left;  // how much is left free, a run for each
  bool runs_to_the_end;

  friend void PrintTo(const DriveKind& c, std::ostream* os) { *os << c.name; }
};

const DriveKind DRIVE_KINDS[] = {
    // No hard links: the run goes in order, renaming.
    {"ExfatThroughFuse", L'M', 4096, nullptr, {0}, true},
    // A link takes an inode on tmpfs, a rename does not, and the earlier
    // file, held open, keeps its inode once replaced: with one inode left
    // the folder cannot link at all.
    {"TmpfsOutOfInodes", L'N', 4096, use_inodes_but, {1, 2, 3, 6}, false},
    {"TmpfsOutOfSpace", L'O', 16384, use_space_but, {8192, 40960, 102400}, false},
};

class WriteAheadAndInOrderOnDrives : public ::testing::TestWithParam<DriveKind> {};

// On every kind of drive, with the first earlier file held open by a Linux
// program (whose hold Wine cannot see, so the file's name may go while its
// inode stays in use): the run ends at the first stream that cannot be
// written, says so, and every earlier file is as it was or replaced whole.
TEST_P(WriteAheadAndInOrderOnDrives, KeepEveryEarlierFileOrReplaceItWhole) {
  const DriveKind& c = GetParam();
  const FolderOnDrive drive{c.letter};
  if (drive.folder().empty()) {
    GTEST_SKIP() << "no drive " << static_cast<char>(c.letter) << ": here: tests/e2e/wine_drives.sh could not make it";
  }
  const Scene scene = make_scene(8, c.stream_size, every_index(3));
  for (const std::uintmax_t left : c.left) {
    for (const char* tool_path : {DSPLIFT_IN_ORDER, DSPLIFT_AHEAD}) {
      SCOPED_TRACE(std::string{tool_path} + ", " + std::to_string(left) + " left");
      const fs::path folder = drive.folder() / "run";
      const fs::path filler = drive.folder() / "filler";
      remove_tree(extended(folder).wstring());
      remove_tree(extended(filler).wstring());
      static_cast<void>(::DeleteFileW(filler.c_str()));
      ASSERT_TRUE(fs::create_directory(folder));
      lay_out(scene, folder);
      if (HasFatalFailure()) return;
      const Snapshot before = snapshot(folder);
      if (c.fill != nullptr) c.fill(filler, left);
      const ProcessResult result = [&] {
        const HeldOutsideWine player{folder / "music000.dsp"};
        return run_process({tool_path, "music.sfx"}, folder);
      }();
      wait_until_fuse_lets_go(folder);
      const std::size_t complete = expect_a_prefix(scene, before, folder);
      if (complete == scene.model.files.size()) {
        EXPECT_EQ(result.out, as_printed(BANNER + listing_of(scene.archive, complete)));
        EXPECT_EQ(result.status, 0);
        continue;
      }
      EXPECT_FALSE(c.runs_to_the_end) << "stopped at stream " << complete;
      const std::string name = output_name("music", complete);
      const std::string listed = as_printed(BANNER + listing_of(scene.archive, complete + 1));
      EXPECT_TRUE(result.out == listed + as_printed("error writing " + name + "\n") ||
                  result.out == listed + as_printed("error opening " + name + "\n"))
          << result.out;
      EXPECT_EQ(result.status, 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Drives, WriteAheadAndInOrderOnDrives, ::testing::ValuesIn(DRIVE_KINDS),
                         [](const auto& info) { return std::string{info.param.name}; });

// On a drive without hard links each output is renamed into place. Ended
// by TerminateProcess at any instant, the run leaves a prefix of complete
// outputs, every later earlier file as it was, and no temporary file, empty
// or not.
TEST(EndedEarly, KilledAtAnyInstantWithoutLinksLeavesNoTemporaryFile) {
  const FolderOnDrive drive{L'M'};
  if (drive.folder().empty()) GTEST_SKIP() << "no drive M: here: tests/e2e/wine_drives.sh could not make it";
  const Scene scene = make_scene(400, 64, every_index(400, 7));
  const fs::path folder = drive.folder() / "run";
  const auto prepare = [&] {
    remove_tree(extended(folder).wstring());
    ASSERT_TRUE(fs::create_directory(folder));
    lay_out(scene, folder);
  };
  const Handle no_output = adopt(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, inheritable(),
                                               OPEN_EXISTING, 0, nullptr));
  const StandardHandles handles{nullptr, no_output.get(), no_output.get()};
  std::vector<std::string> command = tool().command;
  command.emplace_back("music.sfx");
  // A whole run first, to know how long one takes.
  prepare();
  if (HasFatalFailure()) return;
  const Snapshot before = snapshot(folder);
  const auto started_at = std::chrono::steady_clock::now();
  {
    const auto whole = start_process(command, folder, handles);
    ASSERT_TRUE(whole);
    ASSERT_EQ(wait_for_exit(*whole, 120000), std::optional<DWORD>{0});
  }
  const auto whole_run =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started_at);
  std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<long long> instant{0, whole_run.count()};
  for (int round = 0; round < 16; ++round) {
    prepare();
    if (HasFatalFailure()) return;
    const auto started = start_process(command, folder, handles);
    ASSERT_TRUE(started);
    const long long at = instant(random);
    SCOPED_TRACE("killed " + std::to_string(at) + " us after the start");
    std::this_thread::sleep_for(std::chrono::microseconds(at));
    static_cast<void>(::TerminateProcess(started->process.get(), 99));
    static_cast<void>(wait_for_exit(*started));
    wait_until_fuse_lets_go(folder);
    expect_a_prefix(scene, before, folder);
  }
}

}  // namespace
}  // namespace dsplift::e2e
