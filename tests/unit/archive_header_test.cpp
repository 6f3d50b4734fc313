#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "archive/sound_archive.hpp"
#include "testkit/archive_builder.hpp"

namespace dsplift {
namespace {

using fixture::Bytes;

Result<ArchiveHeader, Part> parse(const Bytes& bytes) {
  return parse_archive_header(std::span<const std::byte, ARCHIVE_HEADER_SIZE>(bytes.data(), ARCHIVE_HEADER_SIZE));
}

// Bytes from hexadecimal text; spaces are only for the reader.
Bytes from_hex(std::string_view hex) {
  Bytes bytes;
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (hex[i] == ' ') continue;
    bytes.push_back(std::byte(digit(hex[i]) << 4 | digit(hex[i + 1])));
    ++i;
  }
  return bytes;
}

// A header and a record written out by hand from the format, byte for byte,
// so that an offset or a mark that is wrong in the code is caught here even
// where the archive builder shares the mistake.
const Bytes GOLDEN_HEADER = from_hex(
    "4d555358 00000000 00000000 00000000 "   //  0: "MUSX"
    "47435f5f 0000050a 00000000 00000000 "   // 16: "GC__", 05 0A at 22
    "00000000 00000000 00000040 00000000 "   // 32: entry table at 0x40
    "00001234 00000000 80000000 00000000");  // 48: DSP headers, sample data
const Bytes GOLDEN_RECORD = from_hex(
    "00000000 00001c20 00000e10 00000000 "   //  0: data offset, data size
    "00000000 00000060 00000000 00000000");  // 16: header offset at 20

const ArchiveHeader SAMPLE{.entry_table_offset = 0x40, .dsp_header_base = 0x1234, .sample_data_base = 0x80000000U};

TEST(GoldenTest, HeaderDecodesAndBuildsAsWrittenOut) {
  ASSERT_EQ(GOLDEN_HEADER.size(), 64U);
  const auto header = parse(GOLDEN_HEADER);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->entry_table_offset, 0x40U);
  EXPECT_EQ(header->dsp_header_base, 0x1234U);
  EXPECT_EQ(header->sample_data_base, 0x80000000U);
  EXPECT_EQ(fixture::archive_header(SAMPLE), GOLDEN_HEADER);
}

TEST(GoldenTest, RecordDecodesAndBuildsAsWrittenOut) {
  ASSERT_EQ(GOLDEN_RECORD.size(), 32U);
  const StreamEntry entry = parse_stream_entry(std::span<const std::byte, 32>(GOLDEN_RECORD.data(), 32));
  EXPECT_EQ(entry.data_offset, 0x1C20U);
  EXPECT_EQ(entry.data_size, 0xE10U);
  EXPECT_EQ(entry.header_offset, 0x60U);

  Bytes table;
  const StreamEntry entries[] = {entry};
  fixture::put_entry_table(table, ArchiveHeader{}, entries);
  // The builder marks the unused words of a record; the count and the used
  // words must be where the format puts them.
  ASSERT_EQ(table.size(), 36U);
  EXPECT_EQ(Bytes(table.begin(), table.begin() + 4), from_hex("00000001"));
  for (const std::size_t word : {4, 8, 20}) {
    EXPECT_EQ(Bytes(table.begin() + 4 + word, table.begin() + 8 + word),
              Bytes(GOLDEN_RECORD.begin() + word, GOLDEN_RECORD.begin() + word + 4))
        << "the word at " << word;
  }
}

struct MarkCase {
  const char* name;
  std::size_t offset;
  const char* bytes;
  Part missing;  // the part the header is then refused as

  friend void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }
};

class ArchiveMarkTest : public ::testing::TestWithParam<MarkCase> {};

TEST_P(ArchiveMarkTest, AnyOtherMarkIsNotRecognized) {
  Bytes bytes = fixture::archive_header(SAMPLE);
  fixture::put_bytes(bytes, GetParam().offset, fixture::to_bytes(GetParam().bytes));
  EXPECT_EQ(parse(bytes).error(), GetParam().missing);
}

