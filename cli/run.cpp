#include "cli/run.hpp"

#include <cinttypes>

#include "archive/sound_archive.hpp"
#include "extract/output_name.hpp"
#include "extract/stream_extractor.hpp"
#include "platform/platform.hpp"

namespace dsplift {
namespace {

// Every text the tool prints. Scripts parse them: not a byte may change.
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

int fail(std::FILE* out, const char* format, const std::string& name) {
  std::fprintf(out, format, name.c_str());
  return FAILURE;
}

}  // namespace

int run(std::span<const std::string> arguments, std::FILE* out) {
  std::fputs(BANNER, out);
  if (arguments.size() != 2) return fail(out, USAGE, arguments.empty() ? std::string{} : arguments[0]);

  const std::string& archive_name = arguments[1];
  platform::FileHandle archive = platform::open_for_reading(archive_name);
  if (!archive) return fail(out, ERROR_OPENING, archive_name);
  const std::string base_name = make_base_name(archive_name);

  const auto header = check_archive_header(archive.get());
  if (!header) {
    if (header.error() == ArchiveError::read_failed) return fail(out, ERROR_READING, archive_name);
    std::fputs(UNRECOGNIZED_FORMAT, out);
    return FAILURE;
  }

  const auto count = read_entry_count(archive.get(), *header);
  if (!count) return fail(out, ERROR_READING, archive_name);

  ReadWindow table{archive.get(), ENTRY_WINDOW_SIZE};
  StreamSources sources{archive.get()};
  CopyBuffer buffer;
  for (std::int32_t index = 0; index < *count; ++index) {
    const auto entry = read_stream_entry(table, *header, static_cast<std::uint32_t>(index));
    if (!entry) return fail(out, ERROR_READING, archive_name);

    std::fprintf(out, LISTING_BLOCK, index, entry->data_offset, entry->data_size, entry->header_offset);
    const std::string output_name = make_output_name(base_name, index);
    switch (extract_stream(sources, *header, *entry, output_name, buffer)) {
      case ExtractStatus::written:
        break;
      case ExtractStatus::open_failed:
        return fail(out, ERROR_OPENING, output_name);
      case ExtractStatus::read_failed:
        return fail(out, ERROR_READING, archive_name);
      case ExtractStatus::write_failed:
        return fail(out, ERROR_WRITING, output_name);
    }
  }
  // Everything the archive is needed for has been read; a failing close of
  // a file opened only for reading loses nothing, so it does not fail the run.
  static_cast<void>(platform::close_file(archive));
  return SUCCESS;
}

}  // namespace dsplift
