#pragma once

// Reading the archive's records from the file, checked: a record that the
// file does not hold in full is an error, never a guess.

#include <cstddef>
#include <cstdint>

#include "archive/read_window.hpp"
#include "archive/run_failure.hpp"
#include "archive/sound_archive.hpp"
#include "platform/files.hpp"
#include "platform/result.hpp"

namespace dsplift {

template <typename T>
using ArchiveResult = Result<T, RunFailure>;

// Reads and checks the header at the start of the archive. A file shorter than
// a header is a header read that ends early: its marks are only tested once
// all 64 bytes are in.
ArchiveResult<ArchiveHeader> check_archive_header(const platform::File& archive);

// The signed record count at the start of the entry table.
ArchiveResult<std::int32_t> read_entry_count(const platform::File& archive, const ArchiveHeader& header);

// Records are read one after another, so a window of this size on the table
// serves hundreds of them with one read.
inline constexpr std::size_t ENTRY_TABLE_WINDOW_SIZE = std::size_t{16} << 10;

// The record of stream `index`, at entry_table_offset + 4 + 32 * index, read
// through a window on the table.
ArchiveResult<StreamEntry> read_stream_entry(ReadWindow& table, const ArchiveHeader& header, std::uint32_t index);

}  // namespace dsplift
