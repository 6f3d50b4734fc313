/*
 * Reads a directory tree into a map from relative name to type and content, and reports where two
 * such maps part. Only snapshot() touches the disk; the comparison works on the maps alone, so a
 * snapshot taken before a run still holds after the run has changed the folder. File bytes and
 * link targets share one content field, which the helpers convert to and from text.
 */
#include "tests/e2e/directory_snapshot.hpp"

#include <algorithm>

namespace dsplift::e2e {

namespace fs = std::filesystem;
using fixture::Bytes;

namespace {

Bytes as_bytes(const std::u8string& text) {
  Bytes bytes(text.size());
  std::transform(text.begin(), text.end(), bytes.begin(), [](char8_t c) { return static_cast<std::byte>(c); });
  return bytes;
}

std::string as_text(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

std::string described(const Entry& entry) {
  switch (entry.type) {
    case fs::file_type::regular:
      return "a file of " + std::to_string(entry.content.size()) + " bytes";
    case fs::file_type::symlink:
      return "a link to " + as_text(entry.content);
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::fifo:
      return "a FIFO";
    default:
      return "neither a file, a link, a folder nor a FIFO";
  }
}

// Why `found` is not `expected`, two entries at one name.
std::string how_they_differ(const Entry& expected, const Entry& found) {
  if (expected.type != fs::file_type::regular || found.type != fs::file_type::regular) {
    return described(found) + ", expected " + described(expected);
  }
  // Stops at the end of the shorter file, so where one is a prefix of the other the offset is the
  // shorter size: 3 bytes expected and 5 found, alike so far, give 3.
  const auto mismatch =
      std::mismatch(expected.content.begin(), expected.content.end(), found.content.begin(), found.content.end());
  return std::to_string(found.content.size()) + " bytes, expected " + std::to_string(expected.content.size()) +
         ", first difference at " + std::to_string(mismatch.first - expected.content.begin());
}

}  // namespace

Snapshot snapshot(const fs::path& directory) {
  Snapshot found;
  for (const auto& item : fs::recursive_directory_iterator(directory)) {
    const std::u8string name = fs::relative(item.path(), directory).generic_u8string();
    Entry& entry = found[std::string{name.begin(), name.end()}];
    // Taken without following links: a link is recorded as itself, even where its target is gone.
    entry.type = item.symlink_status().type();
    if (entry.type == fs::file_type::regular) {
      entry.content = fixture::read_file(item.path());
    } else if (entry.type == fs::file_type::symlink) {
      // Kinds other than files and links keep empty content, so two folders are equal by type
      // alone.
      entry.content = as_bytes(fs::read_symlink(item.path()).u8string());
    }
  }
  return found;
}

std::string differences(const Snapshot& expected, const Snapshot& found) {
  std::string problems;
  for (const auto& [name, entry] : expected) {
    const auto it = found.find(name);
    if (it == found.end()) {
      problems += "\n  missing: " + name;
    } else if (it->second != entry) {
      problems += "\n  differs: " + name + " (" + how_they_differ(entry, it->second) + ")";
    }
  }
  // Names in both maps were compared above, which leaves only the extra ones here.
  for (const auto& [name, entry] : found) {
    if (!expected.contains(name)) problems += "\n  unexpected: " + name + " (" + described(entry) + ")";
  }
  return problems;
}

::testing::AssertionResult same_snapshot(const Snapshot& expected, const Snapshot& found) {
  const std::string problems = differences(expected, found);
  if (problems.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "what the directory holds:" << problems;
}

}  // namespace dsplift::e2e
