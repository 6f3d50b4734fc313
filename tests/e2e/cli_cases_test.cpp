// The tool's command-line contract, case by case: arguments, the archive the
// case builds, the exact standard output, the exit status and every file
// left in the directory afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>

#include "dsplift_version.hpp"
#include "tests/e2e/expectations.hpp"

namespace dsplift::e2e {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

struct Outcome {
  Outcome() = default;
  Outcome(std::vector<std::string> arguments_, std::string out_, int status_, std::string err_,
          std::string folder_ = {})
      : arguments(std::move(arguments_)),
        out(std::move(out_)),
        status(status_),
        err(std::move(err_)),
        folder(std::move(folder_)) {}

  std::vector<std::string> arguments;
  std::string out;  // after the banner
  int status = 0;
  // The line on standard error that says which file and why; where it ends
  // in the system's own words and this system's words vary, only up to them.
  std::string err;
  // The folder the tool runs in, relative to the workspace; the workspace
  // itself where empty.
  std::string folder;
};

// For a case this system cannot set up: the test is reported as skipped,
// with the reason, once the case returns.
void skip_case(const char* reason) { GTEST_SKIP() << reason; }

// One row of the table. prepare runs inside the test, in that test's own workspace: it puts the
// inputs there, registers the outputs that must be left, and returns the rest of what is expected.
struct CliCase {
  const char* name;
  std::function<Outcome(Workspace&)> prepare;

  // GoogleTest finds this by argument-dependent lookup and shows the case's name where it would
  // otherwise dump the object's bytes.
  friend void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }
};

// A whole archive extracted: every listing block, as `listing` spells it
// out, and every file.
Outcome complete_run(Workspace& ws, const std::string& argument, const std::string& base,
                     const fixture::BuiltArchive& archive, const std::string& listing) {
  // The file is created under the very name that is passed as the argument, while base is given by
  // hand, so the case states for itself how the tool must derive one from the other.
  ws.add_input(argument, archive.bytes);
  expect_outputs(ws, base, archive, archive.entries.size());
  return {{argument}, listing, 0, {}};
}

// Three streams of 200 bytes, their DSP headers 96 bytes apart and their
// data 224 bytes apart.
const std::string THREE_BLOCK_0 =
    "DSP #0\n\tData offset:\t00000000\n\tData size:\t000000c8\n\tHeader offset:\t00000000\n";
const std::string THREE_BLOCK_1 =
    "DSP #1\n\tData offset:\t000000e0\n\tData size:\t000000c8\n\tHeader offset:\t00000060\n";
const std::string THREE_BLOCK_2 =
    "DSP #2\n\tData offset:\t000001c0\n\tData size:\t000000c8\n\tHeader offset:\t000000c0\n";
const std::string THREE_LISTING = THREE_BLOCK_0 + THREE_BLOCK_1 + THREE_BLOCK_2;

// The README's example: two streams of 7,200 and 3,600 bytes.
const fixture::BuiltArchive README_EXAMPLE = [] {
  // 0x1c20 is 7,200 and 0xe10 is 3,600. Stream 1's data follows stream 0's without a gap, so the
  // listing shows 1c20 both as the first size and as the second offset; in THREE, 24 bytes lie
  // between one stream's data and the next.
  const fixture::StreamSpec streams[] = {{fixture::pattern(DSP_HEADER_SIZE, 1), fixture::pattern(0x1c20, 2)},
                                         {fixture::pattern(DSP_HEADER_SIZE, 3), fixture::pattern(0xe10, 4)}};
  return fixture::build_archive(streams);
}();

// An argument that looks like an option and names no file: standard
// output is the contract's line, and standard error names the version of
// the build under test, the one its tree gives.
Outcome option_like(const std::string& argument) {
  const std::string text = system_text(SystemError::no_such_file);
  const std::string err =
      text.empty() ? explained(argument, SystemError::no_such_file)
                   : explained(argument, text + " (dsplift " + BUILD_VERSION +
                                             " takes no options; usage: dsplift archive.sfx; see man dsplift)");
  return {{argument}, "error opening " + argument + "\n", 1, err};
}