// The marks are tested in order: a header that lacks all three is refused for
// the first.
TEST(ArchiveMarkOrderTest, TheFirstMissingMarkIsTheOneNamed) {
  Bytes bytes = fixture::archive_header(SAMPLE);
  fixture::put_bytes(bytes, VERSION_MARK_OFFSET, fixture::to_bytes("\x0A\x05"));
  EXPECT_EQ(parse(bytes).error(), Part::no_version_mark);
  fixture::put_bytes(bytes, PLATFORM_TAG_OFFSET, fixture::to_bytes("PS2_"));
  EXPECT_EQ(parse(bytes).error(), Part::no_platform_tag);
  fixture::put_bytes(bytes, MAGIC_OFFSET, fixture::to_bytes("RIFF"));
  EXPECT_EQ(parse(bytes).error(), Part::no_magic);
}

INSTANTIATE_TEST_SUITE_P(
    Marks, ArchiveMarkTest,
    ::testing::Values(MarkCase{"LowerCaseMagic", MAGIC_OFFSET, "musx", Part::no_magic},
                      MarkCase{"OtherMagic", MAGIC_OFFSET, "RIFF", Part::no_magic},
                      MarkCase{"OtherPlatform", PLATFORM_TAG_OFFSET, "PS2_", Part::no_platform_tag},
                      MarkCase{"LowerCasePlatform", PLATFORM_TAG_OFFSET, "gc__", Part::no_platform_tag},
                      MarkCase{"SwappedVersion", VERSION_MARK_OFFSET, "\x0A\x05", Part::no_version_mark},
                      MarkCase{"ZeroVersion", VERSION_MARK_OFFSET, "\x05\x0B", Part::no_version_mark}),
    [](const auto& info) { return info.param.name; });

// The header's bytes that no field of ArchiveHeader comes from: everything
// but the three marks and the three section offsets.
struct UnusedRange {
  const char* name;
  std::size_t first;
  std::size_t last;

  friend void PrintTo(const UnusedRange& c, std::ostream* os) {
    *os << c.name << " (bytes " << c.first << " to " << c.last << ")";
  }
};

class UnusedBytesTest : public ::testing::TestWithParam<UnusedRange> {};

TEST_P(UnusedBytesTest, HaveNoEffect) {
  // All ones and a pattern with the top bit both set and clear: a decoder
  // that read any of these bytes into a field would see neither the zeros the
  // builder wrote nor the same value twice.
  for (const std::byte filler : {std::byte{0xFF}, std::byte{0xA5}, std::byte{0x5A}}) {
    Bytes bytes = fixture::archive_header(SAMPLE);
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(GetParam().first),
              bytes.begin() + static_cast<std::ptrdiff_t>(GetParam().last) + 1, filler);
    const auto header = parse(bytes);
    ASSERT_TRUE(header) << "filled with " << std::to_integer<int>(filler);
    EXPECT_EQ(header->entry_table_offset, SAMPLE.entry_table_offset) << "filled with " << std::to_integer<int>(filler);
    EXPECT_EQ(header->dsp_header_base, SAMPLE.dsp_header_base) << "filled with " << std::to_integer<int>(filler);
    EXPECT_EQ(header->sample_data_base, SAMPLE.sample_data_base) << "filled with " << std::to_integer<int>(filler);
  }
}

INSTANTIATE_TEST_SUITE_P(Header, UnusedBytesTest,
                         ::testing::Values(UnusedRange{"AfterMagic", 4, 15}, UnusedRange{"BeforeVersionMark", 20, 21},
                                           UnusedRange{"BeforeEntryTableOffset", 24, 39},
                                           UnusedRange{"AfterEntryTableOffset", 44, 47},
                                           UnusedRange{"AfterDspHeaderBase", 52, 55},
                                           UnusedRange{"AfterSampleDataBase", 60, 63}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace dsplift
