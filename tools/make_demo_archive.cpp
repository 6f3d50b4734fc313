// Writes the bundled demo archive: three streams of GameCube DSP ADPCM, two
// seconds each at 32000 Hz mono. Stream 0 is a rising C major arpeggio, stream
// 1 an A minor chord, stream 2 a plain 440 Hz A.
//
// Usage: make_demo_archive OUTPUT.sfx
//
// --help prints the usage; any other argument that begins with "-" is an
// option it does not take, and writes nothing (name such a file ./-name).
//
// The tones are synthesised in integer arithmetic, so the archive is the same
// byte for byte on every run and platform; a test holds demo/demo.sfx to it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "testkit/archive_builder.hpp"
#include "tools/dsp_adpcm.hpp"

namespace {

using dsplift::fixture::Bytes;
namespace adpcm = dsplift::dsp_adpcm;

constexpr std::uint32_t SAMPLE_RATE = 32000;
constexpr std::uint32_t SAMPLE_COUNT = 2 * SAMPLE_RATE;

// sin(2 pi phase / 2^32) in Q30: an odd polynomial in the position within the
// quarter wave, mirrored into the other three (error about 1e-4).
std::int64_t sine_q30(std::uint32_t phase) {
  const std::uint32_t quadrant = phase >> 30;
  std::int64_t x = (phase >> 14) & 0xFFFF;  // Q16, 0 <= x < 1
  if ((quadrant & 1) != 0) x = 65536 - x;
  const std::int64_t x2 = (x * x) >> 16;
  std::int64_t t = 78071983;          // 0.0727102 in Q30
  t = 690662094 - ((t * x2) >> 16);   // 0.6432292
  t = 1686447685 - ((t * x2) >> 16);  // 1.5706268
  const std::int64_t s = std::min<std::int64_t>((t * x) >> 16, std::int64_t{1} << 30);
  return quadrant >= 2 ? -s : s;
}

struct Note {
  std::uint32_t start;     // in samples
  std::uint32_t length;    // in samples
  std::uint32_t centi_hz;  // pitch in hundredths of a hertz
  std::int64_t amplitude;  // peak, in sample units
};

// The note's envelope in Q15 at sample n of the note: a 10 ms rise, a decay
// to 60% over the note, and a 50 ms fall to silence at its end.
std::int64_t envelope_q15(std::uint32_t n, std::uint32_t length) {
  constexpr std::int64_t ONE = 1 << 15;
  constexpr std::uint32_t RISE = SAMPLE_RATE / 100;
  constexpr std::uint32_t FALL = SAMPLE_RATE / 20;
  std::int64_t level = ONE - (ONE * 2 / 5) * n / length;
  if (n < RISE) level = level * n / RISE;
  if (length - n < FALL) level = level * (length - n) / FALL;
  return level;
}

std::vector<std::int16_t> synthesise(const std::vector<Note>& notes) {
  std::vector<std::int64_t> mix(SAMPLE_COUNT);
  for (const Note& note : notes) {
    const std::uint64_t increment =
        ((std::uint64_t{note.centi_hz} << 32) + std::uint64_t{SAMPLE_RATE} * 50) / (std::uint64_t{SAMPLE_RATE} * 100);
    std::uint32_t phase = 0;
    for (std::uint32_t n = 0; n < note.length && note.start + n < SAMPLE_COUNT; ++n) {
      const std::int64_t level = note.amplitude * envelope_q15(n, note.length);  // Q15
      mix[note.start + n] += (sine_q30(phase) * level) >> 45;
      phase += static_cast<std::uint32_t>(increment);
    }
  }
  std::vector<std::int16_t> pcm(SAMPLE_COUNT);
  std::transform(mix.begin(), mix.end(), pcm.begin(),
                 [](std::int64_t v) { return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767)); });
  return pcm;
}

std::vector<std::vector<Note>> demo_streams() {
  constexpr std::uint32_t QUARTER = SAMPLE_COUNT / 4;
  return {
      // C5 E5 G5 C6, half a second each.
      {{0, QUARTER, 52325, 12000},
       {QUARTER, QUARTER, 65926, 12000},
       {2 * QUARTER, QUARTER, 78399, 12000},
       {3 * QUARTER, QUARTER, 104650, 12000}},
      // A3 C4 E4 together.
      {{0, SAMPLE_COUNT, 22000, 7000}, {0, SAMPLE_COUNT, 26163, 7000}, {0, SAMPLE_COUNT, 32963, 7000}},
      // A4.
      {{0, SAMPLE_COUNT, 44000, 12000}},
  };
}

constexpr const char* USAGE =
    "usage: %s OUTPUT.sfx\n"
    "Writes the demo archive, three 2-second DSP ADPCM streams at 32000 Hz, to OUTPUT.sfx.\n";

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 0 ? argv[0] : "make_demo_archive";
  const std::string_view argument = argc == 2 ? argv[1] : "";
  if (argument == "--help" || argument == "-h") {
    std::printf(USAGE, program);
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
  }
  if (argc != 2 || argument.empty() || argument.starts_with('-')) {
    std::fprintf(stderr, USAGE, program);
    return 2;
  }

  std::vector<dsplift::fixture::StreamSpec> streams;
  for (const auto& notes : demo_streams()) {
    const std::vector<std::int16_t> pcm = synthesise(notes);
    const adpcm::Coefficients coefficients = adpcm::compute_coefficients(pcm);
    Bytes data = adpcm::encode(pcm, coefficients);
    const adpcm::DspHeader header = adpcm::make_header(SAMPLE_COUNT, SAMPLE_RATE, coefficients, data);
    streams.push_back({adpcm::serialize(header), std::move(data)});
  }

  const auto archive = dsplift::fixture::build_archive(streams);
  if (!dsplift::fixture::write_file(argv[1], archive.bytes)) {
    std::fprintf(stderr, "error writing %s\n", argv[1]);
    return 1;
  }
  return 0;
}