const CliCase CASES[] = {
    {"ReadmeExample",
     [](Workspace& ws) {
       ws.add_input("music.sfx", README_EXAMPLE.bytes);
       expect_outputs(ws, "music", README_EXAMPLE, 2);
       // Word for word as the README shows it.
       return Outcome{{"music.sfx"},
                      "DSP #0\n"
                      "\tData offset:\t00000000\n"
                      "\tData size:\t00001c20\n"
                      "\tHeader offset:\t00000000\n"
                      "DSP #1\n"
                      "\tData offset:\t00001c20\n"
                      "\tData size:\t00000e10\n"
                      "\tHeader offset:\t00000060\n",
                      0,
                      {}};
     }},
    {"NoArgument",
     [](Workspace&) {
       // The usage line belongs to standard output, after the banner. The empty last field says
       // that standard error stays silent here, unlike in the other failures.
       return Outcome{{}, "usage: " + tool().invocation_name + " archive.sfx\n", 1, {}};
     }},
    {"TwoArguments",
     [](Workspace& ws) {
       // The archive is there and whole, so only the number of arguments can stop the run. No
       // outputs are registered, since none may be written.
       ws.add_input("music.sfx", THREE.bytes);
       return Outcome{{"music.sfx", "music.sfx"}, "usage: " + tool().invocation_name + " archive.sfx\n", 1, {}};
     }},
    {"MissingArchive",
     [](Workspace&) {
       return Outcome{
           {"missing.sfx"}, "error opening missing.sfx\n", 1, explained("missing.sfx", SystemError::no_such_file)};
     }},
    // The tool takes no options: an argument that looks like one and names
    // no file is still a name to open, and standard error says how the tool
    // is used. A file of such a name is an archive like any other.
    {"HelpOption", [](Workspace&) { return option_like("--help"); }},
    {"ShortHelpOption", [](Workspace&) { return option_like("-h"); }},
    {"VersionOption", [](Workspace&) { return option_like("--version"); }},
    {"ShortVersionOption", [](Workspace&) { return option_like("-V"); }},
    {"ArchiveNamedLikeAnOption", [](Workspace& ws) { return complete_run(ws, "-x.sfx", "-x", THREE, THREE_LISTING); }},
    // Names travel as UTF-8 from the argument to the message.
    {"MissingArchiveNamedOutsideAscii",
     [](Workspace&) {
       return Outcome{{"müsic_日本.sfx"},
                      "error opening müsic_日本.sfx\n",
                      1,
                      explained("müsic_日本.sfx", SystemError::no_such_file)};
     }},
    {"ArchiveIsADirectory",
     [](Workspace& ws) {
       ws.add_folder("music.sfx");
       return Outcome{
           {"music.sfx"}, "error opening music.sfx\n", 1, explained("music.sfx", SystemError::is_a_directory)};
     }},
    {"NotAnArchive",
     [](Workspace& ws) {
       ws.add_input("music.sfx", fixture::to_bytes(std::string(200, 'x')));
       return Outcome{{"music.sfx"},
                      "unrecognized format\n",
                      1,
                      explained("music.sfx", "not an archive: no \"MUSX\" at offset 0")};
     }},
    {"OtherPlatform",
     [](Workspace& ws) {
       Bytes bytes = THREE.bytes;
       fixture::put_bytes(bytes, PLATFORM_TAG_OFFSET, fixture::to_bytes("PS2_"));
       ws.add_input("music.sfx", bytes);
       return Outcome{{"music.sfx"},
                      "unrecognized format\n",
                      1,
                      explained("music.sfx", "not a GameCube archive: no \"GC__\" at offset 16")};
     }},
    {"EmptyFile",
     [](Workspace& ws) {
       ws.add_input("music.sfx", {});
       return Outcome{{"music.sfx"},
                      "unrecognized format\n",
                      1,
                      explained("music.sfx", "not an archive: shorter than the 64-byte header")};
     }},
    // The marks are all there, but a header is 64 bytes.
    {"ShorterThanAHeader",
     [](Workspace& ws) {
       ws.add_input("music.sfx", cut(THREE.bytes, ARCHIVE_HEADER_SIZE - 1));
       return Outcome{{"music.sfx"},
                      "unrecognized format\n",
                      1,
                      explained("music.sfx", "not an archive: shorter than the 64-byte header")};
     }},
    {"NoStreams",
     [](Workspace& ws) { return complete_run(ws, "music.sfx", "music", fixture::build_pattern_archive(0, 0), ""); }},
    {"NegativeCountGivesNoStreams",
     [](Workspace& ws) {
       Bytes bytes = THREE.bytes;
       fixture::put_be32(bytes, THREE.header.entry_table_offset, 0x80000000U);
       ws.add_input("music.sfx", bytes);
       return Outcome{{"music.sfx"}, "", 0, {}};
     }},
    // Large enough that workers would pay, were there any streams to write.
    {"NoStreamsInALargeArchive",
     [](Workspace& ws) {
       Bytes bytes = fixture::build_pattern_archive(0, 0).bytes;
       bytes.resize(std::size_t{8} << 20);
       ws.add_input("music.sfx", bytes);
       return Outcome{{"music.sfx"}, "", 0, {}};
     }},
    {"ThreeStreams", [](Workspace& ws) { return complete_run(ws, "music.sfx", "music", THREE, THREE_LISTING); }},
    {"ListingShowsStoredRelativeOffsets",
     [](Workspace& ws) {
       // 0xFFFFFFFF wraps to the byte before the sample data section.
       const auto archive =
           fixture::with_entries(THREE, {{.data_offset = 0x1A0, .data_size = 8, .header_offset = 0},
                                         {.data_offset = 0xFFFFFFFFU, .data_size = 3, .header_offset = 0x60}});
       return complete_run(ws, "music.sfx", "music", archive,
                           "DSP #0\n\tData offset:\t000001a0\n\tData size:\t00000008\n\tHeader offset:\t00000000\n"
                           "DSP #1\n\tData offset:\tffffffff\n\tData size:\t00000003\n\tHeader offset:\t00000060\n");
     }},
    {"SharedHeadersAndData",
     [](Workspace& ws) {
       const StreamEntry shared = THREE.entries[1];
       return complete_run(ws, "music.sfx", "music", fixture::with_entries(THREE, {shared, shared, THREE.entries[0]}),
                           "DSP #0\n\tData offset:\t000000e0\n\tData size:\t000000c8\n\tHeader offset:\t00000060\n"
                           "DSP #1\n\tData offset:\t000000e0\n\tData size:\t000000c8\n\tHeader offset:\t00000060\n"
                           "DSP #2\n\tData offset:\t00000000\n\tData size:\t000000c8\n\tHeader offset:\t00000000\n");
     }},
    {"EmptyAndNegativeSizesGiveTheHeaderAlone",
     [](Workspace& ws) {
       auto entries = THREE.entries;
       entries[0].data_size = 0;
       entries[1].data_size = 0xFFFFFFF0U;
       return complete_run(ws, "music.sfx", "music", fixture::with_entries(THREE, entries),
                           "DSP #0\n\tData offset:\t00000000\n\tData size:\t00000000\n\tHeader offset:\t00000000\n"
                           "DSP #1\n\tData offset:\t000000e0\n\tData size:\tfffffff0\n\tHeader offset:\t00000060\n" +
                               THREE_BLOCK_2);
     }},
    // Nothing is read for an empty stream, so where its data would start does
    // not matter, even far past the end of the archive.
    {"EmptyStreamsWhoseDataLiesPastTheEnd",
     [](Workspace& ws) {
       auto entries = THREE.entries;
       entries[0].data_offset = 0x10000;
       entries[0].data_size = 0;
       entries[1].data_offset = 0xFFFFFF00U;
       entries[1].data_size = 0x80000000U;
       return complete_run(ws, "music.sfx", "music", fixture::with_entries(THREE, entries),
                           "DSP #0\n\tData offset:\t00010000\n\tData size:\t00000000\n\tHeader offset:\t00000000\n"
                           "DSP #1\n\tData offset:\tffffff00\n\tData size:\t80000000\n\tHeader offset:\t00000060\n" +
                               THREE_BLOCK_2);
     }},
    {"ExistingOutputIsReplacedWhole",
     [](Workspace& ws) {
       ws.add_input("music001.dsp", fixture::pattern(5000, 7));
       return complete_run(ws, "music.sfx", "music", THREE, THREE_LISTING);
     }},
    {"NoExtensionGivesAnEmptyBaseName",
     [](Workspace& ws) { return complete_run(ws, "music", "", THREE, THREE_LISTING); }},
    {"NamesOutsideAscii",
     [](Workspace& ws) { return complete_run(ws, "müsic_日本.sfx", "müsic_日本", THREE, THREE_LISTING); }},
    {"SecondExtensionStaysInTheName",
     [](Workspace& ws) { return complete_run(ws, "music.bank.sfx", "music.bank", THREE, THREE_LISTING); }},
    {"ForwardSlashKeepsTheDirectory",
     [](Workspace& ws) { return complete_run(ws, "rips/music.sfx", "rips/music", THREE, THREE_LISTING); }},
    // The base name ends at the last dot wherever it stands, in a folder's
    // name too: what comes before it names the outputs, here.
    {"DotInTheFolderEndsTheBaseName",
     [](Workspace& ws) { return complete_run(ws, "rips.v2/music", "rips", THREE, THREE_LISTING); }},
    {"DotDotGivesADotAsTheBaseName",
     [](Workspace& ws) {
       ws.add_folder("here");
       const Outcome whole = complete_run(ws, "music", "here/.", THREE, THREE_LISTING);
       return Outcome{{"../music"}, whole.out, whole.status, whole.err, "here"};
     }},
    // 1,001 blocks are too many to spell out: the layout model lists them.
    {"IndexesPastNineHundredNinetyNine",
     [](Workspace& ws) {
       const auto archive = fixture::build_pattern_archive(1001, 1);
       return complete_run(ws, "sfx.sfx", "sfx", archive, listing_of(archive, 1001));
     }},
    {"OutputNameIsADirectory",
     [](Workspace& ws) {
       ws.add_input("music.sfx", THREE.bytes);
       ws.add_folder("music001.dsp");
       expect_outputs(ws, "music", THREE, 1);
       return Outcome{{"music.sfx"},
                      THREE_BLOCK_0 + THREE_BLOCK_1 + "error opening music001.dsp\n",
                      1,
                      explained("music001.dsp", SystemError::is_a_directory)};
     }},
    // A stream whose name is refused and whose read fails too says the name:
    // the one order of checks, whether or not the file was made before any
    // byte was read.
    {"RefusedNameBeforeAFailedRead",
     [](Workspace& ws) {
       auto entries = THREE.entries;
       entries[1].data_offset = static_cast<std::uint32_t>(THREE.bytes.size() - THREE.header.sample_data_base);
       const auto archive = fixture::with_entries(THREE, entries);
       ws.add_input("music.sfx", archive.bytes);
       ws.add_folder("music001.dsp");
       expect_outputs(ws, "music", archive, 1);
       return Outcome{{"music.sfx"},
                      listing_of(archive, 2) + "error opening music001.dsp\n",
                      1,
                      explained("music001.dsp", SystemError::is_a_directory)};
     }},
    // Writing to the full device fails at once, like a disk that fills up.
    {"OutputNameIsALinkToADevice",
     [](Workspace& ws) {
       const auto device = full_device();
       if (!device) {
         skip_case("no device here fails every write");
         return Outcome{};
       }
       // The link is replaced by the new file; the device is never opened.
       ws.add_input("music.sfx", THREE.bytes);
       fs::create_symlink(*device, ws.dir() / "music001.dsp");
       expect_outputs(ws, "music", THREE, 3);
       return Outcome{{"music.sfx"}, THREE_LISTING, 0, {}};
     }},
    {"EndsInsideTheCount",
     [](Workspace& ws) {
       const std::uint64_t size = THREE.header.entry_table_offset + 2;
       ws.add_input("music.sfx", cut(THREE.bytes, size));
       return Outcome{{"music.sfx"},
                      "error reading music.sfx\n",
                      1,
                      explained("music.sfx", "ends at offset " + hex(size) + ", inside the entry count")};
     }},
    {"EndsInsideARecord",
     [](Workspace& ws) {
       const auto archive = fixture::with_entry_table_at_end(THREE);
       const std::uint64_t size = entry_record_position(archive.header, 1) + ENTRY_RECORD_SIZE - 1;
       ws.add_input("music.sfx", cut(archive.bytes, size));
       expect_outputs(ws, "music", archive, 1);
       return Outcome{{"music.sfx"},
                      listing_of(archive, 1) + "error reading music.sfx\n",
                      1,
                      explained("music.sfx", "ends at offset " + hex(size) + ", inside stream 1's record")};
     }},
    {"EndsInsideSampleData",
     [](Workspace& ws) {
       const std::uint64_t size = sample_data_position(THREE.header, THREE.entries[2]) + 199;
       ws.add_input("music.sfx", cut(THREE.bytes, size));
       expect_outputs(ws, "music", THREE, 2);
       return Outcome{{"music.sfx"},
                      THREE_LISTING + "error reading music.sfx\n",
                      1,
                      explained("music.sfx", "ends at offset " + hex(size) + ", inside stream 2's sample data")};
     }},
    // The first sample read tries to fill the read window from the end of
    // the file, which gives it nothing: the one byte wanted is not there.
    {"OneSampleBytePastTheEnd",
     [](Workspace& ws) {
       auto entries = THREE.entries;
       entries[0].data_offset = static_cast<std::uint32_t>(THREE.bytes.size() - THREE.header.sample_data_base);
       entries[0].data_size = 1;
       const auto archive = fixture::with_entries(THREE, entries);
       ws.add_input("music.sfx", archive.bytes);
       return Outcome{{"music.sfx"},
                      listing_of(archive, 1) + "error reading music.sfx\n",
                      1,
                      explained("music.sfx", "ends at offset " + hex(archive.bytes.size()) +
                                                 ", before stream 0's sample data at offset " +
                                                 hex(sample_data_position(archive.header, entries[0])))};
     }},
    {"DspHeaderPastTheEnd",
     [](Workspace& ws) {
       auto entries = THREE.entries;
       entries[1].header_offset = static_cast<std::uint32_t>(THREE.bytes.size());
       const auto archive = fixture::with_entries(THREE, entries);
       ws.add_input("music.sfx", archive.bytes);
       ws.add_input("music001.dsp", fixture::pattern(10, 1));  // an earlier run's, kept as it was
       expect_outputs(ws, "music", archive, 1);
       return Outcome{{"music.sfx"},
                      listing_of(archive, 2) + "error reading music.sfx\n",
                      1,
                      explained("music.sfx", "ends at offset " + hex(THREE.bytes.size()) +
                                                 ", before stream 1's DSP header at offset " +
                                                 hex(dsp_header_position(archive.header, entries[1])))};
     }},
};

