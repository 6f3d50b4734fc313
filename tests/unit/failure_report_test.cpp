// Every kind of failure a run can meet, and what the run prints for it: the
// line on standard output, the file that line names and why, in the
// system's own words wherever the system gave an error.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <system_error>

#include "cli/reasons.hpp"
#include "dsplift_version.hpp"
#include "tests/unit/system_errors.hpp"

namespace dsplift {
namespace {

using platform::NameRefusal;
using platform::Step;

const std::error_code FILE_ENDED{};  // a read that found the file's end

const std::string ARCHIVE = "music.sfx";
const std::string OUTPUT = "music001.dsp";  // stream 1's
const std::string OPTION = "--version";     // an archive argument that looks like an option
constexpr std::uint64_t ARCHIVE_SIZE = 0x80;

std::string text(const std::error_code& error) { return error.message(); }

struct ReportRow {
  const char* what;
  RunFailure failure;
  std::string line;          // on standard output
  const std::string* named;  // the file the explanation names
  std::string reason;
  std::optional<std::uint64_t> archive_size = ARCHIVE_SIZE;
  const std::string* archive = &ARCHIVE;  // as the argument names it
  friend void PrintTo(const ReportRow& row, std::ostream* os) { *os << row.what; }
};

RunFailure read_of(Part part, std::error_code error, std::uint64_t position = 0) {
  return {part, {Step::read, error}, position};
}
RunFailure output(Step step, std::error_code error) { return {Part::output, {step, error}}; }

const std::string OPENING_ARCHIVE = "error opening music.sfx\n";
const std::string READING_ARCHIVE = "error reading music.sfx\n";
const std::string UNRECOGNIZED = "unrecognized format\n";
const std::string OPENING = "error opening music001.dsp\n";
const std::string WRITING = "error writing music001.dsp\n";

const ReportRow ROWS[] = {
    // The archive itself.
    {"ArchiveMissing", {Part::archive, {Step::open, NO_SUCH_FILE}}, OPENING_ARCHIVE, &ARCHIVE, text(NO_SUCH_FILE)},
    {"ArchiveIsADirectory", {Part::archive, {Step::open, A_DIRECTORY}}, OPENING_ARCHIVE, &ARCHIVE, text(A_DIRECTORY)},
    // An argument that looks like an option and names no file was most
    // likely meant as one; refused for any other reason, it gets no hint.
    {"OptionLikeArgumentNamesNoFile",
     {Part::archive, {Step::open, NO_SUCH_FILE}},
     "error opening --version\n",
     &OPTION,
     text(NO_SUCH_FILE) + " (dsplift " + BUILD_VERSION +
         " takes no options; usage: dsplift archive.sfx; see man dsplift)",
     ARCHIVE_SIZE,
     &OPTION},
    {"OptionLikeArgumentDenied",
     {Part::archive, {Step::open, DENIED}},
     "error opening --version\n",
     &OPTION,
     text(DENIED),
     ARCHIVE_SIZE,
     &OPTION},
    // What the tool refuses to open as the archive, in its own words.
    {"ArchiveADeviceName",
     {Part::archive, {Step::open, NameRefusal::device_name}},
     OPENING_ARCHIVE,
     &ARCHIVE,
     "a name the system keeps for a device"},
    {"ArchiveADevice",
     {Part::archive, {Step::open, NameRefusal::device}},
     OPENING_ARCHIVE,
     &ARCHIVE,
     "a device, not a file on a drive, a share or a volume"},
    {"ArchiveInTheDeviceNamespace",
     {Part::archive, {Step::open, NameRefusal::device_namespace}},
     OPENING_ARCHIVE,
     &ARCHIVE,
     "a path in the system's own namespace (\\Device\\...), not a file on a drive, a share or a volume"},
    {"ArchiveARawDisk",
     {Part::archive, {Step::open, NameRefusal::raw_disk}},
     OPENING_ARCHIVE,
     &ARCHIVE,
     "a volume or a disk itself, not a file on it"},
    {"ArchiveAPipe",
     {Part::archive, {Step::open, NameRefusal::pipe}},
     OPENING_ARCHIVE,
     &ARCHIVE,
     "a named pipe or a mailslot, not a file on a disk"},
    {"ArchiveAFolder", {Part::archive, {Step::open, NameRefusal::folder}}, OPENING_ARCHIVE, &ARCHIVE, "Is a directory"},
    // A refused device name starting with '-' is no missing file: no hint.
    {"OptionLikeDeviceName",
     {Part::archive, {Step::open, NameRefusal::device_name}},
     "error opening --version\n",
     &OPTION,
     "a name the system keeps for a device",
     ARCHIVE_SIZE,
     &OPTION},
    {"ArchiveNotOnADisk", read_of(Part::archive, FILE_ENDED), READING_ARCHIVE, &ARCHIVE,
     "not a file on a disk (a pipe, a FIFO, a terminal or a device)"},
    // Where the system cannot tell what kind of file it is, it says why.
    {"ArchiveOfNoKnownKind", read_of(Part::archive, DEVICE_FAILED), READING_ARCHIVE, &ARCHIVE, text(DEVICE_FAILED)},
    // Its header.
    {"ShorterThanAHeader", read_of(Part::header, FILE_ENDED), UNRECOGNIZED, &ARCHIVE,
     "not an archive: shorter than the 64-byte header"},
    {"HeaderUnreadable", read_of(Part::header, DEVICE_FAILED), READING_ARCHIVE, &ARCHIVE,
     "cannot read the header: " + text(DEVICE_FAILED)},
    {"NoMagic", read_of(Part::no_magic, FILE_ENDED), UNRECOGNIZED, &ARCHIVE, "not an archive: no \"MUSX\" at offset 0"},
    {"NoPlatformTag", read_of(Part::no_platform_tag, FILE_ENDED), UNRECOGNIZED, &ARCHIVE,
     "not a GameCube archive: no \"GC__\" at offset 16"},
    {"NoVersionMark", read_of(Part::no_version_mark, FILE_ENDED), UNRECOGNIZED, &ARCHIVE,
     "not an archive of this kind: no bytes 05 0A at offset 22"},
    // Its count and each stream's parts: where the archive ends, or why the
    // read failed.
    {"EndsInsideTheCount", read_of(Part::entry_count, FILE_ENDED, 0x7E), READING_ARCHIVE, &ARCHIVE,
     "ends at offset 0x80, inside the entry count"},
    {"CountUnreadable", read_of(Part::entry_count, DEVICE_FAILED, 0x40), READING_ARCHIVE, &ARCHIVE,
     "cannot read the entry count (at offset 0x40): " + text(DEVICE_FAILED)},
    {"EndsBeforeARecord", read_of(Part::record, FILE_ENDED, 0x100), READING_ARCHIVE, &ARCHIVE,
     "ends at offset 0x80, before stream 1's record at offset 0x100"},
    {"EndsWhereTheSizeIsUnknown", read_of(Part::record, FILE_ENDED, 0x100), READING_ARCHIVE, &ARCHIVE,
     "ends inside stream 1's record (at offset 0x100)", std::nullopt},
    {"DspHeaderUnreadable", read_of(Part::dsp_header, DEVICE_FAILED, 0x60), READING_ARCHIVE, &ARCHIVE,
     "cannot read stream 1's DSP header (at offset 0x60): " + text(DEVICE_FAILED)},
    {"EndsInsideSampleData", read_of(Part::sample_data, FILE_ENDED, 0x70), READING_ARCHIVE, &ARCHIVE,
     "ends at offset 0x80, inside stream 1's sample data"},
    // An output. A file that cannot be made is "opening" whatever the
    // error, as creating it over the name was.
    {"MakeWithoutSpace", output(Step::make, NO_SPACE), OPENING, &OUTPUT, text(NO_SPACE)},
    {"MakeDenied", output(Step::make, DENIED), OPENING, &OUTPUT, text(DENIED)},
    {"MakeOnAFailingDevice", output(Step::make, DEVICE_FAILED), OPENING, &OUTPUT, text(DEVICE_FAILED)},
    {"RefusedName", output(Step::refuse, DENIED), OPENING, &OUTPUT, text(DENIED)},
    {"RefusedDeviceName", output(Step::refuse, NameRefusal::device_name), OPENING, &OUTPUT,
     "a name the system keeps for a device"},
    {"RefusedStreamName", output(Step::refuse, NameRefusal::stream), OPENING, &OUTPUT,
     "a name with a colon, which would name a stream of another file"},
    {"RefusedFolderInTheWay", output(Step::refuse, NameRefusal::folder), OPENING, &OUTPUT, "Is a directory"},
    {"RefusedLinkToTheArchive", output(Step::refuse, NameRefusal::archive_link), OPENING, &OUTPUT,
     "a link to the archive itself, which the system cannot replace while the archive is open"},
    // Bytes that did not make it, and a close that fails, are "writing".
    {"WriteWithoutSpace", output(Step::write, NO_SPACE), WRITING, &OUTPUT, text(NO_SPACE)},
    {"WriteOnAFailingDevice", output(Step::write, DEVICE_FAILED), WRITING, &OUTPUT, text(DEVICE_FAILED)},
    {"WriteDenied", output(Step::write, DENIED), WRITING, &OUTPUT, text(DENIED)},
    {"WritePastTheSizeLimit", output(Step::write, TOO_LARGE), WRITING, &OUTPUT, text(TOO_LARGE)},
    {"CloseOnAFailingDevice", output(Step::close, DEVICE_FAILED), WRITING, &OUTPUT, text(DEVICE_FAILED)},
    {"CloseDenied", output(Step::close, DENIED), WRITING, &OUTPUT, text(DENIED)},
    // Naming is "writing" where the storage failed and "opening" where the
    // name was refused.
    {"NameWithoutSpace", output(Step::name, NO_SPACE), WRITING, &OUTPUT, text(NO_SPACE)},
    {"NameOnAFailingDevice", output(Step::name, DEVICE_FAILED), WRITING, &OUTPUT, text(DEVICE_FAILED)},
    {"NameDenied", output(Step::name, DENIED), OPENING, &OUTPUT, text(DENIED)},
    {"NameHeldOpen", output(Step::name, HELD_OPEN), OPENING, &OUTPUT, text(HELD_OPEN)},
    {"NameOverAFolder", output(Step::name, NameRefusal::folder), OPENING, &OUTPUT, "Is a directory"},
};

class FailureReportTest : public ::testing::TestWithParam<ReportRow> {};

TEST_P(FailureReportTest, PrintsTheLineTheFileAndWhy) {
  const ReportRow& row = GetParam();
  const Report report = report_of(row.failure, *row.archive, 1, OUTPUT, row.archive_size);
  EXPECT_EQ(report.line, row.line);
  EXPECT_EQ(report.explanation, "dsplift: " + *row.named + ": " + row.reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(Failures, FailureReportTest, ::testing::ValuesIn(ROWS),
                         [](const auto& info) { return std::string{info.param.what}; });

TEST(ErrorText, IsTheSystemsOwnOnOneLine) {
  const std::string text = NO_SPACE.message();
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.back(), '.');
}

// The storage errors: every one is "writing" when naming fails, and only a
// full disk or quota is the one free space may mend.
TEST(ErrorKinds, StorageAndFullStorageAreOneTable) {
  EXPECT_TRUE(platform::is_full_storage(NO_SPACE));
  EXPECT_TRUE(platform::is_storage_error(NO_SPACE));
  for (const std::error_code& error : {DEVICE_FAILED, TOO_LARGE}) {
    EXPECT_TRUE(platform::is_storage_error(error)) << error.message();
    EXPECT_FALSE(platform::is_full_storage(error)) << error.message();
  }
  // The same number in another category is not the system's error.
  const std::error_code lookalike{NO_SPACE.value(), std::generic_category()};
  for (const std::error_code& error : {DENIED, HELD_OPEN, FILE_ENDED, lookalike}) {
    EXPECT_FALSE(platform::is_storage_error(error)) << error.message();
    EXPECT_FALSE(platform::is_full_storage(error)) << error.message();
  }
}

}  // namespace
}  // namespace dsplift
