#include "extract/stream_extractor.hpp"

#include <algorithm>

namespace dsplift {
namespace {

// Writes the stream's 96-byte DSP header followed by its sample data.
ExtractStatus copy_stream(StreamSources& archive, const ArchiveHeader& header, const StreamEntry& entry,
                          CopyBuffer& buffer, platform::PendingOutput& output) {
  std::uint64_t remaining = sample_byte_count(entry);
  const std::span<std::byte> block = buffer.reserve(DSP_HEADER_SIZE + remaining);

  // The DSP header leads the first block, so a small stream goes out in one
  // write. The header is always read first, even where the two regions meet
  // or overlap in the archive.
  if (archive.dsp_headers.read(dsp_header_position(header, entry), block.first(DSP_HEADER_SIZE)) !=
      platform::ReadStatus::complete) {
    return ExtractStatus::read_failed;
  }
  std::size_t filled = DSP_HEADER_SIZE;

  // Sample data runs on linearly from its 32-bit start, past 4 GiB if need be.
  std::uint64_t position = sample_data_position(header, entry);
  for (;;) {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, block.size() - filled));
    if (archive.samples.read(position, block.subspan(filled, chunk)) != platform::ReadStatus::complete) {
      return ExtractStatus::read_failed;
    }
    if (!platform::write_all(output, block.first(filled + chunk))) return ExtractStatus::write_failed;
    position += chunk;
    remaining -= chunk;
    filled = 0;
    if (remaining == 0) break;
  }
  return ExtractStatus::written;
}

}  // namespace

std::span<std::byte> CopyBuffer::reserve(std::size_t wanted) {
  const std::size_t size = std::clamp(wanted, DSP_HEADER_SIZE, COPY_BLOCK_SIZE);
  if (bytes_.size() < size) bytes_.resize(size);
  return bytes_;
}

ExtractStatus write_unpublished(StreamSources& archive, const ArchiveHeader& header, const StreamEntry& entry,
                                const platform::OutputFolder& folder, std::string_view name, CopyBuffer& buffer,
                                platform::PendingOutput& output) {
  output = platform::create_output(folder, name);
  if (!output) return ExtractStatus::open_failed;
  const ExtractStatus status = copy_stream(archive, header, entry, buffer, output);
  // A name that may not become an output was refused before any byte was
  // read once, and still is: that failure comes first.
  if (status != ExtractStatus::written && !platform::may_become_output(folder, name)) {
    platform::discard(output);
    return ExtractStatus::open_failed;
  }
  return status;
}

ExtractStatus publish_output(const platform::OutputFolder& folder, platform::PendingOutput& output) {
  switch (platform::publish(folder, output)) {
    case platform::PublishStatus::published:
      return ExtractStatus::written;
    case platform::PublishStatus::refused:
      return ExtractStatus::open_failed;
    case platform::PublishStatus::failed:
      break;
  }
  return ExtractStatus::write_failed;
}

ExtractStatus extract_stream(StreamSources& archive, const ArchiveHeader& header, const StreamEntry& entry,
                             const platform::OutputFolder& folder, std::string_view name, CopyBuffer& buffer) {
  platform::PendingOutput output;
  const ExtractStatus written = write_unpublished(archive, header, entry, folder, name, buffer, output);
  return written == ExtractStatus::written ? publish_output(folder, output) : written;
}

}  // namespace dsplift
