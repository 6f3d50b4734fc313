#include "tests/e2e/directory_snapshot.hpp"

#include "tests/e2e/workspace.hpp"

namespace dsplift::e2e {

namespace fs = std::filesystem;
using fixture::Bytes;

std::map<std::string, std::string> snapshot(const fs::path& directory) {
  std::map<std::string, std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(directory)) {
    const std::string name = utf8_from_path(fs::relative(item.path(), directory));
    if (item.is_symlink()) {
      found[name] = "link to " + utf8_from_path(fs::read_symlink(item.path()));
    } else if (item.is_directory()) {
      found[name] = "directory";
    } else {
      const Bytes bytes = fixture::read_file(item.path());
      found[name] = "file " + std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
  }
  return found;
}

::testing::AssertionResult same_directories(const fs::path& in_order, const fs::path& ahead) {
  const auto expected = snapshot(in_order);
  const auto found = snapshot(ahead);
  std::string problems;
  for (const auto& [name, what] : expected) {
    const auto it = found.find(name);
    if (it == found.end())
      problems += "\n  missing: " + name;
    else if (it->second != what)
      problems += "\n  differs: " + name;
  }
  for (const auto& [name, what] : found) {
    if (!expected.contains(name)) problems += "\n  unexpected: " + name;
  }
  if (problems.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "written ahead, the directory differs from a run in order:" << problems;
}

}  // namespace dsplift::e2e
