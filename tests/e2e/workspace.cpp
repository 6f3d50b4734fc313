#include "tests/e2e/workspace.hpp"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace dsplift::e2e {

namespace fs = std::filesystem;

Workspace::Workspace() {
  std::string templ = (fs::temp_directory_path() / "dsplift-e2e-XXXXXX").string();
  if (::mkdtemp(templ.data()) != nullptr) dir_ = templ;
}

Workspace::~Workspace() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void Workspace::add_input(const std::string& name, const fixture::Bytes& bytes) {
  const fs::path path = dir_ / name;
  fs::create_directories(path.parent_path());
  fixture::write_file(path, bytes);
  expected_[name] = bytes;
}

void Workspace::expect_file(const std::string& name, fixture::Bytes bytes) { expected_[name] = std::move(bytes); }

void Workspace::expect_no_file(const std::string& name) { expected_.erase(name); }

FileSet Workspace::files() const {
  FileSet found;
  for (const auto& item : fs::recursive_directory_iterator(dir_)) {
    if (item.is_regular_file() && !item.is_symlink()) {
      found[fs::relative(item.path(), dir_).generic_string()] = fixture::read_file(item.path());
    }
  }
  return found;
}

}  // namespace dsplift::e2e
