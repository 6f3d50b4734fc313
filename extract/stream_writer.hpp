#pragma once

// The one writer the run hands each stream to. It chooses how the streams
// are written (in order, or ahead on worker threads where that pays and the
// output folder makes unnamed files) and gives back each stream's outcome,
// which is exactly the outcome of a run in order.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "archive/sound_archive.hpp"
#include "extract/stream_extractor.hpp"
#include "extract/write_ahead.hpp"
#include "platform/files.hpp"
#include "platform/outputs.hpp"

namespace dsplift {

class StreamWriter {
 public:
  // The writer for the `count` streams of `archive`, named from `base_name`.
  // `workers` fixes how many write ahead (0: in order); empty, the writer
  // chooses from the archive and the cores at hand.
  StreamWriter(const platform::File& archive, const ArchiveHeader& header, std::int32_t count,
               const std::string& base_name, std::optional<int> workers);

  // Writes stream `index`, the one after the last written, to `output_name`,
  // which names it complete only now, and says how that went.
  [[nodiscard]] ExtractStatus write(std::int32_t index, const StreamEntry& entry, const std::string& output_name);

 private:
  const ArchiveHeader header_;
  platform::OutputFolder folder_;
  StreamSources sources_;
  CopyBuffer buffer_;
  std::unique_ptr<WriteAhead> ahead_;
};

}  // namespace dsplift
