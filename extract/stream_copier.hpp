#pragma once

// The writing of one stream: its 96-byte DSP header and its sample data,
// copied from the archive into an output that gets its name only once
// complete.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "archive/read_window.hpp"
#include "archive/run_failure.hpp"
#include "archive/sound_archive.hpp"
#include "platform/files.hpp"
#include "platform/outputs.hpp"

namespace dsplift {

// The block buffer a thread moves sample data through: one for the run's
// own thread and one for each worker. It grows to fit the streams it
// carries, up to COPY_BLOCK_SIZE, and is reused for every stream, so memory
// stays flat whatever the archive holds. Blocks of 256 KiB copy as fast as
// blocks of 1 MiB (both stay within the cache) and keep a quarter of the
// memory resident.
class CopyBuffer {
 public:
  static constexpr std::size_t COPY_BLOCK_SIZE = std::size_t{256} << 10;

  // At least min(wanted, COPY_BLOCK_SIZE) bytes, never fewer than a DSP
  // header. Its bytes are read into before they are written out, so they
  // are never set first: that would touch every page for nothing.
  std::span<std::byte> reserve(std::size_t wanted);

 private:
  std::unique_ptr<std::byte[]> bytes_;  // NOLINT(modernize-avoid-c-arrays): of a size known at run time
  std::size_t size_ = 0;
};

// The archive as a thread reads streams from it: the DSP headers and the
// sample data, each through a window of its own. Headers of 96 bytes and
// small streams are then read a block at a time; large streams bypass the
// window.
struct StreamSources {
  static constexpr std::size_t DSP_HEADER_WINDOW_SIZE = std::size_t{16} << 10;
  static constexpr std::size_t SAMPLE_WINDOW_SIZE = std::size_t{128} << 10;

  explicit StreamSources(const platform::File& archive)
      : dsp_headers(archive, DSP_HEADER_WINDOW_SIZE), samples(archive, SAMPLE_WINDOW_SIZE) {}

  ReadWindow dsp_headers;
  ReadWindow samples;
};

// What one thread needs to write streams, kept for the whole run so that
// memory once had is not asked for again.
struct ThreadBuffers {
  explicit ThreadBuffers(const platform::File& archive) : sources(archive) {}

  // Takes every buffer at its largest now: a run that goes on in order after
  // its workers have gone then needs no memory it did not have before they
  // started.
  void take_all_memory_now();

  StreamSources sources;
  CopyBuffer copy_buffer;
};

// Writes the stream's 96-byte DSP header followed by its sample data into
// `output`, a new file that is to become `name` in `folder`, or into the
// file `output` holds already, emptied by start_over. It names nothing, so
// any thread may call it where the folder allows writing ahead. A file whose
// write failed stays in `output`, to be written again or dropped with it;
// after any other failure nothing is left.
[[nodiscard]] std::optional<RunFailure> write_unnamed(ThreadBuffers& buffers, const ArchiveHeader& header,
                                                      const StreamEntry& entry, const platform::OutputFolder& folder,
                                                      std::string_view name, platform::PendingOutput& output);

// Gives a complete output its name. Only the run's own thread names outputs.
[[nodiscard]] std::optional<RunFailure> name_output(const platform::OutputFolder& folder,
                                                    platform::PendingOutput& output);

}  // namespace dsplift
