#include "archive/archive_reader.hpp"

#include <array>

namespace dsplift {
namespace {

// Past the header, a read that comes up short is the archive ending early.
ArchiveError error_of(platform::ReadStatus status) {
  return status == platform::ReadStatus::ended_early ? ArchiveError::ends_early : ArchiveError::read_failed;
}

}  // namespace

ArchiveResult<ArchiveHeader> check_archive_header(const platform::File& archive) {
  std::array<std::byte, ARCHIVE_HEADER_SIZE> bytes{};
  switch (platform::read_at(archive, 0, bytes)) {
    case platform::ReadStatus::complete:
      break;
    case platform::ReadStatus::ended_early:
      return ArchiveError::shorter_than_a_header;
    case platform::ReadStatus::failed:
      return ArchiveError::read_failed;
  }
  const auto header = parse_archive_header(bytes);
  if (header) return *header;
  switch (missing_mark(bytes).value_or(HeaderMark::magic)) {
    case HeaderMark::magic:
      break;
    case HeaderMark::platform_tag:
      return ArchiveError::no_platform_tag;
    case HeaderMark::version_mark:
      return ArchiveError::no_version_mark;
  }
  return ArchiveError::no_magic;
}

ArchiveResult<std::int32_t> read_entry_count(const platform::File& archive, const ArchiveHeader& header) {
  std::array<std::byte, ENTRY_COUNT_SIZE> bytes{};
  const auto read = platform::read_at(archive, header.entry_table_offset, bytes);
  if (read != platform::ReadStatus::complete) return error_of(read);
  return static_cast<std::int32_t>(be32_from_bytes(bytes));
}

ArchiveResult<StreamEntry> read_stream_entry(ReadWindow& table, const ArchiveHeader& header, std::uint32_t index) {
  std::array<std::byte, ENTRY_RECORD_SIZE> bytes{};
  const auto read = table.read(entry_record_position(header, index), bytes);
  if (read != platform::ReadStatus::complete) return error_of(read);
  return parse_stream_entry(bytes);
}

}  // namespace dsplift
