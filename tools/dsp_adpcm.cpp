/*
 * Turns 16-bit PCM into ADPCM frames and back, and a header struct into its bytes and back. The
 * coefficient search runs first, encoding uses its pairs, and the header is built last because it
 * copies a byte of the encoded data. Encoder and decoder rebuild samples through one shared step
 * and carry the last two rebuilt samples from frame to frame, so frames depend on those before
 * them and decoding needs the pairs used for encoding. Nothing is kept between calls.
 */
#include "tools/dsp_adpcm.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace dsplift::dsp_adpcm {
namespace {

// At 12 the lowest nibble reaches the bottom of the 16-bit range: -8 * 4096 = -32768.
constexpr int MAX_SCALE = 12;
// Coefficients stay within +-8.0, so c1 * hist1 + c2 * hist2 fits a 32-bit
// sum in any decoder.
constexpr std::int64_t COEFFICIENT_LIMIT = 16383;

// One predictor in units of 1/2048, so {2048, 0} repeats the previous sample. The 64-bit fields
// keep products with samples and sums out of 32-bit arithmetic.
struct Pair {
  std::int64_t c1 = 0;
  std::int64_t c2 = 0;
};

std::int16_t clamp16(std::int64_t value) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int16_t>::min(),
                                                            std::numeric_limits<std::int16_t>::max()));
}

// The one decoding step the encoder and the decoder share. The shifts of a
// negative value are arithmetic (defined since C++20); the nibble is scaled by
// multiplying so no negative value is shifted left.
std::int16_t decode_sample(std::int64_t nibble, int scale, const Pair& pair, std::int64_t hist1, std::int64_t hist2) {
  // Adding 1024, half of 2048, makes the final shift round to nearest. Nibble 3 at scale 4 with
  // pair {2048, 0} and hist1 100 gives (98304 + 1024 + 204800) >> 11 = 148.
  const std::int64_t scaled = nibble * (std::int64_t{1} << scale) * 2048;
  return clamp16((scaled + 1024 + pair.c1 * hist1 + pair.c2 * hist2) >> 11);
}

Pair pair_at(const Coefficients& coefficients, std::size_t index) {
  return {coefficients[2 * index], coefficients[2 * index + 1]};
}

// a / b rounded to nearest, halves away from zero; b > 0.
std::int64_t divide_rounded(std::int64_t a, std::int64_t b) { return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b); }

// Sums for the normal equations of x[n] ~ c1 * x[n-1] + c2 * x[n-2].
struct Correlation {
  // r11, r12 and r22 are products among the two previous samples, r1 and r2 those of the current
  // sample with each of them. Being plain sums, they can be added over any set of frames without
  // reading the samples again.
  std::int64_t r11 = 0, r12 = 0, r22 = 0, r1 = 0, r2 = 0;

  Correlation& operator+=(const Correlation& other) {
    r11 += other.r11;
    r12 += other.r12;
    r22 += other.r22;
    r1 += other.r1;
    r2 += other.r2;
    return *this;
  }
};

// Reads zero outside the input, which stands for the history before the first sample and for the
// padding of a partial last frame, as in encode.
std::int64_t at(std::span<const std::int16_t> pcm, std::ptrdiff_t index) {
  return index >= 0 && static_cast<std::size_t>(index) < pcm.size() ? pcm[static_cast<std::size_t>(index)] : 0;
}

// The history is the original signal, not decoded output, and for a frame's first two samples it
// reaches back into the frame before.
Correlation frame_correlation(std::span<const std::int16_t> pcm, std::size_t frame) {
  Correlation c;
  for (std::size_t i = 0; i < SAMPLES_PER_FRAME; ++i) {
    const auto n = static_cast<std::ptrdiff_t>(frame * SAMPLES_PER_FRAME + i);
    const std::int64_t x = at(pcm, n);
    const std::int64_t h1 = at(pcm, n - 1);
    const std::int64_t h2 = at(pcm, n - 2);
    c.r11 += h1 * h1;
    c.r12 += h1 * h2;
    c.r22 += h2 * h2;
    c.r1 += x * h1;
    c.r2 += x * h2;
  }
  return c;
}

