#pragma once

// GameCube DSP ADPCM: an encoder from 16-bit PCM, a decoder, and the standard
// 96-byte DSP header. Written for the demo archive and its tests; every step
// is integer arithmetic, so the output is the same on every platform.
//
// A frame is 8 bytes and holds 14 samples: a header byte (high nibble: the
// index of one of 8 coefficient pairs, low nibble: the scale exponent), then
// 14 signed 4-bit nibbles, high nibble first. Each sample decodes as
//   clamp16((((nibble << scale) << 11) + 1024 + c1 * hist1 + c2 * hist2) >> 11)
// with c1, c2 in 11-bit fixed point and hist1, hist2 the two previous samples.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dsplift::dsp_adpcm {

inline constexpr std::size_t SAMPLES_PER_FRAME = 14;
inline constexpr std::size_t BYTES_PER_FRAME = 8;
inline constexpr std::size_t NIBBLES_PER_FRAME = 16;
inline constexpr std::size_t COEFFICIENT_PAIRS = 8;
inline constexpr std::size_t HEADER_SIZE = 96;

// coefficients[2 * i] and coefficients[2 * i + 1] are pair i's c1 and c2.
using Coefficients = std::array<std::int16_t, 2 * COEFFICIENT_PAIRS>;

std::size_t frame_count(std::size_t sample_count);

// The standard nibble count: 16 per full frame, and for a partial last frame
// its 2 header nibbles plus one per sample.
std::uint32_t nibble_count(std::uint32_t sample_count);

// Eight coefficient pairs for `pcm`: least-squares second-order predictors,
// refined by assigning each frame to the pair that predicts it best and
// refitting each pair to its frames.
Coefficients compute_coefficients(std::span<const std::int16_t> pcm);

// frame_count(pcm.size()) frames; a partial last frame is padded with zeros.
// Each frame takes the pair and scale whose decoded output is closest to the
// input, tracking the history exactly as the decoder does, from hist 0, 0.
std::vector<std::byte> encode(std::span<const std::int16_t> pcm, const Coefficients& coefficients);

// The first `sample_count` samples of `data`, decoded from hist 0, 0. Stops
// early if `data` runs out.
std::vector<std::int16_t> decode(std::span<const std::byte> data, const Coefficients& coefficients,
                                 std::size_t sample_count);

// The standard header, every field big-endian, in file order.
struct DspHeader {
  std::uint32_t sample_count = 0;
  std::uint32_t nibble_count = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t loop_flag = 0;
  std::uint16_t format = 0;
  std::uint32_t loop_start_address = 0;
  std::uint32_t loop_end_address = 0;
  std::uint32_t current_address = 0;
  Coefficients coefficients{};
  std::uint16_t gain = 0;
  std::uint16_t predictor_scale = 0;
  std::int16_t hist1 = 0;
  std::int16_t hist2 = 0;
  std::uint16_t loop_predictor_scale = 0;
  std::int16_t loop_hist1 = 0;
  std::int16_t loop_hist2 = 0;
  // 11 reserved 16-bit words of zeros follow.
};

// The header of a non-looping stream whose encoded data is `data`.
DspHeader make_header(std::uint32_t sample_count, std::uint32_t sample_rate, const Coefficients& coefficients,
                      std::span<const std::byte> data);

std::vector<std::byte> serialize(const DspHeader& header);
DspHeader parse_header(std::span<const std::byte, HEADER_SIZE> bytes);

}  // namespace dsplift::dsp_adpcm
