#include "testkit/expected_run.hpp"

#include <array>
#include <cstdio>
#include <string_view>

namespace dsplift::fixture {
namespace {

// Written out from the layout on purpose rather than taken from the tool's
// headers: if the tool gets an offset or a size wrong, so must this file
// independently for a fault to slip through.
constexpr std::uint64_t HEADER_BYTES = 64;
constexpr std::uint64_t COUNT_BYTES = 4;
constexpr std::uint64_t RECORD_BYTES = 32;
constexpr std::uint64_t DSP_HEADER_BYTES = 96;

struct Archive {
  std::span<const std::byte> bytes;

  // Whether the file holds all of [position, position + length). Nothing is
  // read for no bytes, so an empty region is there wherever it starts.
  bool holds(std::uint64_t position, std::uint64_t length) const {
    // The positions and lengths passed here come from 32-bit fields, so the 64-bit sum cannot
    // wrap.
    return length == 0 || position + length <= bytes.size();
  }

  std::uint32_t at(std::uint64_t position) const { return std::to_integer<std::uint32_t>(bytes[position]); }

  std::uint32_t word(std::uint64_t position) const {
    return at(position) << 24 | at(position + 1) << 16 | at(position + 2) << 8 | at(position + 3);
  }

  // Whether the bytes at `position` spell `text`.
  bool spells(std::uint64_t position, std::string_view text) const {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (at(position + i) != static_cast<unsigned char>(text[i])) return false;
    }
    return true;
  }

  bool has_marks() const { return spells(0, "MUSX") && spells(16, "GC__") && at(22) == 0x05 && at(23) == 0x0A; }

  void append(std::vector<std::byte>& to, std::uint64_t position, std::uint64_t length) const {
    to.insert(to.end(), bytes.begin() + static_cast<std::ptrdiff_t>(position),
              bytes.begin() + static_cast<std::ptrdiff_t>(position + length));
  }
};

// The line a run that found the archive ending early says on standard error:
// where the file ends, and inside or before which part.
std::string ends_early(const std::string& archive_name, std::uint64_t size, const std::string& what, std::uint64_t at) {
  const std::string where = at < size ? "inside " + what : "before " + what + " at offset " + hex(at);
  return explained(archive_name, "ends at offset " + hex(size) + ", " + where);
}

}  // namespace

std::string output_name(const std::string& base_name, std::size_t index) {
  std::array<char, 24> digits{};
  std::snprintf(digits.data(), digits.size(), "%03zu", index);
  return base_name + digits.data() + ".dsp";
}

std::string hex(std::uint64_t value) {
  std::array<char, 24> text{};
  std::snprintf(text.data(), text.size(), "0x%llx", static_cast<unsigned long long>(value));
  return text.data();
}

std::string explained(const std::string& name, const std::string& reason) {
  return "dsplift: " + name + ": " + reason + "\n";
}

std::string listing_block(std::int32_t index, std::uint32_t data_offset, std::uint32_t data_size,
                          std::uint32_t header_offset) {
  // The longest block, with an index of 11 characters, takes 86 characters and the closing zero,
  // so nothing is cut off.
  std::array<char, 128> text{};
  std::snprintf(text.data(), text.size(), "DSP #%d\n\tData offset:\t%08x\n\tData size:\t%08x\n\tHeader offset:\t%08x\n",
                static_cast<int>(index), static_cast<unsigned>(data_offset), static_cast<unsigned>(data_size),
                static_cast<unsigned>(header_offset));
  return text.data();
}

ExpectedRun expected_run(std::span<const std::byte> bytes, const std::string& archive_name,
                         const std::string& base_name) {
  const Archive archive{bytes};
  ExpectedRun run{.out = BANNER, .err = {}, .status = 1, .files = {}};
  const std::string error_reading = "error reading " + archive_name + "\n";

  if (!archive.holds(0, HEADER_BYTES)) {
    run.out += "unrecognized format\n";
    run.err = explained(archive_name, "not an archive: shorter than the 64-byte header");
    return run;
  }
  if (!archive.has_marks()) {
    run.out += "unrecognized format\n";
    if (!archive.spells(0, "MUSX")) {
      run.err = explained(archive_name, "not an archive: no \"MUSX\" at offset 0");
    } else if (!archive.spells(16, "GC__")) {
      run.err = explained(archive_name, "not a GameCube archive: no \"GC__\" at offset 16");
    } else {
      run.err = explained(archive_name, "not an archive of this kind: no bytes 05 0A at offset 22");
    }
    return run;
  }
  const std::uint32_t entry_table_offset = archive.word(40);
  const std::uint32_t dsp_header_base = archive.word(48);
  const std::uint32_t sample_data_base = archive.word(56);

  if (!archive.holds(entry_table_offset, COUNT_BYTES)) {
    run.out += error_reading;
    run.err = ends_early(archive_name, bytes.size(), "the entry count", entry_table_offset);
    return run;
  }
  const auto count = static_cast<std::int32_t>(archive.word(entry_table_offset));

  // Each record read needs 32 bytes inside the file and the first one that
  // does not find them ends the run, so at most size / 32 + 1 turns are taken
  // whatever the count says.
  for (std::int32_t index = 0; index < count; ++index) {
    const std::uint32_t record = entry_table_offset + 4U + 32U * static_cast<std::uint32_t>(index);
    const std::string stream = "stream " + std::to_string(index) + "'s ";
    if (!archive.holds(record, RECORD_BYTES)) {
      run.out += error_reading;
      run.err = ends_early(archive_name, bytes.size(), stream + "record", record);
      return run;
    }
    const std::uint32_t data_offset = archive.word(record + std::uint64_t{4});
    const std::uint32_t data_size = archive.word(record + std::uint64_t{8});
    const std::uint32_t header_offset = archive.word(record + std::uint64_t{20});
    run.out += listing_block(index, data_offset, data_size, header_offset);

    const std::uint32_t header_at = dsp_header_base + header_offset;
    const std::uint32_t data_at = sample_data_base + data_offset;
    const std::uint64_t data_bytes = static_cast<std::int32_t>(data_size) < 0 ? 0 : data_size;
    if (!archive.holds(header_at, DSP_HEADER_BYTES)) {
      run.out += error_reading;
      run.err = ends_early(archive_name, bytes.size(), stream + "DSP header", header_at);
      return run;
    }
    if (!archive.holds(data_at, data_bytes)) {
      run.out += error_reading;
      run.err = ends_early(archive_name, bytes.size(), stream + "sample data", data_at);
      return run;
    }
    ExpectedFile file{.name = output_name(base_name, static_cast<std::size_t>(index)), .bytes = {}};
    archive.append(file.bytes, header_at, DSP_HEADER_BYTES);
    archive.append(file.bytes, data_at, data_bytes);
    run.files.push_back(std::move(file));
  }
  run.status = 0;
  return run;
}

ExpectedRun expected_run(std::span<const std::uint8_t> archive, const std::string& archive_name,
                         const std::string& base_name) {
  return expected_run(std::as_bytes(archive), archive_name, base_name);
}

}  // namespace dsplift::fixture
