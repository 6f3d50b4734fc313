#include "cli/reasons.hpp"

#include <array>
#include <cinttypes>
#include <cstdio>

#include "platform/names.hpp"

namespace dsplift {
namespace {

std::string hex(std::uint64_t value) {
  std::array<char, 24> text{};
  static_cast<void>(std::snprintf(text.data(), text.size(), "0x%" PRIx64, value));
  return text.data();
}

std::string what_of(StreamPart part, std::int32_t index) {
  const std::string stream = "stream " + std::to_string(index) + "'s ";
  switch (part) {
    case StreamPart::record:
      return stream + "record";
    case StreamPart::dsp_header:
      return stream + "DSP header";
    case StreamPart::sample_data:
      break;
  }
  return stream + "sample data";
}

// Where a read of `what` from `position` did not get its bytes.
std::string why_read_failed(const std::string& what, std::uint64_t position, platform::SystemError error,
                            std::optional<std::uint64_t> size) {
  if (error != 0) return "cannot read " + what + " (at offset " + hex(position) + "): " + platform::error_text(error);
  if (!size) return "ends inside " + what + " (at offset " + hex(position) + ")";
  if (position < *size) return "ends at offset " + hex(*size) + ", inside " + what;
  return "ends at offset " + hex(*size) + ", before " + what + " at offset " + hex(position);
}

}  // namespace

std::string explanation(const std::string& name, const std::string& reason) {
  return "dsplift: " + name + ": " + reason + "\n";
}

// The reason follows the rule that refused the name, never the name alone:
// \\?\C:\missing\nul.sfx was opened as a file, and is not found.
std::string why_not_opened(const std::string& /*name*/, platform::SystemError error) {
  using platform::NameRefusal;
  switch (static_cast<NameRefusal>(error)) {
    case NameRefusal::device_name:
      return "a name the system keeps for a device";
    case NameRefusal::device:
      return "a device, not a file on a drive, a share or a volume";
    case NameRefusal::device_namespace:
      return "a path in the system's own namespace (\\Device\\...), not a file on a drive, a share or a volume";
    case NameRefusal::raw_disk:
      return "a volume or a disk itself, not a file on it";
    case NameRefusal::pipe:
      return "a named pipe or a mailslot, not a file on a disk";
    case NameRefusal::stream:
      return "a name with a colon, which would name a stream of another file";
  }
  return platform::error_text(error);
}

std::string why_not_on_a_disk() { return "not a file on a disk (a pipe, a FIFO, a terminal or a device)"; }

std::string why_header_failed(ArchiveError error, platform::SystemError system_error) {
  switch (error) {
    case ArchiveError::shorter_than_a_header:
      return "not an archive: shorter than the 64-byte header";
    case ArchiveError::no_magic:
      return "not an archive: no \"MUSX\" at offset 0";
    case ArchiveError::no_platform_tag:
      return "not a GameCube archive: no \"GC__\" at offset 16";
    case ArchiveError::no_version_mark:
      return "not an archive of this kind: no bytes 05 0A at offset 22";
    case ArchiveError::ends_early:
    case ArchiveError::read_failed:
      break;
  }
  return "cannot read the header: " + platform::error_text(system_error);
}

std::string why_count_failed(ArchiveError error, platform::SystemError system_error, std::uint64_t position,
                             std::optional<std::uint64_t> size) {
  return why_read_failed("the entry count", position, error == ArchiveError::read_failed ? system_error : 0, size);
}

std::string why_stream_failed(const StreamFailure& failure, std::int32_t index, const std::string& output_name,
                              std::optional<std::uint64_t> size) {
  if (const auto* read = std::get_if<ReadFailure>(&failure.cause)) {
    return why_read_failed(what_of(read->part, index), read->position, read->error, size);
  }
  return why_not_opened(output_name, std::get<platform::OutputFailure>(failure.cause).error);
}

}  // namespace dsplift
