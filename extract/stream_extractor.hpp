#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/read_window.hpp"
#include "archive/sound_archive.hpp"
#include "platform/files.hpp"
#include "platform/outputs.hpp"

namespace dsplift {

enum class ExtractStatus {
  written,
  open_failed,   // the output file could not be created, or its name not replaced
  read_failed,   // the archive ends inside the stream, or a read failed
  write_failed,  // a write, flush or close of the output failed
};

// The one block buffer a run moves its sample data through. It grows to fit
// the streams it carries, up to COPY_BLOCK_SIZE, and is reused for every
// stream, so memory stays flat whatever the archive holds. Blocks of 256 KiB
// copy as fast as blocks of 1 MiB (both stay within the cache) and keep a
// quarter of the memory resident.
class CopyBuffer {
 public:
  static constexpr std::size_t COPY_BLOCK_SIZE = std::size_t{256} << 10;

  // At least min(wanted, COPY_BLOCK_SIZE) bytes, never fewer than a DSP header.
  std::span<std::byte> reserve(std::size_t wanted);

 private:
  std::vector<std::byte> bytes_;
};

// The archive as extract_stream reads it: the DSP headers and the sample data,
// each through a window of its own. Headers of 96 bytes and small streams are
// then read a block at a time; large streams bypass the window.
struct StreamSources {
  static constexpr std::size_t DSP_HEADER_WINDOW_SIZE = std::size_t{16} << 10;
  static constexpr std::size_t SAMPLE_WINDOW_SIZE = std::size_t{128} << 10;

  explicit StreamSources(const platform::File& archive)
      : dsp_headers(archive, DSP_HEADER_WINDOW_SIZE), samples(archive, SAMPLE_WINDOW_SIZE) {}

  ReadWindow dsp_headers;
  ReadWindow samples;
};

// Writes the stream's 96-byte DSP header followed by its sample data into
// `output`, a new file that is to become `name` in `folder`. It names
// nothing, so any thread may call it where the folder makes unnamed files.
[[nodiscard]] ExtractStatus write_unpublished(StreamSources& archive, const ArchiveHeader& header,
                                              const StreamEntry& entry, const platform::OutputFolder& folder,
                                              std::string_view name, CopyBuffer& buffer,
                                              platform::PendingOutput& output);

// Gives a complete output its name. Only the run's own thread names outputs.
[[nodiscard]] ExtractStatus publish_output(const platform::OutputFolder& folder, platform::PendingOutput& output);

// Writes `name` in `folder` as the stream's 96-byte DSP header followed by its
// sample data, both copied byte for byte from the archive. The file gets its
// name only once complete; on any failure whatever was at the name stays as
// it was.
[[nodiscard]] ExtractStatus extract_stream(StreamSources& archive, const ArchiveHeader& header,
                                           const StreamEntry& entry, const platform::OutputFolder& folder,
                                           std::string_view name, CopyBuffer& buffer);

}  // namespace dsplift
