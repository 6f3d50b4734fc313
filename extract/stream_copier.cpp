#include "extract/stream_copier.hpp"

#include <algorithm>

namespace dsplift {
namespace {

// Writes the stream's 96-byte DSP header followed by its sample data.
std::optional<RunFailure> copy_stream(ThreadBuffers& buffers, const ArchiveHeader& header, const StreamEntry& entry,
                                      platform::PendingOutput& output) {
  std::uint64_t remaining = sample_byte_count(entry);
  const std::span<std::byte> block = buffers.copy_buffer.reserve(DSP_HEADER_SIZE + remaining);

  // The DSP header leads the first block, so a small stream goes out in one
  // write. The header is always read first, even where the two regions meet
  // or overlap in the archive.
  const std::uint64_t header_at = dsp_header_position(header, entry);
  if (auto failed = buffers.sources.dsp_headers.read(header_at, block.first(DSP_HEADER_SIZE))) {
    return RunFailure{Part::dsp_header, *failed, header_at};
  }
  std::size_t filled = DSP_HEADER_SIZE;

  // Sample data runs on linearly from its 32-bit start, past 4 GiB if need be.
  const std::uint64_t data_at = sample_data_position(header, entry);
  std::uint64_t position = data_at;
  for (;;) {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, block.size() - filled));
    if (auto failed = buffers.sources.samples.read(position, block.subspan(filled, chunk))) {
      return RunFailure{Part::sample_data, *failed, data_at};
    }
    if (auto failed = output.write_all(block.first(filled + chunk))) return RunFailure{Part::output, *failed};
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

void ThreadBuffers::take_all_memory_now() {
  static_cast<void>(copy_buffer.reserve(CopyBuffer::COPY_BLOCK_SIZE));
  sources.dsp_headers.take_memory_now();
  sources.samples.take_memory_now();
}

std::optional<RunFailure> write_unnamed(ThreadBuffers& buffers, const ArchiveHeader& header, const StreamEntry& entry,
                                        const platform::OutputFolder& folder, std::string_view name,
                                        platform::PendingOutput& output) {
  // The one order of checks between an output and the archive, kept here
  // alone: doc/design.md, "The order of checks".
  if (!output) {
    if (!folder.allows_writing_ahead()) {
      if (auto refused = folder.check_output_name(name)) return RunFailure{Part::output, *refused};
    }
    if (auto failed = output.create(folder, name)) return RunFailure{Part::output, *failed};
  }
  std::optional<RunFailure> failed = copy_stream(buffers, header, entry, output);
  if (!failed) return failed;
  // A failed write is a failed write, whatever stands at the name.
  if (failed->part == Part::output && failed->cause.step == platform::Step::write) return failed;
  output.discard();
  if (failed->part != Part::output) {
    if (auto refused = folder.check_output_name(name)) return RunFailure{Part::output, *refused};
  }
  return failed;
}

std::optional<RunFailure> name_output(const platform::OutputFolder& folder, platform::PendingOutput& output) {
  if (auto failed = output.keep(folder)) return RunFailure{Part::output, *failed};
  return std::nullopt;
}

}  // namespace dsplift
