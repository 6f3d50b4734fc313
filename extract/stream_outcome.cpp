#include "extract/stream_outcome.hpp"

namespace dsplift {

ExtractStatus status_of(const platform::OutputFailure& failure) {
  switch (failure.step) {
    case platform::OutputStep::make:
    case platform::OutputStep::refuse:
      return ExtractStatus::open_failed;
    case platform::OutputStep::write:
    case platform::OutputStep::close:
      return ExtractStatus::write_failed;
    case platform::OutputStep::name:
      break;
  }
  return platform::is_storage_error(failure.error) ? ExtractStatus::write_failed : ExtractStatus::open_failed;
}

StreamFailure output_failed(const platform::OutputFailure& failure) { return {status_of(failure), failure}; }

StreamFailure read_failed(StreamPart part, std::uint64_t position, platform::SystemError error) {
  return {ExtractStatus::read_failed, ReadFailure{part, position, error}};
}

}  // namespace dsplift
