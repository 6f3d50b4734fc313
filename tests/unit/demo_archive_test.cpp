// The committed demo archive: three well-formed DSP streams.

#include <gtest/gtest.h>

#include <algorithm>

#include "archive/sound_archive.hpp"
#include "testkit/archive_builder.hpp"
#include "tools/dsp_adpcm.hpp"

namespace dsplift {
namespace {

namespace adpcm = dsp_adpcm;

TEST(DemoArchiveTest, EveryStreamHasAConsistentDspHeader) {
  const fixture::Bytes archive = fixture::read_file(DSPLIFT_DEMO_ARCHIVE);
  ASSERT_GE(archive.size(), ARCHIVE_HEADER_SIZE);
  const auto header =
      parse_archive_header(std::span<const std::byte, ARCHIVE_HEADER_SIZE>(archive.data(), ARCHIVE_HEADER_SIZE));
  ASSERT_TRUE(header);
  ASSERT_EQ(be32_from_bytes(std::span(archive).subspan(header->entry_table_offset).first<4>()), 3U);

  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::size_t record = entry_record_position(*header, i);
    ASSERT_LE(record + ENTRY_RECORD_SIZE, archive.size());
    const StreamEntry entry =
        parse_stream_entry(std::span<const std::byte, ENTRY_RECORD_SIZE>(archive.data() + record, ENTRY_RECORD_SIZE));
    const std::size_t header_at = dsp_header_position(*header, entry);
    const std::size_t data_at = sample_data_position(*header, entry);
    ASSERT_LE(header_at + adpcm::HEADER_SIZE, archive.size());
    ASSERT_LE(data_at + entry.data_size, archive.size());
    ASSERT_GT(entry.data_size, 0U);

    const adpcm::DspHeader dsp = adpcm::parse_header(
        std::span<const std::byte, adpcm::HEADER_SIZE>(archive.data() + header_at, adpcm::HEADER_SIZE));
    EXPECT_EQ(dsp.sample_rate, 32000U);
    EXPECT_EQ(dsp.sample_count, 64000U);
    EXPECT_EQ(dsp.nibble_count, adpcm::nibble_count(dsp.sample_count));
    EXPECT_EQ(entry.data_size, (dsp.nibble_count + 15) / 16 * adpcm::BYTES_PER_FRAME);
    EXPECT_EQ(dsp.loop_flag, 0);
    EXPECT_EQ(dsp.format, 0);
    EXPECT_EQ(dsp.loop_start_address, 2U);
    EXPECT_EQ(dsp.loop_end_address, dsp.nibble_count - 1);
    EXPECT_EQ(dsp.current_address, 2U);
    EXPECT_EQ(dsp.predictor_scale, static_cast<std::uint8_t>(archive[data_at]));
    EXPECT_EQ(dsp.hist1, 0);
    EXPECT_EQ(dsp.hist2, 0);

    // Real audio: it decodes to every sample, and is not silent.
    const auto pcm =
        adpcm::decode(std::span(archive).subspan(data_at, entry.data_size), dsp.coefficients, dsp.sample_count);
    ASSERT_EQ(pcm.size(), dsp.sample_count);
    EXPECT_GT(*std::max_element(pcm.begin(), pcm.end()), 5000);
  }
}

}  // namespace
}  // namespace dsplift
