#include "extract/stream_extractor.hpp"

#include <algorithm>

namespace dsplift {
namespace {

StreamFailure read_failure(StreamPart part, std::uint64_t position, platform::ReadStatus status) {
  return read_failed(part, position, status == platform::ReadStatus::failed ? platform::last_error() : 0);
}

// Writes the stream's 96-byte DSP header followed by its sample data.
StreamOutcome copy_stream(StreamCopier& copier, const ArchiveHeader& header, const StreamEntry& entry,
                          platform::PendingOutput& output) {
  std::uint64_t remaining = sample_byte_count(entry);
  const std::span<std::byte> block = copier.buffer.reserve(DSP_HEADER_SIZE + remaining);

  // The DSP header leads the first block, so a small stream goes out in one
  // write. The header is always read first, even where the two regions meet
  // or overlap in the archive.
  const std::uint64_t header_at = dsp_header_position(header, entry);
  const auto read = copier.sources.dsp_headers.read(header_at, block.first(DSP_HEADER_SIZE));
  if (read != platform::ReadStatus::complete) return read_failure(StreamPart::dsp_header, header_at, read);
  std::size_t filled = DSP_HEADER_SIZE;

  // Sample data runs on linearly from its 32-bit start, past 4 GiB if need be.
  const std::uint64_t data_at = sample_data_position(header, entry);
  std::uint64_t position = data_at;
  for (;;) {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, block.size() - filled));
    const auto got = copier.sources.samples.read(position, block.subspan(filled, chunk));
    if (got != platform::ReadStatus::complete) return read_failure(StreamPart::sample_data, data_at, got);
    if (auto failed = platform::write_all(output, block.first(filled + chunk))) return output_failed(*failed);
    position += chunk;
    remaining -= chunk;
    filled = 0;
    if (remaining == 0) break;
  }
  return std::nullopt;
}

}  // namespace

std::span<std::byte> CopyBuffer::reserve(std::size_t wanted) {
  const std::size_t size = std::clamp(wanted, DSP_HEADER_SIZE, COPY_BLOCK_SIZE);
  if (size_ < size) {
    bytes_ = std::make_unique_for_overwrite<std::byte[]>(size);  // NOLINT(modernize-avoid-c-arrays)
    size_ = size;
  }
  return {bytes_.get(), size_};
}

void StreamCopier::take_all_memory_now() {
  static_cast<void>(buffer.reserve(CopyBuffer::COPY_BLOCK_SIZE));
  sources.dsp_headers.take_memory_now();
  sources.samples.take_memory_now();
}

StreamOutcome write_unnamed(StreamCopier& copier, const ArchiveHeader& header, const StreamEntry& entry,
                            const platform::OutputFolder& folder, std::string_view name,
                            platform::PendingOutput& output) {
  if (!output) {
    if (auto failed = platform::create_output(folder, name, output)) return output_failed(*failed);
  }
  StreamOutcome outcome = copy_stream(copier, header, entry, output);
  if (!outcome) return outcome;
  const auto* output_failure = std::get_if<platform::OutputFailure>(&outcome->cause);
  if (output_failure != nullptr && output_failure->step == platform::OutputStep::write) return outcome;
  platform::discard(output);
  // Creating the file over its name came before any byte was read once, so
  // a name that may not become an output is the failure an archive that
  // cannot be read meets first. A failed write is a failed write, whatever
  // stands at the name.
  if (outcome->status == ExtractStatus::read_failed) {
    if (auto refused = platform::refusal_at(folder, name)) return output_failed(*refused);
  }
  return outcome;
}

StreamOutcome name_output(const platform::OutputFolder& folder, platform::PendingOutput& output) {
  if (auto failed = platform::publish(folder, output)) return output_failed(*failed);
  return std::nullopt;
}

}  // namespace dsplift