// The least-squares pair, in 11-bit fixed point; none if the equations are
// singular (silence, or too little signal to fit).
std::optional<Pair> fit(Correlation c) {
  // Scale the sums down to 24 bits so the products below fit 64 bits.
  auto magnitude = [](std::int64_t v) { return v < 0 ? -v : v; };
  const std::int64_t largest =
      std::max({magnitude(c.r11), magnitude(c.r12), magnitude(c.r22), magnitude(c.r1), magnitude(c.r2)});
  // One shift for all five sums keeps their ratios, on which the solution depends. A largest sum
  // of 2^30 is shifted by 7. Products then stay below 2^48, and their differences times 2048 below
  // 2^60.
  int shift = 0;
  while ((largest >> shift) >= (std::int64_t{1} << 24)) ++shift;
  for (std::int64_t* v : {&c.r11, &c.r12, &c.r22, &c.r1, &c.r2}) *v >>= shift;

  const std::int64_t det = c.r11 * c.r22 - c.r12 * c.r12;
  // All-zero sums give 0 here, and the bits lost in the shift can push a nearly singular case
  // below 0. divide_rounded needs a positive divisor, so both stop here.
  if (det <= 0) return std::nullopt;
  // Cramer's rule on c1 * r11 + c2 * r12 = r1 and c1 * r12 + c2 * r22 = r2.
  const std::int64_t num1 = c.r1 * c.r22 - c.r2 * c.r12;
  const std::int64_t num2 = c.r2 * c.r11 - c.r1 * c.r12;
  return Pair{std::clamp(divide_rounded(num1 * 2048, det), -COEFFICIENT_LIMIT, COEFFICIENT_LIMIT),
              std::clamp(divide_rounded(num2 * 2048, det), -COEFFICIENT_LIMIT, COEFFICIENT_LIMIT)};
}

// Squared prediction error of `pair` over one frame of the input.
std::int64_t prediction_error(std::span<const std::int16_t> pcm, std::size_t frame, const Pair& pair) {
  std::int64_t error = 0;
  for (std::size_t i = 0; i < SAMPLES_PER_FRAME; ++i) {
    const auto n = static_cast<std::ptrdiff_t>(frame * SAMPLES_PER_FRAME + i);
    // Rounds as decode_sample does, but with original samples as history, no nibble and no
    // clamping, so it ranks pairs without encoding anything.
    const std::int64_t predicted = (pair.c1 * at(pcm, n - 1) + pair.c2 * at(pcm, n - 2) + 1024) >> 11;
    const std::int64_t difference = at(pcm, n) - predicted;
    error += difference * difference;
  }
  return error;
}

// The error stays at the maximum until a frame is completed, so an abandoned attempt, whose
// nibbles are only partly filled, cannot win a comparison.
struct FrameChoice {
  std::int64_t error = std::numeric_limits<std::int64_t>::max();
  std::array<std::int8_t, SAMPLES_PER_FRAME> nibbles{};
  std::int16_t hist1 = 0;
  std::int16_t hist2 = 0;
};

