#include "tests/e2e/directory_snapshot.hpp"

#include "tests/e2e/workspace.hpp"

namespace dsplift::e2e {

namespace fs = std::filesystem;
using fixture::Bytes;

Snapshot snapshot(const fs::path& directory) {
  Snapshot found;
  for (const auto& item : fs::recursive_directory_iterator(directory)) {
    const std::string name = utf8_from_path(fs::relative(item.path(), directory));
    if (item.is_symlink()) {
      found[name] = "link to " + utf8_from_path(fs::read_symlink(item.path()));
    } else if (item.is_directory()) {
      found[name] = "directory";
    } else {
      const Bytes bytes = fixture::read_file(item.path());
      std::string& what = found[name];
      what.reserve(5 + bytes.size());
      what.append("file ").append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
  }
  return found;
}

std::string differences(const Snapshot& expected, const Snapshot& found) {
  std::string problems;
  for (const auto& [name, what] : expected) {
    const auto it = found.find(name);
    if (it == found.end()) {
      problems += "\n  missing: " + name;
    } else if (it->second != what) {
      problems += "\n  differs: " + name;
    }
  }
  for (const auto& [name, what] : found) {
    if (!expected.contains(name)) problems += "\n  unexpected: " + name;
  }
  return problems;
}

::testing::AssertionResult same_directories(const fs::path& in_order, const fs::path& ahead) {
  const std::string problems = differences(snapshot(in_order), snapshot(ahead));
  if (problems.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "written ahead, the directory differs from a run in order:" << problems;
}

}  // namespace dsplift::e2e
