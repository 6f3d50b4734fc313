#include "archive/archive_reader.hpp"

#include <array>

namespace dsplift {

ArchiveResult<ArchiveHeader> check_archive_header(const platform::File& archive) {
  std::array<std::byte, ARCHIVE_HEADER_SIZE> bytes{};
  if (auto failed = platform::read_at(archive, 0, bytes)) return RunFailure{Part::header, *failed};
  const auto header = parse_archive_header(bytes);
  if (!header) return RunFailure{*header.error(), platform::Failure{platform::Step::read, {}}};
  return *header;
}

ArchiveResult<std::int32_t> read_entry_count(const platform::File& archive, const ArchiveHeader& header) {
  std::array<std::byte, ENTRY_COUNT_SIZE> bytes{};
  if (auto failed = platform::read_at(archive, header.entry_table_offset, bytes)) {
    return RunFailure{Part::entry_count, *failed, header.entry_table_offset};
  }
  return static_cast<std::int32_t>(be32_from_bytes(bytes));
}

ArchiveResult<StreamEntry> read_stream_entry(ReadWindow& table, const ArchiveHeader& header, std::uint32_t index) {
  std::array<std::byte, ENTRY_RECORD_SIZE> bytes{};
  const std::uint64_t position = entry_record_position(header, index);
  if (auto failed = table.read(position, bytes)) return RunFailure{Part::record, *failed, position};
  return parse_stream_entry(bytes);
}

}  // namespace dsplift