// Encodes one frame with one pair and scale, choosing each nibble as the one
// whose decoded sample is closest. Gives up once the error passes `bound`.
FrameChoice try_frame(std::span<const std::int16_t, SAMPLES_PER_FRAME> input, const Pair& pair, int scale,
                      std::int16_t hist1, std::int16_t hist2, std::int64_t bound) {
  FrameChoice choice;
  std::int64_t error = 0;
  for (std::size_t i = 0; i < SAMPLES_PER_FRAME; ++i) {
    const std::int64_t target = input[i];
    const std::int64_t base = pair.c1 * hist1 + pair.c2 * hist2 + 1024;
    const int step_shift = scale + 11;
    // Solves the decoding formula for the nibble. With scale 4, pair {2048, 0}, hist1 100 and
    // target 150, it is (307200 - 205824 + 16384) >> 15 = 3, which decodes to 148.
    const std::int64_t estimate = (target * 2048 - base + (std::int64_t{1} << (step_shift - 1))) >> step_shift;
    std::int64_t best_nibble = 0;
    std::int64_t best_difference = std::numeric_limits<std::int64_t>::max();
    std::int16_t best_sample = 0;
    // The neighbours are tried too, since rounding and clamping in the decoded sample can favour
    // one of them. On a tie the lower nibble stays.
    for (std::int64_t nibble = std::max<std::int64_t>(estimate - 1, -8);
         nibble <= std::min<std::int64_t>(estimate + 1, 7); ++nibble) {
      const std::int16_t sample = decode_sample(nibble, scale, pair, hist1, hist2);
      const std::int64_t difference = sample > target ? sample - target : target - sample;
      if (difference < best_difference) {
        best_difference = difference;
        best_nibble = nibble;
        best_sample = sample;
      }
    }
    // The loop makes no pass only for an estimate above 8 or below -9; an estimate of 8 still
    // tries 7.
    if (best_difference == std::numeric_limits<std::int64_t>::max()) {
      // The estimate lies beyond the nibble range: take the nearest end.
      best_nibble = std::clamp<std::int64_t>(estimate, -8, 7);
      best_sample = decode_sample(best_nibble, scale, pair, hist1, hist2);
      best_difference = best_sample > target ? best_sample - target : target - best_sample;
    }
    error += best_difference * best_difference;
    // Reaching the bound is enough to stop, so an equal result never replaces an earlier one.
    if (error >= bound) return choice;
    choice.nibbles[i] = static_cast<std::int8_t>(best_nibble);
    // hist2 must take the old hist1 before it is overwritten. Keeping the decoded sample, not the
    // target, lets later nibbles make up for this one's error.
    hist2 = hist1;
    hist1 = best_sample;
  }
  choice.error = error;
  choice.hist1 = hist1;
  choice.hist2 = hist2;
  return choice;
}

}  // namespace

std::size_t frame_count(std::size_t sample_count) { return (sample_count + SAMPLES_PER_FRAME - 1) / SAMPLES_PER_FRAME; }

// For 20 samples: one full frame is 16, the 6 left over add 6 + 2, so 24. With nothing left over,
// no extra frame header is counted.
std::uint32_t nibble_count(std::uint32_t sample_count) {
  const std::uint32_t full = sample_count / SAMPLES_PER_FRAME;
  const std::uint32_t rest = sample_count % SAMPLES_PER_FRAME;
  return full * NIBBLES_PER_FRAME + (rest == 0 ? 0 : rest + 2);
}

Coefficients compute_coefficients(std::span<const std::int16_t> pcm) {
  const std::size_t frames = frame_count(pcm.size());
  std::vector<Correlation> correlations(frames);
  for (std::size_t f = 0; f < frames; ++f) correlations[f] = frame_correlation(pcm, f);

  // Start from fits to eight equal runs of frames; a run that cannot be fitted
  // starts from a plain first-order predictor.
  std::array<Pair, COEFFICIENT_PAIRS> pairs{};
  // Multiplying before dividing makes neighbouring runs share their bounds, so each frame falls in
  // exactly one run. With fewer than eight frames some runs are empty and take the fallback.
  for (std::size_t p = 0; p < COEFFICIENT_PAIRS; ++p) {
    Correlation run;
    for (std::size_t f = frames * p / COEFFICIENT_PAIRS; f < frames * (p + 1) / COEFFICIENT_PAIRS; ++f) {
      run += correlations[f];
    }
    pairs[p] = fit(run).value_or(Pair{2048, 0});
  }

  // Refine: give each frame to the pair that predicts it best, refit each pair
  // to its frames. A pair left with no fit keeps its value.
  constexpr int REFINEMENTS = 4;
  for (int round = 0; round < REFINEMENTS; ++round) {
    std::array<Correlation, COEFFICIENT_PAIRS> groups{};
    for (std::size_t f = 0; f < frames; ++f) {
      std::size_t best = 0;
      std::int64_t best_error = std::numeric_limits<std::int64_t>::max();
      for (std::size_t p = 0; p < COEFFICIENT_PAIRS; ++p) {
        const std::int64_t error = prediction_error(pcm, f, pairs[p]);
        // The strict comparison gives ties to the lowest index, which keeps the grouping
        // deterministic.
        if (error < best_error) {
          best_error = error;
          best = p;
        }
      }
      groups[best] += correlations[f];
    }
    for (std::size_t p = 0; p < COEFFICIENT_PAIRS; ++p) pairs[p] = fit(groups[p]).value_or(pairs[p]);
  }

  Coefficients coefficients{};
  for (std::size_t p = 0; p < COEFFICIENT_PAIRS; ++p) {
    // The casts lose nothing: fit keeps both values within 16383 of zero, and the fallback is 2048
    // and 0.
    coefficients[2 * p] = static_cast<std::int16_t>(pairs[p].c1);
    coefficients[2 * p + 1] = static_cast<std::int16_t>(pairs[p].c2);
  }
  return coefficients;
}

