#include "archive/archive_reader.hpp"

#include <array>

namespace dsplift {

ArchiveResult<ArchiveHeader> check_archive_header(const platform::File& archive) {
  std::array<std::byte, ARCHIVE_HEADER_SIZE> bytes{};
  switch (platform::read_at(archive, 0, bytes)) {
    case platform::ReadStatus::complete:
      break;
    case platform::ReadStatus::ended_early:
      return ArchiveError::unrecognized_format;
    case platform::ReadStatus::failed:
      return ArchiveError::read_failed;
  }
  const auto header = parse_archive_header(bytes);
  if (!header) return ArchiveError::unrecognized_format;
  return *header;
}

ArchiveResult<std::int32_t> read_entry_count(const platform::File& archive, const ArchiveHeader& header) {
  std::array<std::byte, ENTRY_COUNT_SIZE> bytes{};
  // Past the header, a file that ends early is as unreadable as one the
  // system fails on: the run reports both the same way.
  if (platform::read_at(archive, header.entry_table_offset, bytes) != platform::ReadStatus::complete) {
    return ArchiveError::read_failed;
  }
  return static_cast<std::int32_t>(be32_from_bytes(bytes));
}

ArchiveResult<StreamEntry> read_stream_entry(ReadWindow& table, const ArchiveHeader& header, std::uint32_t index) {
  std::array<std::byte, ENTRY_RECORD_SIZE> bytes{};
  if (table.read(entry_record_position(header, index), bytes) != platform::ReadStatus::complete) {
    return ArchiveError::read_failed;
  }
  return parse_stream_entry(bytes);
}

}  // namespace dsplift
