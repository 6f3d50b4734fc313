// Archives cut short at every length, and archives whose sections sit past
// 3 GiB. A run either writes every stream exactly or stops with one message,
// and every file it leaves is complete.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <vector>

#include "testkit/expected_run.hpp"
#include "tests/e2e/expectations.hpp"

namespace dsplift::e2e {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

// The cut lengths are dealt out to a few tests that a runner can run side by
// side: there are hundreds of them, and under an emulator every run of the
// tool takes tens of milliseconds.
constexpr std::size_t CUT_SHARES = 8;

class DamagedArchiveTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DamagedArchiveTest, EveryCutLengthStopsCleanlyOrWritesExactFiles) {
  const fixture::BuiltArchive archive = fixture::build_pattern_archive(3, 40);
  for (std::size_t length = GetParam(); length <= archive.bytes.size(); length += CUT_SHARES) {
    SCOPED_TRACE("archive cut to " + std::to_string(length) + " bytes");
    expect_run_as_modelled(cut(archive.bytes, length));
    // One cut that goes wrong says enough; the rest would repeat it.
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Shares, DamagedArchiveTest, ::testing::Range<std::size_t>(0, CUT_SHARES));

// `bytes` as music.sfx, for every build.
void expect_every_build_alike_over(const Bytes& bytes) {
  expect_every_build_alike([&bytes](Workspace& ws) {
    ws.add_input("music.sfx", bytes);
    return Invocation{{"music.sfx"}, {}};
  });
}

// The same archive cut short, each cut run by every build: the same text,
// status and files. Of each stretch of lengths at which the model stops the
// run alike (after as many streams, in the same part), the cuts at both
// ends: where the builds could differ, at a fraction of the runs of every
// length (26 cuts of 673).
TEST(EveryBuildDamagedTest, EveryWayACutEndsEndsAlike) {
  const fixture::BuiltArchive archive = fixture::build_pattern_archive(3, 40);
  // What the model prints, its status, and the part it names on standard
  // error without the offsets, which change with every length.
  const auto without_offsets = [](const std::string& text) {
    const auto hex_digit = [&text](std::size_t at) {
      return at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])) != 0;
    };
    std::string kept;
    for (std::size_t i = 0; i < text.size();) {
      if (text.compare(i, 2, "0x") == 0 && hex_digit(i + 2)) {
        for (i += 2; hex_digit(i); ++i) {
        }
      } else {
        kept += text[i++];
      }
    }
    return kept;
  };
  const auto where_it_stops = [&archive, &without_offsets](std::size_t length) {
    const fixture::ExpectedRun run = fixture::expected_run(cut(archive.bytes, length), "music.sfx", "music");
    return std::tuple{run.out, run.status, without_offsets(run.err)};
  };
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= archive.bytes.size(); ++length) {
    const bool starts = length == 0 || where_it_stops(length) != where_it_stops(length - 1);
    const bool ends = length == archive.bytes.size() || where_it_stops(length) != where_it_stops(length + 1);
    if (starts || ends) lengths.push_back(length);
  }
  for (const std::size_t length : lengths) {
    SCOPED_TRACE("archive cut to " + std::to_string(length) + " bytes");
    expect_every_build_alike_over(cut(archive.bytes, length));
    if (HasFailure()) return;
  }
  RecordProperty("cuts", static_cast<int>(lengths.size()));
}

// The fuzzer's seed corpus (fuzz/corpus/, a few small archives), each run by
// every build.
TEST(EveryBuildCorpusTest, EveryArchiveEndsAlike) {
  std::size_t archives = 0;
  for (const auto& item : fs::directory_iterator(DSPLIFT_FUZZ_CORPUS)) {
    SCOPED_TRACE(item.path().filename().string());
    expect_every_build_alike_over(fixture::read_file(item.path()));
    ++archives;
  }
  EXPECT_GT(archives, 0U) << "no archive in " << DSPLIFT_FUZZ_CORPUS;
}

// An archive several times larger than the blocks the tool reads ahead, cut
// where a later block of the entry table or of the sample data runs off the
// end: the streams before the cut are written exactly, the rest not at all.
TEST(ReadAheadCutTest, CutsPastTheFirstReadAheadBlockStopCleanly) {
  const fixture::BuiltArchive archive = fixture::build_pattern_archive(600, 300);
  const fixture::BuiltArchive table_at_end = fixture::with_entry_table_at_end(archive);

  const struct {
    const fixture::BuiltArchive& archive;
    std::size_t length;
  } cuts[] = {
      {archive, archive.bytes.size()},
      {archive, sample_data_position(archive.header, archive.entries[450]) + 7},
      {archive, archive.bytes.size() - 1},
      {table_at_end, entry_record_position(table_at_end.header, 520) + 5},
  };
  for (const auto& [cut_archive, length] : cuts) {
    SCOPED_TRACE("archive cut to " + std::to_string(length) + " bytes");
    expect_run_as_modelled(cut(cut_archive.bytes, length));
  }
}

// Writes `bytes` at `position` of an existing file, which stays sparse
// everywhere else.
void put_at(const fs::path& path, std::uint64_t position, const Bytes& bytes) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(position));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good());
}

Bytes concat(const Bytes& first, const Bytes& second) {
  Bytes joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  return joined;
}

TEST(LargeArchiveTest, SectionsPastThreeGibibytesAndOffsetsThatWrap) {
  constexpr std::uint64_t FOUR_GIB = std::uint64_t{1} << 32;
  const ArchiveHeader header{
      .entry_table_offset = 0xC0000000U, .dsp_header_base = 0xD0000000U, .sample_data_base = 0xFFFFFF00U};
  // Stream 0's data runs on across the 4 GiB mark; stream 1's data offset
  // wraps to just past the archive header.
  const std::vector<StreamEntry> entries{
      {.data_offset = 0, .data_size = 0x200, .header_offset = 0},
      {.data_offset = 0x180, .data_size = 0x40, .header_offset = 0x20000000U},
  };
  const Bytes header_0 = fixture::pattern(DSP_HEADER_SIZE, 1);
  const Bytes header_1 = fixture::pattern(DSP_HEADER_SIZE, 2);
  const Bytes data_0 = fixture::pattern(0x200, 3);
  const Bytes data_1 = fixture::pattern(0x40, 4);

  Workspace ws;
  const fs::path archive = ws.dir() / "music.sfx";
  Bytes start = fixture::archive_header(header);
  fixture::put_bytes(start, 0x80, data_1);  // 0xFFFFFF00 + 0x180 wraps to 0x80
  Bytes table;
  fixture::put_entry_table(table, ArchiveHeader{}, entries);
  ASSERT_TRUE(fixture::write_file(archive, start));
  ASSERT_TRUE(make_sparse(archive));
  fs::resize_file(archive, FOUR_GIB + 0x1000);
  put_at(archive, header.entry_table_offset, table);
  put_at(archive, header.dsp_header_base, header_0);
  put_at(archive, 0xF0000000U, header_1);
  put_at(archive, header.sample_data_base, data_0);

  const ProcessResult result = run_tool(ws, {"music.sfx"});
  EXPECT_EQ(result.out, as_printed(BANNER + fixture::listing_block(0, 0, 0x200, 0) +
                                   fixture::listing_block(1, 0x180, 0x40, 0x20000000U)));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(fixture::read_file(ws.dir() / "music000.dsp"), concat(header_0, data_0));
  EXPECT_EQ(fixture::read_file(ws.dir() / "music001.dsp"), concat(header_1, data_1));
}

}  // namespace
}  // namespace dsplift::e2e
