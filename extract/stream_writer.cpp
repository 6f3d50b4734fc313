#include "extract/stream_writer.hpp"

#include <algorithm>
#include <new>

#include "platform/endings.hpp"

namespace dsplift {
namespace {

// The folder part of every output name, which the base name holds.
std::string folder_prefix(const std::string& base_name) {
  return base_name.substr(0, platform::folder_part_length(base_name));
}

int workers_for(const platform::File& archive, std::int32_t count, std::optional<int> workers) {
  if (workers) return std::min(*workers, count);
  const auto size = platform::file_size(archive);
  return size ? workers_that_pay(*size, count, platform::usable_cores()) : 0;
}

}  // namespace

StreamWriter::StreamWriter(const platform::File& archive, const ArchiveHeader& header, std::int32_t count,
                           const std::string& base_name, std::optional<int> workers)
    : header_(header), folder_(folder_prefix(base_name)), sources_(archive) {
  const int wanted = workers_for(archive, count, workers);
  if (wanted > 0 && folder_.allows_writing_ahead()) {
    ahead_ = WriteAhead::start(archive, header_, count, folder_, base_name, wanted);
  }
}

ExtractStatus StreamWriter::write(std::int32_t index, const StreamEntry& entry, const std::string& output_name) {
  if (ahead_) {
    ExtractStatus status = ExtractStatus::write_failed;
    try {
      status = ahead_->commit(index);
    } catch (const std::bad_alloc&) {
      // No memory to hand more streams over: the run goes on in order.
    }
    if (status == ExtractStatus::written) return status;
    // What went wrong ahead may be the doing of the streams written ahead
    // (the room they take on a full disk): they are dropped, and the run
    // goes on in order from this stream.
    ahead_.reset();
  }
  return extract_stream(sources_, header_, entry, folder_, platform::name_in_folder(output_name), buffer_);
}

}  // namespace dsplift
