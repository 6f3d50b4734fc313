#include "cli/run.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "archive/archive_reader.hpp"
#include "extract/output_name.hpp"
#include "extract/stream_extractor.hpp"
#include "extract/write_ahead.hpp"
#include "platform/platform.hpp"

namespace dsplift {
namespace {

// Every text the tool prints. Scripts parse them: not a byte may change.
// The banner's "0.0" is such a text too, not the release number.
constexpr const char* BANNER = "dsplift 0.0\nextract gamecube DSPs from SFXs\n\n";
constexpr const char* USAGE = "usage: %s archive.sfx\n";
constexpr const char* ERROR_OPENING = "error opening %s\n";
constexpr const char* ERROR_READING = "error reading %s\n";
constexpr const char* ERROR_WRITING = "error writing %s\n";
constexpr const char* UNRECOGNIZED_FORMAT = "unrecognized format\n";
constexpr const char* LISTING_BLOCK =
    "DSP #%" PRId32 "\n\tData offset:\t%08" PRIx32 "\n\tData size:\t%08" PRIx32 "\n\tHeader offset:\t%08" PRIx32 "\n";

constexpr int SUCCESS = 0;
constexpr int FAILURE = 1;

// The text of `format` filled in, as printf would print it.
template <typename... Values>
std::string format_text(const char* format, Values... values) {
  const int length = std::snprintf(nullptr, 0, format, values...);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  // The buffer holds the text and the terminator that snprintf adds.
  if (std::snprintf(text.data(), text.size() + 1, format, values...) != length) return {};
  return text;
}

// The run's listing channel. The first text that cannot be written ends the
// run: what would follow it is lost too, and no further stream is written.
class Listing {
 public:
  explicit Listing(std::FILE* out) : out_(out) {}

  // False once the channel has failed.
  [[nodiscard]] bool print(std::string_view text) {
    if (!lost_ && !platform::write_text(out_, text)) lost_ = true;
    return !lost_;
  }

  [[nodiscard]] int fail(const char* format, const std::string& name) {
    static_cast<void>(print(format_text(format, name.c_str())));
    return FAILURE;
  }

  // The status of a run that ended with `status`, decided only once
  // everything printed has left the buffer. A failed channel cannot carry its
  // own failure, so that is said on standard error.
  int finish(int status) {
    if (!lost_ && !platform::flush_text(out_)) lost_ = true;
    if (!lost_) return status;
    platform::report_listing_lost();
    return FAILURE;
  }

 private:
  std::FILE* out_;
  bool lost_ = false;
};

// Workers where they pay, or as the settings say, and where the outputs'
// directory lets them publish ahead; none for a run in order.
std::unique_ptr<WriteAhead> start_write_ahead(const platform::File& archive, const ArchiveHeader& header,
                                              std::int32_t count, const std::string& base_name,
                                              const RunSettings& settings) {
  int workers = 0;
  if (settings.workers) {
    workers = std::min(*settings.workers, count);
  } else if (const auto size = platform::file_size(archive)) {
    workers = workers_that_pay(*size, count, platform::usable_cores());
  }
  if (workers <= 0) return nullptr;
  const std::string first_output = make_output_name(base_name, 0);
  const auto slash = first_output.rfind('/');
  if (!platform::can_publish_ahead(slash == std::string::npos ? "." : first_output.substr(0, slash + 1))) {
    return nullptr;
  }
  return WriteAhead::start(archive, header, count, base_name, workers);
}

int extract_all(std::span<const std::string> arguments, const RunSettings& settings, Listing& listing) {
  if (!listing.print(BANNER)) return FAILURE;
  if (arguments.size() != 2) return listing.fail(USAGE, arguments.empty() ? std::string{} : arguments[0]);

  const std::string& archive_name = arguments[1];
  platform::File archive = platform::open_for_reading(archive_name);
  if (!archive) return listing.fail(ERROR_OPENING, archive_name);
  const std::string base_name = make_base_name(archive_name);

  const auto header = check_archive_header(archive);
  if (!header) {
    if (header.error() == ArchiveError::read_failed) return listing.fail(ERROR_READING, archive_name);
    static_cast<void>(listing.print(UNRECOGNIZED_FORMAT));
    return FAILURE;
  }

  const auto count = read_entry_count(archive, *header);
  if (!count) return listing.fail(ERROR_READING, archive_name);

  ReadWindow table{archive, ENTRY_TABLE_WINDOW_SIZE};
  StreamSources sources{archive};
  CopyBuffer buffer;
  // Streams written ahead are committed below in the order of this loop;
  // leaving the loop in any way takes back what was not committed.
  std::unique_ptr<WriteAhead> ahead = start_write_ahead(archive, *header, *count, base_name, settings);
  for (std::int32_t index = 0; index < *count; ++index) {
    const auto entry = read_stream_entry(table, *header, static_cast<std::uint32_t>(index));
    if (!entry) return listing.fail(ERROR_READING, archive_name);

    if (!listing.print(format_text(LISTING_BLOCK, index, entry->data_offset, entry->data_size, entry->header_offset))) {
      return FAILURE;
    }
    const std::string output_name = make_output_name(base_name, index);
    ExtractStatus status = ahead ? ahead->commit(index) : extract_stream(sources, *header, *entry, output_name, buffer);
    if (ahead && status != ExtractStatus::written) {
      // What went wrong ahead may be the doing of the streams written ahead
      // (the room they take on a full disk): they are taken back, and the
      // run goes on in order from this stream.
      ahead.reset();
      status = extract_stream(sources, *header, *entry, output_name, buffer);
    }
    switch (status) {
      case ExtractStatus::written:
        break;
      case ExtractStatus::open_failed:
        return listing.fail(ERROR_OPENING, output_name);
      case ExtractStatus::read_failed:
        return listing.fail(ERROR_READING, archive_name);
      case ExtractStatus::write_failed:
        return listing.fail(ERROR_WRITING, output_name);
    }
  }
  // Everything the archive is needed for has been read; a failing close of
  // a file opened only for reading loses nothing, so it does not fail the run.
  static_cast<void>(platform::close_file(archive));
  return SUCCESS;
}

}  // namespace

int run(std::span<const std::string> arguments, std::FILE* out, const RunSettings& settings) {
  Listing listing{out};
  return listing.finish(extract_all(arguments, settings, listing));
}

}  // namespace dsplift
