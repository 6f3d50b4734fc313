#pragma once

// What every case holds a directory to: each name below it and what stands
// there, and two of them compared name by name.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "testkit/archive_builder.hpp"

namespace dsplift::e2e {

// What stands at one name, as the name itself shows it (a link is a link,
// not what it points to): a file with its bytes, a link with its target, a
// folder, or a FIFO, socket or device, which only its kind tells apart.
struct Entry {
  std::filesystem::file_type type = std::filesystem::file_type::regular;
  fixture::Bytes content;  // a file's bytes, or a link's target as UTF-8

  friend bool operator==(const Entry&, const Entry&) = default;
};

inline Entry file_entry(fixture::Bytes bytes) { return {std::filesystem::file_type::regular, std::move(bytes)}; }
inline Entry folder_entry() { return {std::filesystem::file_type::directory, {}}; }

// Everything below a directory, by UTF-8 name relative to it, '/' between
// folders.
using Snapshot = std::map<std::string, Entry>;
Snapshot snapshot(const std::filesystem::path& directory);

// Each name missing, unexpected or differing in `found`, a line each; a file
// that differs is told by its sizes and its first differing byte, so a
// failure never prints whole files. Empty where the two are the same.
std::string differences(const Snapshot& expected, const Snapshot& found);

// The same, as an assertion.
::testing::AssertionResult same_snapshot(const Snapshot& expected, const Snapshot& found);

}  // namespace dsplift::e2e
