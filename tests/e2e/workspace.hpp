#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/archive_builder.hpp"
#include "tests/e2e/directory_snapshot.hpp"

namespace dsplift::e2e {

// Paths made from UTF-8 text and back (in the system's own form), on every
// system: a plain std::string is taken in the narrow code page on Windows.
std::filesystem::path path_from_utf8(const std::string& name);
std::string utf8_from_path(const std::filesystem::path& path);

// The names in a folder, links, FIFOs and folders included, sorted, as
// UTF-8; what a folder holds is listed by naming that folder.
std::vector<std::string> every_name(const std::filesystem::path& folder);

// A fresh empty directory for one run of the tool, removed afterwards, with
// what the run must leave in it: what the case put there through it, and the
// files it expects.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  // The path of `name`, UTF-8 and relative to the directory.
  std::filesystem::path path(const std::string& name) const;

  // A file the run reads and must leave as it is, in folders the run must
  // leave too.
  void add_input(const std::string& name, const fixture::Bytes& bytes);
  // A folder the run must leave, holding nothing but what the case expects.
  void add_folder(const std::string& name);
  // A file the run must leave with exactly these bytes, whatever stood at
  // its name before.
  void expect_file(const std::string& name, fixture::Bytes bytes);

  // Everything the directory must hold after the run, and nothing else.
  const Snapshot& expected() const { return expected_; }

 private:
  std::filesystem::path dir_;
  Snapshot expected_;
};

}  // namespace dsplift::e2e
