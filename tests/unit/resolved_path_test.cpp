// What a path reaches once Windows has resolved it. Each row gives what
// Windows 10 and Windows 11 resolve the path to, with the current folder
// C:\rips, as Microsoft's documentation has it ("File path formats on
// Windows systems": legacy devices, DOS device paths, UNC paths; "Naming
// Files, Paths, and Namespaces": the reserved names, the superscript digits):
// before Windows 11 a device's name in any folder, with any extension, is
// the device; from Windows 11 only the bare name is. The judge sees only what
// came back, so the rule is checked on every system.

#include "platform/resolved_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "platform/errors.hpp"

namespace dsplift::platform {
namespace {

struct Resolution {
  std::wstring path;        // what the system resolved the path to
  std::error_code refusal;  // none: a file, or the root folder of a volume
};

struct ResolvedCase {
  const char* name;
  Resolution windows10;
  Resolution windows11;

  friend void PrintTo(const ResolvedCase& c, std::ostream* os) { *os << c.name; }
};

const std::error_code A_FILE;
const std::error_code DEVICE_NAME = NameRefusal::device_name;
const std::error_code DEVICE = NameRefusal::device;
const std::error_code DEVICE_NAMESPACE = NameRefusal::device_namespace;
const std::error_code RAW_DISK = NameRefusal::raw_disk;
const std::error_code PIPE = NameRefusal::pipe;

// A path both versions resolve alike.
ResolvedCase alike(const char* name, const std::wstring& path, std::error_code refusal) {
  return {name, {path, refusal}, {path, refusal}};
}

const ResolvedCase CASES[] = {
    // A bare name of a device is the device on every version.
    alike("Con", L"\\\\.\\CON", DEVICE_NAME),
    alike("SerialPort", L"\\\\.\\COM1", DEVICE_NAME),
    alike("PrinterPort", L"\\\\.\\LPT1", DEVICE_NAME),
    alike("LowerCaseNul", L"\\\\.\\nul", DEVICE_NAME),
    alike("ConsoleInput", L"\\\\.\\CONIN$", DEVICE_NAME),
    alike("SerialPortSuperscriptOne", L"\\\\.\\COM\u00B9", DEVICE_NAME),
    // With an extension, or in a folder, it is the device only before
    // Windows 11: CON.TXT, con.sfx, C:\rips\aux.x.sfx, COM1.x.sfx.
    {"ConWithAnExtension", {L"\\\\.\\CON", DEVICE_NAME}, {L"C:\\rips\\CON.TXT", A_FILE}},
    {"ConArchive", {L"\\\\.\\con", DEVICE_NAME}, {L"C:\\rips\\con.sfx", A_FILE}},
    {"NulArchive", {L"\\\\.\\nul", DEVICE_NAME}, {L"C:\\rips\\nul.sfx", A_FILE}},
    {"AuxWithTwoDotsInAFolder", {L"\\\\.\\aux", DEVICE_NAME}, {L"C:\\rips\\aux.x.sfx", A_FILE}},
    {"SerialPortWithTwoDots", {L"\\\\.\\COM1", DEVICE_NAME}, {L"C:\\rips\\COM1.x.sfx", A_FILE}},
    {"OutputOfANulArchive", {L"\\\\.\\NUL", DEVICE_NAME}, {L"C:\\rips\\NUL.music000.dsp", A_FILE}},
    {"SuperscriptWithAnExtension", {L"\\\\.\\COM\u00B3", DEVICE_NAME}, {L"C:\\rips\\COM\u00B3.sfx", A_FILE}},
    // Near misses are files on every version.
    alike("NoPortTen", L"C:\\rips\\COM10.sfx", A_FILE),
    alike("NulInsideALongerName", L"C:\\rips\\NULL.sfx", A_FILE),
    alike("SerialPortZero", L"C:\\rips\\COM0.sfx", A_FILE),
    // In \??\ only the names themselves are kept: COM10 is a port, not one
    // of them, and nul.sfx there is no name the system keeps.
    alike("SerialPortTenInTheDeviceNamespace", L"\\\\.\\COM10", DEVICE),
    alike("SerialPortZeroInTheDeviceNamespace", L"\\\\.\\COM0", DEVICE),
    alike("NulWithAnExtensionInTheDeviceNamespace", L"\\\\?\\nul.sfx", DEVICE),
    alike("NulWithABackslashAfterIt", L"\\\\.\\nul\\", DEVICE_NAME),
    // \\?\ is passed on as it is, so a device's name is a file's there.
    alike("ConArchiveLiterally", L"\\\\?\\C:\\rips\\con.sfx", A_FILE),
    alike("ConArchiveInTheSystemsOwnForm", L"\\??\\C:\\rips\\con.sfx", A_FILE),
    alike("DriveInTheDeviceNamespace", L"\\\\.\\C:\\Test\\Foo.txt", A_FILE),
    alike("VolumeByGuid", L"\\\\?\\Volume{b75e2c83-0000-0000-0000-602f00000000}\\Test\\Foo.txt", A_FILE),
    alike("ShareInTheDeviceNamespace", L"\\\\.\\UNC\\Server\\Share\\Test\\Foo.txt", A_FILE),
    // On a share no name is a device's.
    alike("Share", L"\\\\Server2\\Share\\Test\\Foo.txt", A_FILE),
    alike("NulOnAShare", L"\\\\Server2\\Share\\nul", A_FILE),
    alike("RootOfAShare", L"\\\\system07\\C$\\", A_FILE),
    alike("ServerWithoutAShare", L"\\\\system07", DEVICE),
    // Past a volume's name a path is a file on it; the volume itself, and a
    // disk with whatever after it, are refused.
    alike("PastAVolumeByNumber", L"\\\\?\\HarddiskVolume1\\rips\\music.sfx", A_FILE),
    alike("PastADiscDrive", L"\\\\.\\CdRom0\\rips\\music.sfx", A_FILE),
    alike("PastAPartition", L"\\\\.\\Harddisk0Partition1\\rips\\music.sfx", A_FILE),
    alike("RootOfAVolumeByNumber", L"\\\\.\\HarddiskVolume1\\", A_FILE),
    alike("PastAVolumeThroughGlobalRoot", L"\\\\.\\GLOBALROOT\\??\\HarddiskVolume1\\rips\\music.sfx", A_FILE),
    alike("VolumeByNumber", L"\\\\.\\HarddiskVolume1", RAW_DISK),
    alike("DiscDrive", L"\\\\.\\CdRom0", RAW_DISK),
    alike("Partition", L"\\\\?\\Harddisk0Partition1", RAW_DISK),
    alike("RawVolume", L"\\\\.\\C:", RAW_DISK),
    alike("VolumeByGuidItself", L"\\\\?\\Volume{b75e2c83-0000-0000-0000-602f00000000}", RAW_DISK),
    alike("Disk", L"\\\\.\\PhysicalDrive0", RAW_DISK),
    alike("PastADisk", L"\\\\.\\PhysicalDrive0\\rips\\music.sfx", RAW_DISK),
    alike("PastADiskByNumber", L"\\\\.\\Harddisk0\\rips\\music.sfx", RAW_DISK),
    alike("VolumeWithoutANumber", L"\\\\.\\HarddiskVolume\\rips\\music.sfx", RAW_DISK),
    alike("DiscDriveWithoutANumber", L"\\\\.\\CdRomX\\rips\\music.sfx", DEVICE),
    // The links to the root of the namespace and back are followed.
    alike("SerialPortThroughGlobalRoot", L"\\\\.\\GLOBALROOT\\??\\COM1", DEVICE_NAME),
    alike("NulThroughGlobal", L"\\\\.\\Global\\NUL", DEVICE_NAME),
    alike("NulThroughDosDevices", L"\\\\?\\GLOBALROOT\\DosDevices\\NUL", DEVICE_NAME),
    alike("NullDeviceThroughGlobalRoot", L"\\\\?\\GLOBALROOT\\Device\\Null", DEVICE_NAMESPACE),
    alike("VolumeDeviceThroughGlobalRoot", L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\x.sfx", DEVICE_NAMESPACE),
    alike("ElsewhereThroughGlobalRoot", L"\\\\?\\GLOBALROOT\\Sessions\\x.sfx", DEVICE),
    // Pipes and mailslots, in \??\ and on a share.
    alike("Pipe", L"\\\\.\\pipe\\dsplift", PIPE),
    alike("Mailslot", L"\\\\.\\MAILSLOT\\dsplift", PIPE),
    alike("PipeOnAShare", L"\\\\localhost\\PIPE\\dsplift", PIPE),
    alike("MailslotOnAShare", L"\\\\localhost\\MailSlot\\dsplift", PIPE),
    alike("PipeOnAShareLiterally", L"\\\\?\\UNC\\localhost\\pipe\\dsplift", PIPE),
    alike("OtherDevice", L"\\\\.\\Nsi", DEVICE),
};

class ResolvedPathTest : public ::testing::TestWithParam<ResolvedCase> {};

TEST_P(ResolvedPathTest, RefusesWhatIsNoFile) {
  const ResolvedCase& c = GetParam();
  EXPECT_EQ(refusal_of_resolved_path(c.windows10.path), c.windows10.refusal) << "Windows 10";
  EXPECT_EQ(refusal_of_resolved_path(c.windows11.path), c.windows11.refusal) << "Windows 11";
}

INSTANTIATE_TEST_SUITE_P(Paths, ResolvedPathTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string{info.param.name}; });

}  // namespace
}  // namespace dsplift::platform
