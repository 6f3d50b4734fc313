#pragma once

// The GameCube SFX sound archive, as far as dsplift reads it.
//
// Every number is a 32-bit big-endian word. Absolute positions are a base plus
// a relative offset, summed in 32-bit arithmetic (they wrap past 4 GiB); a read
// that starts at such a position then runs on linearly through the file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "archive/read_window.hpp"
#include "archive/result.hpp"

namespace dsplift {

inline constexpr std::size_t ARCHIVE_HEADER_SIZE = 64;
inline constexpr std::size_t ENTRY_RECORD_SIZE = 32;
inline constexpr std::size_t DSP_HEADER_SIZE = 96;

// Header bytes 0..63: "MUSX" at 0, the platform tag "GC__" at 16, the bytes
// 0x05 0x0A at 22, and the section offsets at 40, 48 and 56. The word at 32
// and everything in between is not used.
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

enum class ArchiveError {
  unrecognized_format,  // the marks differ, or the file is shorter than a header
  read_failed,          // the file ends early or the system reports an error
};

template <typename T>
using ArchiveResult = Result<T, ArchiveError>;

// Unsigned bytes widened before shifting, so a byte with its top bit set
// never reaches the sign bit of an int.
constexpr std::uint32_t be32_from_bytes(std::span<const std::byte, 4> bytes) {
  return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
         (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

// The big-endian word at `offset` within `bytes`; the caller guarantees that
// four bytes are there.
std::uint32_t be32_at(std::span<const std::byte> bytes, std::size_t offset);

// The marks test and offset decoding of a complete 64-byte header.
std::optional<ArchiveHeader> parse_archive_header(std::span<const std::byte, ARCHIVE_HEADER_SIZE> bytes);

StreamEntry parse_stream_entry(std::span<const std::byte, ENTRY_RECORD_SIZE> bytes);

// The number of sample bytes a stream copies: data_size read as signed, so a
// size with its top bit set copies nothing.
std::uint32_t sample_byte_count(const StreamEntry& entry);

// base + relative in 32-bit arithmetic, as the archive's offsets are formed.
constexpr std::uint32_t absolute_position(std::uint32_t base, std::uint32_t relative) { return base + relative; }

std::uint32_t entry_record_position(const ArchiveHeader& header, std::uint32_t index);
std::uint32_t dsp_header_position(const ArchiveHeader& header, const StreamEntry& entry);
std::uint32_t sample_data_position(const ArchiveHeader& header, const StreamEntry& entry);

// Reads and checks the header at the start of the archive. A file shorter than
// a header is unrecognized: its marks are only tested once all 64 bytes are in.
ArchiveResult<ArchiveHeader> check_archive_header(const platform::File& archive);

// The signed record count at the start of the entry table.
ArchiveResult<std::int32_t> read_entry_count(const platform::File& archive, const ArchiveHeader& header);

// Entry records are read through a window on the table: the run reads them
// one after another, and a block of them costs one system call.
inline constexpr std::size_t ENTRY_WINDOW_SIZE = std::size_t{16} << 10;

// The record of stream `index`, at entry_table_offset + 4 + 32 * index.
ArchiveResult<StreamEntry> read_stream_entry(ReadWindow& table, const ArchiveHeader& header, std::uint32_t index);

}  // namespace dsplift
