#include "archive/sound_archive.hpp"

#include <algorithm>
#include <array>

namespace dsplift {
namespace {

constexpr std::array<std::byte, 4> MAGIC{std::byte{'M'}, std::byte{'U'}, std::byte{'S'}, std::byte{'X'}};
constexpr std::array<std::byte, 4> PLATFORM_TAG{std::byte{'G'}, std::byte{'C'}, std::byte{'_'}, std::byte{'_'}};
constexpr std::array<std::byte, 2> VERSION_MARK{std::byte{0x05}, std::byte{0x0A}};

template <std::size_t N>
bool mark_matches(std::span<const std::byte> bytes, std::size_t offset, const std::array<std::byte, N>& mark) {
  return std::equal(mark.begin(), mark.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

std::optional<HeaderMark> missing_mark(std::span<const std::byte, ARCHIVE_HEADER_SIZE> bytes) {
  if (!mark_matches(bytes, MAGIC_OFFSET, MAGIC)) return HeaderMark::magic;
  if (!mark_matches(bytes, PLATFORM_TAG_OFFSET, PLATFORM_TAG)) return HeaderMark::platform_tag;
  if (!mark_matches(bytes, VERSION_MARK_OFFSET, VERSION_MARK)) return HeaderMark::version_mark;
  return std::nullopt;
}

std::optional<ArchiveHeader> parse_archive_header(std::span<const std::byte, ARCHIVE_HEADER_SIZE> bytes) {
  if (missing_mark(bytes)) return std::nullopt;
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
