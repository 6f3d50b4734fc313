// Every kind of failure a run can meet, and what the run prints for it: the
// line on standard output, the file that line names and why, in the
// system's own words wherever the system gave an error.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include <optional>
#include <ostream>
#include <string>

#include "cli/reasons.hpp"

namespace dsplift {
namespace {

using platform::Step;

#ifdef _WIN32
constexpr platform::SystemError NO_SUCH_FILE = ERROR_FILE_NOT_FOUND;
constexpr platform::SystemError A_DIRECTORY = ERROR_DIRECTORY;
constexpr platform::SystemError NO_SPACE = ERROR_DISK_FULL;
constexpr platform::SystemError DEVICE_FAILED = ERROR_IO_DEVICE;
constexpr platform::SystemError DENIED = ERROR_ACCESS_DENIED;
constexpr platform::SystemError HELD_OPEN = ERROR_SHARING_VIOLATION;
constexpr platform::SystemError TOO_LARGE = ERROR_FILE_TOO_LARGE;
#else
constexpr platform::SystemError NO_SUCH_FILE = ENOENT;
constexpr platform::SystemError A_DIRECTORY = EISDIR;
constexpr platform::SystemError NO_SPACE = ENOSPC;
constexpr platform::SystemError DEVICE_FAILED = EIO;
constexpr platform::SystemError DENIED = EACCES;
constexpr platform::SystemError HELD_OPEN = EBUSY;
constexpr platform::SystemError TOO_LARGE = EFBIG;
#endif

const std::string ARCHIVE = "music.sfx";
const std::string OUTPUT = "music001.dsp";  // stream 1's
constexpr std::uint64_t ARCHIVE_SIZE = 0x80;

std::string text(platform::SystemError error) { return platform::error_text(error); }

struct ReportRow {
  const char* what;
  RunFailure failure;
  std::string line;          // on standard output
  const std::string* named;  // the file the explanation names
  std::string reason;
  std::optional<std::uint64_t> archive_size = ARCHIVE_SIZE;
  friend void PrintTo(const ReportRow& row, std::ostream* os) { *os << row.what; }
};

RunFailure read_of(Part part, platform::SystemError error, std::uint64_t position = 0) {
  return {part, {Step::read, error}, position};
}
RunFailure output(Step step, platform::SystemError error) { return {Part::output, {step, error}}; }

const std::string OPENING_ARCHIVE = "error opening music.sfx\n";
const std::string READING_ARCHIVE = "error reading music.sfx\n";
const std::string UNRECOGNIZED = "unrecognized format\n";
const std::string OPENING = "error opening music001.dsp\n";
const std::string WRITING = "error writing music001.dsp\n";

const ReportRow ROWS[] = {
    // The archive itself.
    {"ArchiveMissing", {Part::archive, {Step::open, NO_SUCH_FILE}}, OPENING_ARCHIVE, &ARCHIVE, text(NO_SUCH_FILE)},
    {"ArchiveIsADirectory", {Part::archive, {Step::open, A_DIRECTORY}}, OPENING_ARCHIVE, &ARCHIVE, text(A_DIRECTORY)},
    {"ArchiveNotOnADisk", read_of(Part::archive, 0), READING_ARCHIVE, &ARCHIVE,
     "not a file on a disk (a pipe, a FIFO, a terminal or a device)"},
    // Where the system cannot tell what kind of file it is, it says why.
    {"ArchiveOfNoKnownKind", read_of(Part::archive, DEVICE_FAILED), READING_ARCHIVE, &ARCHIVE, text(DEVICE_FAILED)},
    // Its header.
    {"ShorterThanAHeader", read_of(Part::header, 0), UNRECOGNIZED, &ARCHIVE,
     "not an archive: shorter than the 64-byte header"},
    {"HeaderUnreadable", read_of(Part::header, DEVICE_FAILED), READING_ARCHIVE, &ARCHIVE,
     "cannot read the header: " + text(DEVICE_FAILED)},
    {"NoMagic", read_of(Part::no_magic, 0), UNRECOGNIZED, &ARCHIVE, "not an archive: no \"MUSX\" at offset 0"},
    {"NoPlatformTag", read_of(Part::no_platform_tag, 0), UNRECOGNIZED, &ARCHIVE,
     "not a GameCube archive: no \"GC__\" at offset 16"},
    {"NoVersionMark", read_of(Part::no_version_mark, 0), UNRECOGNIZED, &ARCHIVE,
     "not an archive of this kind: no bytes 05 0A at offset 22"},
    // Its count and each stream's parts: where the archive ends, or why the
    // read failed.
    {"EndsInsideTheCount", read_of(Part::entry_count, 0, 0x7E), READING_ARCHIVE, &ARCHIVE,
     "ends at offset 0x80, inside the entry count"},
    {"CountUnreadable", read_of(Part::entry_count, DEVICE_FAILED, 0x40), READING_ARCHIVE, &ARCHIVE,
     "cannot read the entry count (at offset 0x40): " + text(DEVICE_FAILED)},
    {"EndsBeforeARecord", read_of(Part::record, 0, 0x100), READING_ARCHIVE, &ARCHIVE,
     "ends at offset 0x80, before stream 1's record at offset 0x100"},
    {"EndsWhereTheSizeIsUnknown", read_of(Part::record, 0, 0x100), READING_ARCHIVE, &ARCHIVE,
     "ends inside stream 1's record (at offset 0x100)", std::nullopt},
    {"DspHeaderUnreadable", read_of(Part::dsp_header, DEVICE_FAILED, 0x60), READING_ARCHIVE, &ARCHIVE,
     "cannot read stream 1's DSP header (at offset 0x60): " + text(DEVICE_FAILED)},
    {"EndsInsideSampleData", read_of(Part::sample_data, 0, 0x70), READING_ARCHIVE, &ARCHIVE,
     "ends at offset 0x80, inside stream 1's sample data"},
    // An output. A file that cannot be made is "opening" whatever the
    // error, as creating it over the name was.
    {"MakeWithoutSpace", output(Step::make, NO_SPACE), OPENING, &OUTPUT, text(NO_SPACE)},
    {"MakeDenied", output(Step::make, DENIED), OPENING, &OUTPUT, text(DENIED)},
    {"MakeOnAFailingDevice", output(Step::make, DEVICE_FAILED), OPENING, &OUTPUT, text(DEVICE_FAILED)},
    {"RefusedName", output(Step::refuse, DENIED), OPENING, &OUTPUT, text(DENIED)},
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
};

class FailureReportTest : public ::testing::TestWithParam<ReportRow> {};

TEST_P(FailureReportTest, PrintsTheLineTheFileAndWhy) {
  const ReportRow& row = GetParam();
  const Report report = report_of(row.failure, ARCHIVE, 1, OUTPUT, row.archive_size);
  EXPECT_EQ(report.line, row.line);
  EXPECT_EQ(report.explanation, "dsplift: " + *row.named + ": " + row.reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(Failures, FailureReportTest, ::testing::ValuesIn(ROWS),
                         [](const auto& info) { return std::string{info.param.what}; });

TEST(ErrorText, IsTheSystemsOwnOnOneLine) {
  const std::string text = platform::error_text(NO_SPACE);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.back(), '.');
}

}  // namespace
}  // namespace dsplift
