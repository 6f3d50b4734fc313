#include <gtest/gtest.h>

#include <array>

#include "archive/sound_archive.hpp"
#include "testkit/archive_builder.hpp"

namespace dsplift {
namespace {

using fixture::Bytes;

std::optional<ArchiveHeader> parse(const Bytes& bytes) {
  return parse_archive_header(std::span<const std::byte, ARCHIVE_HEADER_SIZE>(bytes.data(), ARCHIVE_HEADER_SIZE));
}

const ArchiveHeader SAMPLE{.entry_table_offset = 0x40, .dsp_header_base = 0x1234, .sample_data_base = 0x80000000U};

TEST(ArchiveHeaderTest, DecodesTheSectionOffsetsOfAGameCubeArchive) {
  const auto header = parse(fixture::archive_header(SAMPLE));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->entry_table_offset, 0x40U);
  EXPECT_EQ(header->dsp_header_base, 0x1234U);
  EXPECT_EQ(header->sample_data_base, 0x80000000U);
}

struct MarkCase {
  const char* name;
  std::size_t offset;
  const char* bytes;
};

class ArchiveMarkTest : public ::testing::TestWithParam<MarkCase> {};

TEST_P(ArchiveMarkTest, AnyOtherMarkIsNotRecognized) {
  Bytes bytes = fixture::archive_header(SAMPLE);
  fixture::put_bytes(bytes, GetParam().offset, fixture::to_bytes(GetParam().bytes));
  EXPECT_FALSE(parse(bytes));
}

INSTANTIATE_TEST_SUITE_P(Marks, ArchiveMarkTest,
                         ::testing::Values(MarkCase{"LowerCaseMagic", MAGIC_OFFSET, "musx"},
                                           MarkCase{"OtherMagic", MAGIC_OFFSET, "RIFF"},
                                           MarkCase{"OtherPlatform", PLATFORM_TAG_OFFSET, "PS2_"},
                                           MarkCase{"LowerCasePlatform", PLATFORM_TAG_OFFSET, "gc__"},
                                           MarkCase{"SwappedVersion", VERSION_MARK_OFFSET, "\x0A\x05"},
                                           MarkCase{"ZeroVersion", VERSION_MARK_OFFSET, "\x05\x0B"}),
                         [](const auto& info) { return info.param.name; });

TEST(ArchiveHeaderTest, UnusedBytesHaveNoEffect) {
  Bytes bytes = fixture::archive_header(SAMPLE);
  for (const std::size_t offset : {4, 8, 12, 20, 24, 28, 32, 36, 44, 52, 60}) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (offset + i == 22 || offset + i == 23) continue;
      bytes[offset + i] = std::byte{0xA5};
    }
  }
  const auto header = parse(bytes);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->dsp_header_base, SAMPLE.dsp_header_base);
}

}  // namespace
}  // namespace dsplift
