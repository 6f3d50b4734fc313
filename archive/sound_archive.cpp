#include "archive/sound_archive.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace dsplift {
namespace {

// Each mark, where it stands, and the part that names a header without it,
// in the order they are tested.
struct HeaderMark {
  std::size_t offset;
  std::string_view bytes;
  Part missing;
};
constexpr std::array<HeaderMark, 3> HEADER_MARKS{{
    {MAGIC_OFFSET, "MUSX", Part::no_magic},
    {PLATFORM_TAG_OFFSET, "GC__", Part::no_platform_tag},
    {VERSION_MARK_OFFSET, "\x05\x0A", Part::no_version_mark},
}};

bool mark_matches(std::span<const std::byte> bytes, const HeaderMark& mark) {
  return std::equal(mark.bytes.begin(), mark.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(mark.offset),
                    [](char expected, std::byte found) { return static_cast<std::byte>(expected) == found; });
}

}  // namespace

Result<ArchiveHeader, Part> parse_archive_header(std::span<const std::byte, ARCHIVE_HEADER_SIZE> bytes) {
  for (const HeaderMark& mark : HEADER_MARKS) {
    if (!mark_matches(bytes, mark)) return mark.missing;
  }
  return ArchiveHeader{
      .entry_table_offset = be32_at<ENTRY_TABLE_OFFSET_FIELD>(bytes),
      .dsp_header_base = be32_at<DSP_HEADER_BASE_FIELD>(bytes),
      .sample_data_base = be32_at<SAMPLE_DATA_BASE_FIELD>(bytes),
  };
}

StreamEntry parse_stream_entry(std::span<const std::byte, ENTRY_RECORD_SIZE> bytes) {
  return StreamEntry{
      .data_offset = be32_at<DATA_OFFSET_FIELD>(bytes),
      .data_size = be32_at<DATA_SIZE_FIELD>(bytes),
      .header_offset = be32_at<HEADER_OFFSET_FIELD>(bytes),
  };
}

std::uint32_t sample_byte_count(const StreamEntry& entry) {
  return static_cast<std::int32_t>(entry.data_size) < 0 ? 0 : entry.data_size;
}

std::uint32_t entry_record_position(const ArchiveHeader& header, std::uint32_t index) {
  return absolute_position(header.entry_table_offset,
                           static_cast<std::uint32_t>(ENTRY_COUNT_SIZE + ENTRY_RECORD_SIZE * index));
}

std::uint32_t dsp_header_position(const ArchiveHeader& header, const StreamEntry& entry) {
  return absolute_position(header.dsp_header_base, entry.header_offset);
}

std::uint32_t sample_data_position(const ArchiveHeader& header, const StreamEntry& entry) {
  return absolute_position(header.sample_data_base, entry.data_offset);
}

}  // namespace dsplift
