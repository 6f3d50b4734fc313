#pragma once

// The GameCube SFX sound archive's layout, as far as dsplift reads it: the
// sizes and offsets, and the decoding of its records from bytes.
//
// Every number is a 32-bit big-endian word. Absolute positions are a base plus
// a relative offset, summed in 32-bit arithmetic (they wrap past 4 GiB); a read
// that starts at such a position then runs on linearly through the file.

#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/run_failure.hpp"
#include "platform/result.hpp"

namespace dsplift {

inline constexpr std::size_t ARCHIVE_HEADER_SIZE = 64;
inline constexpr std::size_t ENTRY_RECORD_SIZE = 32;
inline constexpr std::size_t DSP_HEADER_SIZE = 96;

// Header bytes 0..63: "MUSX" at 0, the platform tag "GC__" at 16, the bytes
// 0x05 0x0A at 22, and the section offsets at 40, 48 and 56. The word at 32
// and the bytes between the fields the tool reads are not used.
inline constexpr std::size_t MAGIC_OFFSET = 0;
inline constexpr std::size_t PLATFORM_TAG_OFFSET = 16;
inline constexpr std::size_t VERSION_MARK_OFFSET = 22;
inline constexpr std::size_t ENTRY_TABLE_OFFSET_FIELD = 40;
inline constexpr std::size_t DSP_HEADER_BASE_FIELD = 48;
inline constexpr std::size_t SAMPLE_DATA_BASE_FIELD = 56;

// Entry table: a 4-byte signed count, then the 32-byte records. Within a record
// only the words at 4, 8 and 20 are used.
inline constexpr std::size_t ENTRY_COUNT_SIZE = 4;
inline constexpr std::size_t DATA_OFFSET_FIELD = 4;
inline constexpr std::size_t DATA_SIZE_FIELD = 8;
inline constexpr std::size_t HEADER_OFFSET_FIELD = 20;

// Every field lies inside its record.
static_assert(MAGIC_OFFSET + 4 <= ARCHIVE_HEADER_SIZE && PLATFORM_TAG_OFFSET + 4 <= ARCHIVE_HEADER_SIZE &&
              VERSION_MARK_OFFSET + 2 <= ARCHIVE_HEADER_SIZE);
static_assert(ENTRY_TABLE_OFFSET_FIELD + 4 <= ARCHIVE_HEADER_SIZE && DSP_HEADER_BASE_FIELD + 4 <= ARCHIVE_HEADER_SIZE &&
              SAMPLE_DATA_BASE_FIELD + 4 <= ARCHIVE_HEADER_SIZE);
static_assert(DATA_OFFSET_FIELD + 4 <= ENTRY_RECORD_SIZE && DATA_SIZE_FIELD + 4 <= ENTRY_RECORD_SIZE &&
              HEADER_OFFSET_FIELD + 4 <= ENTRY_RECORD_SIZE);

// The three absolute section offsets the tool takes from the header.
struct ArchiveHeader {
  std::uint32_t entry_table_offset = 0;
  std::uint32_t dsp_header_base = 0;
  std::uint32_t sample_data_base = 0;
};

// One entry record, fields as stored: the offsets are relative to their
// sections, and data_size is a signed count in the archive's eyes.
struct StreamEntry {
  std::uint32_t data_offset = 0;
  std::uint32_t data_size = 0;
  std::uint32_t header_offset = 0;
};

// Unsigned bytes widened before shifting, so a byte with its top bit set
// never reaches the sign bit of an int.
constexpr std::uint32_t be32_from_bytes(std::span<const std::byte, 4> bytes) {
  return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
         (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

// The big-endian word at OFFSET within a record of N bytes, which must hold it.
template <std::size_t OFFSET, std::size_t N>
constexpr std::uint32_t be32_at(std::span<const std::byte, N> bytes) {
  static_assert(OFFSET + 4 <= N, "the word lies outside the record");
  return be32_from_bytes(bytes.template subspan<OFFSET, 4>());
}

// The offsets of a complete 64-byte header, once its three marks are found
// there. The marks are tested in order, magic, platform tag, version mark,
// and the first one missing is the part that failed (Part::no_magic,
// Part::no_platform_tag, Part::no_version_mark).
Result<ArchiveHeader, Part> parse_archive_header(std::span<const std::byte, ARCHIVE_HEADER_SIZE> bytes);

StreamEntry parse_stream_entry(std::span<const std::byte, ENTRY_RECORD_SIZE> bytes);

// The number of sample bytes a stream copies: data_size read as signed, so a
// size with its top bit set copies nothing.
std::uint32_t sample_byte_count(const StreamEntry& entry);

// base + relative in 32-bit arithmetic, as the archive's offsets are formed.
constexpr std::uint32_t absolute_position(std::uint32_t base, std::uint32_t relative) { return base + relative; }

std::uint32_t entry_record_position(const ArchiveHeader& header, std::uint32_t index);
std::uint32_t dsp_header_position(const ArchiveHeader& header, const StreamEntry& entry);
std::uint32_t sample_data_position(const ArchiveHeader& header, const StreamEntry& entry);

}  // namespace dsplift
