#pragma once

// What the write-ahead cases compare: a directory as a map from each name
// to what it is, and two of them against each other.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace dsplift::e2e {

// Everything in a directory: each file's bytes, each link's target, each
// directory, by relative name.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::filesystem::path& directory);

// Each name missing, differing or unexpected in `found`, a line each; empty
// where the two are the same.
std::string differences(const Snapshot& expected, const Snapshot& found);

::testing::AssertionResult same_directories(const std::filesystem::path& in_order, const std::filesystem::path& ahead);

}  // namespace dsplift::e2e