std::vector<std::byte> encode(std::span<const std::int16_t> pcm, const Coefficients& coefficients) {
  const std::size_t frames = frame_count(pcm.size());
  std::vector<std::byte> data(frames * BYTES_PER_FRAME);
  std::int16_t hist1 = 0;
  std::int16_t hist2 = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    std::array<std::int16_t, SAMPLES_PER_FRAME> input{};
    for (std::size_t i = 0; i < SAMPLES_PER_FRAME && f * SAMPLES_PER_FRAME + i < pcm.size(); ++i) {
      input[i] = pcm[f * SAMPLES_PER_FRAME + i];
    }

    FrameChoice best;
    std::uint8_t best_header = 0;
    for (std::size_t p = 0; p < COEFFICIENT_PAIRS; ++p) {
      for (int scale = 0; scale <= MAX_SCALE; ++scale) {
        // All 8 * 13 combinations start from the same history, and the best error so far lets
        // losing ones stop early.
        FrameChoice choice = try_frame(input, pair_at(coefficients, p), scale, hist1, hist2, best.error);
        if (choice.error < best.error) {
          best = choice;
          // Pair 5 with scale 9 gives 0x59.
          best_header = static_cast<std::uint8_t>((p << 4) | static_cast<std::size_t>(scale));
        }
      }
    }

    std::byte* frame = data.data() + f * BYTES_PER_FRAME;
    frame[0] = std::byte{best_header};
    for (std::size_t i = 0; i < SAMPLES_PER_FRAME; i += 2) {
      // The mask keeps the low four bits of the two's complement value, so -3 becomes 0xD. Without
      // it, the sign bits of the low nibble would overwrite the high one.
      const auto high = static_cast<std::uint8_t>(best.nibbles[i] & 0x0F);
      const auto low = static_cast<std::uint8_t>(best.nibbles[i + 1] & 0x0F);
      frame[1 + i / 2] = std::byte{static_cast<std::uint8_t>((high << 4) | low)};
    }
    // The history moves on only once the winner is known.
    hist1 = best.hist1;
    hist2 = best.hist2;
  }
  return data;
}

std::vector<std::int16_t> decode(std::span<const std::byte> data, const Coefficients& coefficients,
                                 std::size_t sample_count) {
  std::vector<std::int16_t> pcm;
  pcm.reserve(sample_count);
  std::int64_t hist1 = 0;
  std::int64_t hist2 = 0;
  // A trailing piece shorter than a whole frame is not decoded, so the result can be shorter than
  // asked for.
  for (std::size_t offset = 0; offset + BYTES_PER_FRAME <= data.size() && pcm.size() < sample_count;
       offset += BYTES_PER_FRAME) {
    const auto header = static_cast<std::uint8_t>(data[offset]);
    // The mask drops the top bit, so no header byte can index past the eight pairs. The scale
    // below may be up to 15, beyond what encode writes.
    const Pair pair = pair_at(coefficients, (header >> 4) & 0x07);
    const int scale = header & 0x0F;
    for (std::size_t i = 0; i < SAMPLES_PER_FRAME && pcm.size() < sample_count; ++i) {
      const auto byte = static_cast<std::uint8_t>(data[offset + 1 + i / 2]);
      const int raw = i % 2 == 0 ? byte >> 4 : byte & 0x0F;
      // Restores the sign of the nibble: 13 becomes -3.
      const std::int16_t sample = decode_sample(raw >= 8 ? raw - 16 : raw, scale, pair, hist1, hist2);
      pcm.push_back(sample);
      hist2 = hist1;
      hist1 = sample;
    }
  }
  return pcm;
}

