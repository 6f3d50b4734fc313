#include "cli/run.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "archive/archive_reader.hpp"
#include "cli/reasons.hpp"
#include "extract/output_name.hpp"
#include "extract/stream_pipeline.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"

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
// Said on standard error when the listing itself cannot be written, since its
// own channel has failed.
constexpr std::string_view LISTING_LOST = "dsplift: error writing the listing to standard output\n";
// Said on standard error by a program that cannot start a run safely.
constexpr std::string_view CANNOT_START = "dsplift: cannot set up the standard streams and signal handlers\n";
// Said on standard error by a run that cannot have the memory to go on.
constexpr std::string_view OUT_OF_MEMORY = "dsplift: out of memory\n";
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
  Listing(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

  // False once the channel has failed.
  [[nodiscard]] bool print(std::string_view text) {
    if (!lost_ && !platform::write_text(out_, text)) lost_ = true;
    return !lost_;
  }

  // Sends what was printed on, now. False once the channel has failed.
  [[nodiscard]] bool flush() {
    if (!lost_ && !platform::flush_text(out_)) lost_ = true;
    return !lost_;
  }

  [[nodiscard]] int fail(const char* format, const std::string& name) {
    static_cast<void>(print(format_text(format, name.c_str())));
    return FAILURE;
  }

  // A failure's line about `name`, then the line on standard error that says
  // why. Standard error is the explanation's alone: a failure to write it
  // changes nothing the run reports.
  [[nodiscard]] int fail(const char* format, const std::string& name, const std::string& reason) {
    return fail_with(format_text(format, name.c_str()), name, reason);
  }

  [[nodiscard]] int fail_with(const std::string& line, const std::string& explained, const std::string& reason) {
    static_cast<void>(print(line));
    platform::write_error_text(err_, explanation(explained, reason));
    return FAILURE;
  }

  // The status of a run that ended with `status`, decided only once
  // everything printed has left the buffer. A failed channel cannot carry its
  // own failure, so that is said on standard error.
  int finish(int status) {
    if (flush()) return status;
    platform::write_error_text(err_, LISTING_LOST);
    return FAILURE;
  }

 private:
  std::FILE* out_;
  std::FILE* err_;
  bool lost_ = false;
};

// Opens the archive named by the argument, or says why it cannot be read.
std::optional<platform::File> open_archive(const std::string& archive_name, Listing& listing) {
  platform::File archive = platform::open_for_reading(archive_name);
  if (!archive) {
    const platform::SystemError error = platform::last_error();
    static_cast<void>(listing.fail(ERROR_OPENING, archive_name, why_not_opened(archive_name, error)));
    return std::nullopt;
  }
  // A pipe or a terminal cannot be read at positions: what such a read gave
  // would be the wrong bytes.
  if (!platform::reads_at_positions(archive)) {
    static_cast<void>(listing.fail(ERROR_READING, archive_name, why_not_on_a_disk()));
    return std::nullopt;
  }
  return archive;
}

// The message a stream's failure ends the run with, and why.
int fail_at(const StreamFailure& failure, std::int32_t index, const platform::File& archive,
            const std::string& archive_name, const std::string& output_name, Listing& listing) {
  const std::string reason = why_stream_failed(failure, index, output_name, platform::file_size(archive));
  switch (failure.status) {
    case ExtractStatus::open_failed:
      return listing.fail(ERROR_OPENING, output_name, reason);
    case ExtractStatus::read_failed:
      return listing.fail(ERROR_READING, archive_name, reason);
    case ExtractStatus::write_failed:
      break;
  }
  return listing.fail(ERROR_WRITING, output_name, reason);
}

// Each stream in turn: its record, its listing block, then its file, named
// only once complete and once its block is out. The first failure ends the
// run.
int extract_streams(const platform::File& archive, const std::string& archive_name, const ArchiveHeader& header,
                    std::int32_t count, const RunSettings& settings, Listing& listing) {
  StreamPipeline pipeline{archive, header, count, make_base_name(archive_name),
                          PipelineSettings{settings.workers, settings.naming}};
  for (std::int32_t index = 0; !pipeline.ended(); ++index) {
    const auto turn = pipeline.next();
    if (!turn) return fail_at(*turn.error(), index, archive, archive_name, {}, listing);
    const StreamEntry& entry = turn->entry;
    // Out before the name is given, so that whatever ends the run, even a
    // kill, every named output has its block.
    if (!listing.print(
            format_text(LISTING_BLOCK, turn->index, entry.data_offset, entry.data_size, entry.header_offset)) ||
        !listing.flush()) {
      return FAILURE;
    }
    if (const auto failure = pipeline.finish()) {
      return fail_at(*failure, index, archive, archive_name, turn->output_name, listing);
    }
  }
  return SUCCESS;
}

int extract_all(std::span<const std::string> arguments, const RunSettings& settings, Listing& listing) {
  if (!listing.print(BANNER)) return FAILURE;
  if (arguments.size() != 2) return listing.fail(USAGE, arguments.empty() ? std::string{} : arguments[0]);

  const std::string& archive_name = arguments[1];
  std::optional<platform::File> archive = open_archive(archive_name, listing);
  if (!archive) return FAILURE;

  const auto header = check_archive_header(*archive);
  if (!header) {
    const platform::SystemError error = platform::last_error();
    const std::string reason = why_header_failed(*header.error(), error);
    if (is_unrecognized(*header.error())) return listing.fail_with(UNRECOGNIZED_FORMAT, archive_name, reason);
    return listing.fail(ERROR_READING, archive_name, reason);
  }
  const auto count = read_entry_count(*archive, *header);
  if (!count) {
    const platform::SystemError error = platform::last_error();
    return listing.fail(
        ERROR_READING, archive_name,
        why_count_failed(*count.error(), error, header->entry_table_offset, platform::file_size(*archive)));
  }

  const int status = extract_streams(*archive, archive_name, *header, *count, settings, listing);
  // Everything the archive is needed for has been read; a failing close of
  // a file opened only for reading loses nothing, so it does not fail the run.
  if (status == SUCCESS) static_cast<void>(platform::close_file(*archive));
  return status;
}

}  // namespace

int run(std::span<const std::string> arguments, std::FILE* out, const RunSettings& settings, std::FILE* err) {
  Listing listing{out, err};
  return listing.finish(extract_all(arguments, settings, listing));
}

bool has_room_to_run() {
  // Twice the runtime's reserve and more: memory only grows scarcer after
  // the start, so a block this size had in hand now means the reserve was had.
  // malloc, not a nothrow new: that one throws and catches inside, which is
  // what could not be done without the reserve.
  constexpr std::size_t ROOM = std::size_t{256} << 10;
  const std::unique_ptr<void, decltype(&std::free)> block{std::malloc(ROOM), &std::free};
  return block != nullptr;
}

int report_out_of_memory() {
  platform::write_error(OUT_OF_MEMORY);
  return FAILURE;
}

int refuse_to_start() {
  platform::write_error(CANNOT_START);
  return FAILURE;
}

}  // namespace dsplift
