#pragma once

// What one whole run of the tool over an archive must print and leave behind,
// worked out straight from the archive's layout. It shares no code with the
// tool, so the fuzzer, the case table and the cut tests can hold every run
// against it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dsplift::fixture {

// What every run prints first.
inline const std::string BANNER = "dsplift 0.0\nextract gamecube DSPs from SFXs\n\n";

struct ExpectedFile {
  std::string name;
  std::vector<std::byte> bytes;
};

struct ExpectedRun {
  std::string out;  // everything printed, banner first
  std::string err;  // the line on standard error that says why the run failed, if it did
  int status = 0;
  std::vector<ExpectedFile> files;  // the outputs left, each complete
};

// A run given the single argument `archive_name`, whose base name is
// `base_name`, over an archive holding exactly `archive`.
ExpectedRun expected_run(std::span<const std::uint8_t> archive, const std::string& archive_name,
                         const std::string& base_name);
ExpectedRun expected_run(std::span<const std::byte> archive, const std::string& archive_name,
                         const std::string& base_name);

// "%s%03d.dsp": the name the tool gives stream `index` of an archive with
// this base name, spelled out here so that no test leans on the code it
// checks.
std::string output_name(const std::string& base_name, std::size_t index);

// "0x" and the value in lower-case hexadecimal, as the tool writes offsets
// on standard error.
std::string hex(std::uint64_t value);

// "dsplift: NAME: REASON", the line on standard error that explains a
// failure.
std::string explained(const std::string& name, const std::string& reason);

// The listing block printed for stream `index` whose record holds these
// values.
std::string listing_block(std::int32_t index, std::uint32_t data_offset, std::uint32_t data_size,
                          std::uint32_t header_offset);

}  // namespace dsplift::fixture
