#pragma once

// What one whole run of the tool over an archive must print and leave behind,
// worked out straight from the archive's layout. It shares no code with the
// tool, so the fuzzer can hold every run against it.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dsplift::fixture {

struct ExpectedFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

struct ExpectedRun {
  std::string out;  // everything printed, banner first
  int status = 0;
  std::vector<ExpectedFile> files;  // the outputs left, each complete
};

// A run given the single argument `archive_name`, whose base name is
// `base_name`, over an archive holding exactly `archive`.
ExpectedRun expected_run(std::span<const std::uint8_t> archive, const std::string& archive_name,
                         const std::string& base_name);

}  // namespace dsplift::fixture