class CliTest : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliTest, PrintsExitsAndLeavesExactlyTheseFiles) {
  Workspace ws;
  const Outcome expected = GetParam().prepare(ws);
  if (IsSkipped()) return;
  const ProcessResult result = run_tool(ws.path(expected.folder), expected.arguments);
  EXPECT_EQ(result.out, as_printed(BANNER + expected.out));
  // The contract is on standard output; standard error holds only the line
  // that explains a failure, and a run that succeeds prints nothing there.
  if (expected.err.ends_with("\n") || expected.err.empty()) {
    EXPECT_EQ(result.err, as_printed(expected.err));
  } else {
    EXPECT_TRUE(result.err.starts_with(expected.err) && result.err.size() > expected.err.size() + 1) << result.err;
  }
  EXPECT_EQ(result.status, expected.status);
  EXPECT_TRUE(same_snapshot(ws.expected(), snapshot(ws.dir())));
}

// The case name becomes the last part of the test's name, so it has to be unique in the table and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CliTest, ::testing::ValuesIn(CASES), [](const auto& info) { return info.param.name; });

// Every build over the same case: the same text, status and files, however
// its workers are set and however it names its outputs.
class EveryBuildTest : public ::testing::TestWithParam<CliCase> {};

TEST_P(EveryBuildTest, PrintsAndLeavesWhatTheToolUnderTestDoes) {
  expect_every_build_alike([this](Workspace& ws) {
    const Outcome outcome = GetParam().prepare(ws);
    return Invocation{outcome.arguments, outcome.folder};
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, EveryBuildTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace dsplift::e2e
