#include <gtest/gtest.h>

#include <array>
#include <ostream>

#include "archive/sound_archive.hpp"

namespace dsplift {
namespace {

struct WordCase {
  std::array<unsigned char, 4> bytes;
  std::uint32_t value;

  friend void PrintTo(const WordCase& c, std::ostream* os) {
    const auto flags = os->flags();
    *os << "0x" << std::hex << c.value;
    os->flags(flags);
  }
};

class BigEndianTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(BigEndianTest, DecodesMostSignificantByteFirst) {
  const auto& c = GetParam();
  std::array<std::byte, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = std::byte{c.bytes[i]};
  EXPECT_EQ(be32_from_bytes(bytes), c.value);
}

// Bytes with their top bit set are where a sign-extending decoder goes wrong.
INSTANTIATE_TEST_SUITE_P(Words, BigEndianTest,
                         ::testing::Values(WordCase{{0x00, 0x00, 0x01, 0xA0}, 0x1A0U},
                                           WordCase{{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFU},
                                           WordCase{{0x80, 0x00, 0x00, 0x00}, 0x80000000U},
                                           WordCase{{0x12, 0x34, 0x56, 0x78}, 0x12345678U},
                                           WordCase{{0x00, 0x80, 0x00, 0xFF}, 0x008000FFU}));

TEST(StreamEntryTest, DecodesTheThreeUsedWordsOnly) {
  std::array<std::byte, ENTRY_RECORD_SIZE> record{};
  record.fill(std::byte{0xEE});
  const std::array<unsigned char, 12> words{0x00, 0x00, 0x01, 0xA0, 0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x60};
  for (std::size_t i = 0; i < 4; ++i) {
    record[DATA_OFFSET_FIELD + i] = std::byte{words[i]};
    record[DATA_SIZE_FIELD + i] = std::byte{words[4 + i]};
    record[HEADER_OFFSET_FIELD + i] = std::byte{words[8 + i]};
  }
  const StreamEntry entry = parse_stream_entry(record);
  EXPECT_EQ(entry.data_offset, 0x1A0U);
  EXPECT_EQ(entry.data_size, 0x80000001U);
  EXPECT_EQ(entry.header_offset, 0x60U);
  // A size with its top bit set is negative and copies nothing.
  EXPECT_EQ(sample_byte_count(entry), 0U);
}

TEST(PositionTest, SumsWrapIn32Bits) {
  const ArchiveHeader header{
      .entry_table_offset = 0xFFFFFFF0U, .dsp_header_base = 0xFFFFFF00U, .sample_data_base = 0x80000000U};
  EXPECT_EQ(entry_record_position(header, 0), 0xFFFFFFF4U);
  EXPECT_EQ(entry_record_position(header, 1), 0x00000014U);
  const StreamEntry entry{.data_offset = 0x80000010U, .data_size = 0, .header_offset = 0x100U};
  EXPECT_EQ(dsp_header_position(header, entry), 0U);
  EXPECT_EQ(sample_data_position(header, entry), 0x10U);
}

}  // namespace
}  // namespace dsplift
