#include "cli/reasons.hpp"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "cli/shell_escape.hpp"
#include "dsplift_version.hpp"
#include "platform/errors.hpp"

namespace dsplift {
namespace {

std::string hex(std::uint64_t value) {
  // The longest text is "0x", 16 digits and the terminator, 19 characters in all.
  std::array<char, 24> text{};
  static_cast<void>(std::snprintf(text.data(), text.size(), "0x%" PRIx64, value));
  return text.data();
}

// The lines of the contract. Scripts parse them: not a byte may change.
std::string error_opening(const std::string& name) { return "error opening " + name + "\n"; }
std::string error_reading(const std::string& name) { return "error reading " + name + "\n"; }
std::string error_writing(const std::string& name) { return "error writing " + name + "\n"; }
constexpr const char* UNRECOGNIZED_FORMAT = "unrecognized format\n";

std::string what_of(Part part, std::int32_t index) {
  const std::string stream = "stream " + std::to_string(index) + "'s ";
  switch (part) {
    case Part::entry_count:
      return "the entry count";
    case Part::record:
      return stream + "record";
    case Part::dsp_header:
      return stream + "DSP header";
    default:
      break;
  }
  return stream + "sample data";
}

// Where a read of `what` from `position` did not get its bytes.
std::string why_read_failed(const std::string& what, std::uint64_t position, const std::error_code& error,
                            std::optional<std::uint64_t> size) {
  if (error) return "cannot read " + what + " (at offset " + hex(position) + "): " + error.message();
  if (!size) return "ends inside " + what + " (at offset " + hex(position) + ")";
  if (position < *size) return "ends at offset " + hex(*size) + ", inside " + what;
  return "ends at offset " + hex(*size) + ", before " + what + " at offset " + hex(position);
}

// The archive named by the argument could not be opened. An argument that
// looks like an option and names no file was most likely meant as one:
// --version among them, so the hint names the version, the one place the
// program shows it (the banner's "0.0" is fixed text).
std::string why_archive_not_opened(const std::string& name, const std::error_code& error) {
  std::string reason = error.message();
  if (name.starts_with('-') && platform::is_not_found(error)) {
    reason +=
        std::string{" (dsplift "} + BUILD_VERSION + " takes no options; " + usage("dsplift") + "; see man dsplift)";
  }
  return reason;
}

}  // namespace

std::string explanation(const std::string& name, const std::string& reason) {
  return std::string{PROGRAM_PREFIX} + shell_escaped(name) + ": " + reason + "\n";
}

std::string usage(std::string_view program) { return "usage: " + std::string{program} + " archive.sfx"; }

Report report_of(const RunFailure& failure, const std::string& archive_name, std::int32_t index,
                 const std::string& output_name, std::optional<std::uint64_t> archive_size) {
  const auto [step, error] = failure.cause;
  const auto about_archive = [&archive_name](std::string line, const std::string& reason) {
    return Report{std::move(line), explanation(archive_name, reason)};
  };
  switch (failure.part) {
    case Part::archive:
      if (step == platform::Step::open) {
        return about_archive(error_opening(archive_name), why_archive_not_opened(archive_name, error));
      }
      // A pipe or a terminal cannot be read at positions: what such a read
      // gave would be the wrong bytes.
      return about_archive(error_reading(archive_name),
                           error ? error.message() : "not a file on a disk (a pipe, a FIFO, a terminal or a device)");
    case Part::header:
      if (error) {
        return about_archive(error_reading(archive_name), "cannot read the header: " + error.message());
      }
      return about_archive(UNRECOGNIZED_FORMAT, "not an archive: shorter than the 64-byte header");
    case Part::no_magic:
      return about_archive(UNRECOGNIZED_FORMAT, "not an archive: no \"MUSX\" at offset 0");
    case Part::no_platform_tag:
      return about_archive(UNRECOGNIZED_FORMAT, "not a GameCube archive: no \"GC__\" at offset 16");
    case Part::no_version_mark:
      return about_archive(UNRECOGNIZED_FORMAT, "not an archive of this kind: no bytes 05 0A at offset 22");
    case Part::entry_count:
    case Part::record:
    case Part::dsp_header:
    case Part::sample_data:
      return about_archive(error_reading(archive_name),
                           why_read_failed(what_of(failure.part, index), failure.position, error, archive_size));
    case Part::output:
      break;
  }
  // A file that cannot be made, or a name that may not be replaced, is
  // "error opening", whatever the error, as creating the file over the name
  // was; bytes that cannot be written and a close that fails are "error
  // writing"; a name that cannot be given is "error writing" where the
  // storage failed and "error opening" where the name was refused.
  const bool writing = step == platform::Step::write || step == platform::Step::close ||
                       (step == platform::Step::name && platform::is_storage_error(error));
  return {writing ? error_writing(output_name) : error_opening(output_name), explanation(output_name, error.message())};
}

}  // namespace dsplift
