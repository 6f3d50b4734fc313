#include "tests/e2e/workspace.hpp"

#include <algorithm>
#include <string>
#include <system_error>

namespace dsplift::e2e {

namespace fs = std::filesystem;

fs::path path_from_utf8(const std::string& name) { return fs::path{std::u8string{name.begin(), name.end()}}; }

std::string utf8_from_path(const fs::path& path) {
  const std::u8string name = path.u8string();
  return {name.begin(), name.end()};
}

std::vector<std::string> every_name(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(utf8_from_path(item.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

Workspace::Workspace() {
  // create_directory reports whether it made the directory, so a name some
  // other run took first is never shared.
  for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
    const fs::path candidate = fixture::unique_temporary_path("dsplift-e2e-");
    std::error_code error;
    if (fs::create_directory(candidate, error)) dir_ = candidate;
  }
}

Workspace::~Workspace() {
  if (dir_.empty()) return;
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

fs::path Workspace::path(const std::string& name) const { return dir_ / path_from_utf8(name); }

void Workspace::add_input(const std::string& name, const fixture::Bytes& bytes) {
  for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    add_folder(name.substr(0, slash));
  }
  EXPECT_TRUE(fixture::write_file(path(name), bytes)) << name;
  expect_file(name, bytes);
}

void Workspace::add_folder(const std::string& name) {
  std::error_code error;
  fs::create_directory(path(name), error);
  EXPECT_FALSE(error) << name << ": " << error.message();
  expected_[name] = folder_entry();
}

void Workspace::expect_file(const std::string& name, fixture::Bytes bytes) {
  expected_[name] = file_entry(std::move(bytes));
}

}  // namespace dsplift::e2e
