#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testkit/archive_builder.hpp"

namespace dsplift::e2e {

// Files by their UTF-8 names, relative to a workspace, '/' between folders.
using FileSet = std::map<std::string, fixture::Bytes>;

// Paths made from UTF-8 text and back (in the system's own form), on every
// system: a plain std::string is taken in the narrow code page on Windows.
std::filesystem::path path_from_utf8(const std::string& name);
std::string utf8_from_path(const std::filesystem::path& path);

// The names in a folder, links, FIFOs and folders included, sorted, as
// UTF-8; what a folder holds is listed by naming that folder.
std::vector<std::string> every_name(const std::filesystem::path& folder);

// A fresh empty directory for one run of the tool, removed afterwards, with
// the files the run must leave in it.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  // The path of `name`, UTF-8 and relative to the directory.
  std::filesystem::path path(const std::string& name) const;

  // A file the run reads and must leave as it is.
  void add_input(const std::string& name, const fixture::Bytes& bytes);
  // A file the run must leave with exactly these bytes.
  void expect_file(const std::string& name, fixture::Bytes bytes);
  // A file the run must not leave.
  void expect_no_file(const std::string& name);

  const FileSet& expected_files() const { return expected_; }
  // Every regular file below the directory now, by its path relative to it.
  FileSet files() const;

 private:
  std::filesystem::path dir_;
  FileSet expected_;
};

}  // namespace dsplift::e2e
