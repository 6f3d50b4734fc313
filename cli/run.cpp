#include "cli/run.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "archive/archive_reader.hpp"
#include "cli/reasons.hpp"
#include "cli/shell_escape.hpp"
#include "extract/output_name.hpp"
#include "extract/stream_pipeline.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"

namespace dsplift {
namespace {

// Every text the tool prints but the usage and those of a failure, which
// cli/reasons.cpp words. Scripts parse them: not a byte may change.
// The banner's "0.0" is such a text too, not the release number.
constexpr const char* BANNER = "dsplift 0.0\nextract gamecube DSPs from SFXs\n\n";
// Said on standard error when the listing itself cannot be written, since its
// own channel has failed; then the system's reason, where it gave one.
constexpr std::string_view LISTING_LOST = "error writing the listing to standard output";
// Said on standard error, last, by a run in a console of its own: then the
// folder its outputs go to, in full.
constexpr std::string_view OUTPUT_FOLDER = "output folder: ";
// Said on standard error by a program that cannot start a run safely.
constexpr ErrorLine CANNOT_START{"cannot set up the standard streams and signal handlers"};
// Said on standard error by a run that cannot have the memory to go on.
constexpr ErrorLine OUT_OF_MEMORY{"out of memory"};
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
    if (!lost_) lost_ = platform::write_text(out_, text);
    return !lost_;
  }

  // Sends what was printed on, now. False once the channel has failed.
  [[nodiscard]] bool flush() {
    if (!lost_) lost_ = platform::flush_text(out_);
    return !lost_;
  }

  [[nodiscard]] int fail(const std::string& line) {
    static_cast<void>(print(line));
    return FAILURE;
  }

  // A failure's line, then the line on standard error that says why.
  // Standard error is the explanation's alone: a failure to write it
  // changes nothing the run reports.
  [[nodiscard]] int fail(const Report& report) {
    static_cast<void>(print(report.line));
    platform::write_error_text(err_, report.explanation);
    return FAILURE;
  }

  // The status of a run that ended with `status`, decided only once
  // everything printed has left the buffer. A failed channel cannot carry its
  // own failure, so that is said on standard error.
  int finish(int status) {
    if (flush()) return status;
    const std::error_code error = *lost_;
    const std::string reason = error ? ": " + error.message() : std::string{};
    platform::write_error_text(err_, std::string{PROGRAM_PREFIX} + std::string{LISTING_LOST} + reason + "\n");
    return FAILURE;
  }

 private:
  std::FILE* out_;
  std::FILE* err_;
  // The error of the write that lost the listing, once one did.
  std::optional<std::error_code> lost_;
};

// Opens the archive named by the argument, one that can be read at
// positions.
Result<platform::File, RunFailure> open_archive(const std::string& archive_name) {
  auto archive = platform::open_for_reading(archive_name);
  if (!archive) return RunFailure{Part::archive, *archive.error()};
  if (auto failed = platform::reads_at_positions(*archive)) return RunFailure{Part::archive, *failed};
  return std::move(*archive);
}

// Each stream in turn: its record, its listing block, then its file, named
// only once complete and once its block is out. The first failure ends the
// run, and goes to `fail` with the failing stream's index and its output's
// name as the argument names it: the folder, then the name in it.
template <typename Fail>
int extract_streams(const platform::File& archive, const std::string& archive_name, const ArchiveHeader& header,
                    std::int32_t count, const RunSettings& settings, Listing& listing, const Fail& fail) {
  const BaseName base_name = make_base_name(archive_name);
  StreamPipeline pipeline{archive, header, count, base_name, settings};
  for (std::int32_t index = 0; !pipeline.ended(); ++index) {
    const auto task = pipeline.next();
    if (!task) return fail(*task.error(), index, std::string{});
    const StreamEntry& entry = task->entry;
    // Out before the name is given: the prefix rule (doc/design.md, "What a
    // run leaves however it ends").
    if (!listing.print(
            format_text(LISTING_BLOCK, task->index, entry.data_offset, entry.data_size, entry.header_offset)) ||
        !listing.flush()) {
      return FAILURE;
    }
    if (const auto failed = pipeline.finish()) return fail(*failed, index, base_name.folder + task->name);
  }
  return SUCCESS;
}

int extract_all(std::span<const std::string> arguments, const RunSettings& settings, Listing& listing) {
  if (!listing.print(BANNER)) return FAILURE;
  if (arguments.size() != 2) {
    return listing.fail(usage(arguments.empty() ? std::string_view{} : std::string_view{arguments[0]}) + "\n");
  }

  const std::string& archive_name = arguments[1];
  auto archive = open_archive(archive_name);
  if (!archive) return listing.fail(report_of(*archive.error(), archive_name, 0, {}, std::nullopt));
  // Every failure from here on, the header's, the count's and each stream's,
  // is worded by the one table.
  const auto fail = [&](const RunFailure& failure, std::int32_t index, const std::string& output_name) {
    return listing.fail(report_of(failure, archive_name, index, output_name, platform::file_size(*archive)));
  };

  const auto header = check_archive_header(*archive);
  if (!header) return fail(*header.error(), 0, {});
  const auto count = read_entry_count(*archive, *header);
  if (!count) return fail(*count.error(), 0, {});

  const int status = extract_streams(*archive, archive_name, *header, *count, settings, listing, fail);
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

void report_output_folder(std::span<const std::string> arguments, std::FILE* err) {
  if (arguments.size() != 2) return;
  // A line that cannot have its memory is left out: the status stays the run's.
  try {
    const auto folder = platform::full_folder_path(make_base_name(arguments[1]).folder);
    if (!folder) return;
    platform::write_error_text(
        err, std::string{PROGRAM_PREFIX} + std::string{OUTPUT_FOLDER} + shell_escaped(*folder) + "\n");
  } catch (const std::bad_alloc&) {
    return;
  }
}

bool has_memory_to_run() {
  // Twice the runtime's reserve and more: memory only grows scarcer after
  // the start, so a block this size had now means the reserve was had.
  // malloc, not a nothrow new: that one throws and catches inside, which is
  // what could not be done without the reserve.
  constexpr std::size_t RESERVE = std::size_t{256} << 10;
  const std::unique_ptr<void, decltype(&std::free)> block{std::malloc(RESERVE), &std::free};
  return block != nullptr;
}

int report_out_of_memory() {
  platform::write_error(OUT_OF_MEMORY.view());
  return FAILURE;
}

int refuse_to_start() {
  platform::write_error(CANNOT_START.view());
  return FAILURE;
}

}  // namespace dsplift
