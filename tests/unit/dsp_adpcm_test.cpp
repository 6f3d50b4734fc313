#include "tools/dsp_adpcm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace dsplift::dsp_adpcm {
namespace {

std::vector<std::byte> bytes(std::initializer_list<unsigned> values) {
  std::vector<std::byte> out;
  for (const unsigned v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

TEST(DspAdpcmTest, DecodesAHandBuiltFrameExactly) {
  Coefficients coefficients{};
  coefficients[2] = 2048;   // pair 1: c1 = 1.0
  coefficients[3] = -1024;  // c2 = -0.5
  // Pair 1, scale 2; nibbles 1, -1, 7, -8, 0, 0, ...
  const auto frame = bytes({0x12, 0x1F, 0x78, 0x00, 0x00, 0x00, 0x00, 0x00});
  // s = ((((n << 2) << 11) + 1024 + 2048 * h1 - 1024 * h2) >> 11) = floor(4n + h1 - h2 / 2 + 0.5):
  //   floor(4.5) = 4, floor(-4 + 4 + 0.5) = 0, floor(28 - 2 + 0.5) = 26, floor(-32 + 26 + 0.5) = -6,
  //   floor(-6 - 13 + 0.5) = -19, floor(-19 + 3 + 0.5) = -16, floor(-16 + 9.5 + 0.5) = -6,
  //   floor(-6 + 8 + 0.5) = 2, floor(2 + 3 + 0.5) = 5
  const std::vector<std::int16_t> expected{4, 0, 26, -6, -19, -16, -6, 2, 5};
  EXPECT_EQ(decode(frame, coefficients, expected.size()), expected);
}

TEST(DspAdpcmTest, DecodingClampsToSixteenBits) {
  Coefficients coefficients{};
  coefficients[0] = 2048;  // pair 0: c1 = 1.0, c2 = 0
  // Scale 12, nibbles 7, 7, -8, -8, -8: steps of +-28672 and -32768 on top of the last sample.
  const auto frame = bytes({0x0C, 0x77, 0x88, 0x80, 0, 0, 0, 0});
  const std::vector<std::int16_t> expected{28672, 32767, -1, -32768, -32768};
  EXPECT_EQ(decode(frame, coefficients, expected.size()), expected);
}

TEST(DspAdpcmTest, NibbleCountIsSixteenPerFrameLessTheUnusedTail) {
  EXPECT_EQ(nibble_count(0), 0U);
  EXPECT_EQ(nibble_count(14), 16U);
  EXPECT_EQ(nibble_count(20), 24U);
  EXPECT_EQ(nibble_count(64000), 4571U * 16 + 8);
  EXPECT_EQ(frame_count(20), 2U);
}

TEST(DspAdpcmTest, EncodedToneDecodesCloseToTheInput) {
  // 440 Hz with its third harmonic, at 32000 Hz, ending in a partial frame.
  std::vector<std::int16_t> pcm;
  for (int i = 0; i < 8005; ++i) {
    const double t = 2 * std::numbers::pi * 440 * i / 32000;
    pcm.push_back(static_cast<std::int16_t>(std::lround(12000 * std::sin(t) + 4000 * std::sin(3 * t))));
  }

  const Coefficients coefficients = compute_coefficients(pcm);
  const std::vector<std::byte> data = encode(pcm, coefficients);
  ASSERT_EQ(data.size(), frame_count(pcm.size()) * BYTES_PER_FRAME);
  const std::vector<std::int16_t> decoded = decode(data, coefficients, pcm.size());
  ASSERT_EQ(decoded.size(), pcm.size());

  std::int64_t signal = 0;
  std::int64_t noise = 0;
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const std::int64_t difference = decoded[i] - pcm[i];
    signal += std::int64_t{pcm[i]} * pcm[i];
    noise += difference * difference;
  }
  // Better than 30 dB signal to noise.
  EXPECT_LT(noise * 1000, signal);
}

TEST(DspAdpcmTest, HeaderRoundTripsThroughItsBytes) {
  Coefficients coefficients{};
  for (std::size_t i = 0; i < coefficients.size(); ++i) coefficients[i] = static_cast<std::int16_t>(1000 - 300 * i);
  const auto data = bytes({0x35, 0, 0, 0, 0, 0, 0, 0, 0x12, 0, 0, 0, 0, 0, 0, 0});
  const DspHeader header = make_header(20, 32000, coefficients, data);
  const std::vector<std::byte> serialized = serialize(header);
  ASSERT_EQ(serialized.size(), HEADER_SIZE);
  EXPECT_EQ(serialized[4], std::byte{0});
  EXPECT_EQ(serialized[7], std::byte{24});  // nibble count, big-endian

  const DspHeader parsed = parse_header(std::span<const std::byte, HEADER_SIZE>(serialized.data(), HEADER_SIZE));
  EXPECT_EQ(parsed.sample_count, 20U);
  EXPECT_EQ(parsed.nibble_count, 24U);
  EXPECT_EQ(parsed.sample_rate, 32000U);
  EXPECT_EQ(parsed.loop_flag, 0);
  EXPECT_EQ(parsed.format, 0);
  EXPECT_EQ(parsed.loop_start_address, 2U);
  EXPECT_EQ(parsed.loop_end_address, 23U);
  EXPECT_EQ(parsed.current_address, 2U);
  EXPECT_EQ(parsed.coefficients, coefficients);
  EXPECT_EQ(parsed.predictor_scale, 0x35);
  for (std::size_t i = 74; i < HEADER_SIZE; ++i) EXPECT_EQ(serialized[i], std::byte{0}) << i;
}

}  // namespace
}  // namespace dsplift::dsp_adpcm