DspHeader make_header(std::uint32_t sample_count, std::uint32_t sample_rate, const Coefficients& coefficients,
                      std::span<const std::byte> data) {
  DspHeader header;
  header.sample_count = sample_count;
  header.nibble_count = nibble_count(sample_count);
  header.sample_rate = sample_rate;
  // Addresses count nibbles from 0, and the first two are the frame header, so the first sample is
  // at 2. For 20 samples the end is 24 - 1 = 23.
  header.loop_start_address = 2;
  header.loop_end_address = header.nibble_count - 1;
  header.current_address = 2;
  header.coefficients = coefficients;
  // The starting pair and scale are those of the first frame. Fields not set here keep their
  // zeros, including the history, which matches where encode starts.
  header.predictor_scale = data.empty() ? 0 : static_cast<std::uint8_t>(data[0]);
  return header;
}

namespace {

void put16(std::vector<std::byte>& out, std::uint16_t value) {
  out.push_back(std::byte(value >> 8));
  out.push_back(std::byte(value & 0xFF));
}

void put32(std::vector<std::byte>& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value >> 16));
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
}

// Reads big-endian values in sequence without checking the length, so the caller must supply
// enough bytes.
class Reader {
 public:
  explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::uint16_t u16() {
    const auto value =
        static_cast<std::uint16_t>((static_cast<unsigned>(bytes_[at_]) << 8) | static_cast<unsigned>(bytes_[at_ + 1]));
    at_ += 2;
    return value;
  }
  std::int16_t s16() { return static_cast<std::int16_t>(u16()); }
  std::uint32_t u32() {
    // The high half is read in its own statement because the operands of | have no fixed order of
    // evaluation.
    const std::uint32_t high = u16();
    return (high << 16) | u16();
  }

 private:
  std::span<const std::byte> bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<std::byte> serialize(const DspHeader& header) {
  std::vector<std::byte> out;
  out.reserve(HEADER_SIZE);
  put32(out, header.sample_count);
  put32(out, header.nibble_count);
  put32(out, header.sample_rate);
  put16(out, header.loop_flag);
  put16(out, header.format);
  put32(out, header.loop_start_address);
  put32(out, header.loop_end_address);
  put32(out, header.current_address);
  for (const std::int16_t c : header.coefficients) put16(out, static_cast<std::uint16_t>(c));
  put16(out, header.gain);
  put16(out, header.predictor_scale);
  put16(out, static_cast<std::uint16_t>(header.hist1));
  put16(out, static_cast<std::uint16_t>(header.hist2));
  put16(out, header.loop_predictor_scale);
  put16(out, static_cast<std::uint16_t>(header.loop_hist1));
  put16(out, static_cast<std::uint16_t>(header.loop_hist2));
  // The fields take 74 bytes; growing to 96 fills the reserved 22 with zeros.
  out.resize(HEADER_SIZE);
  return out;
}

// The reads must follow the order of the writes in serialize. They use 74 of the 96 bytes, ignore
// the reserved rest and check no value.
DspHeader parse_header(std::span<const std::byte, HEADER_SIZE> bytes) {
  Reader in{bytes};
  DspHeader header;
  header.sample_count = in.u32();
  header.nibble_count = in.u32();
  header.sample_rate = in.u32();
  header.loop_flag = in.u16();
  header.format = in.u16();
  header.loop_start_address = in.u32();
  header.loop_end_address = in.u32();
  header.current_address = in.u32();
  for (std::int16_t& c : header.coefficients) c = in.s16();
  header.gain = in.u16();
  header.predictor_scale = in.u16();
  header.hist1 = in.s16();
  header.hist2 = in.s16();
  header.loop_predictor_scale = in.u16();
  header.loop_hist1 = in.s16();
  header.loop_hist2 = in.s16();
  return header;
}

}  // namespace dsplift::dsp_adpcm
