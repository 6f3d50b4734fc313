#include "tests/e2e/expectations.hpp"

#include <algorithm>
#include <cstdio>

namespace dsplift::e2e {

::testing::AssertionResult same_files(const FileSet& found, const FileSet& expected) {
  std::string problems;
  for (const auto& [name, bytes] : expected) {
    const auto it = found.find(name);
    if (it == found.end()) {
      problems += "\n  missing: " + name;
    } else if (it->second != bytes) {
      const auto mismatch = std::mismatch(bytes.begin(), bytes.end(), it->second.begin(), it->second.end());
      problems += "\n  differs: " + name + " (" + std::to_string(it->second.size()) + " bytes, expected " +
                  std::to_string(bytes.size()) + ", first difference at " +
                  std::to_string(mismatch.first - bytes.begin()) + ")";
    }
  }
  for (const auto& [name, bytes] : found) {
    if (!expected.contains(name)) problems += "\n  unexpected: " + name;
  }
  if (problems.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "files after the run:" << problems;
}

ProcessResult run_tool(const Workspace& workspace, const std::vector<std::string>& arguments) {
  if (tool().command.empty()) {
    ADD_FAILURE() << "no tool to run: e2e_tests [gtest flags] -- TOOL [ARGS...]";
    return {};
  }
  std::vector<std::string> command = tool().command;
  command.insert(command.end(), arguments.begin(), arguments.end());
  return run_process(command, workspace.dir());
}

std::string as_printed(const std::string& text) {
  if (!tool().crlf_lines) return text;
  std::string translated;
  for (const char c : text) {
    if (c == '\n') translated += '\r';
    translated += c;
  }
  return translated;
}

std::string output_file_name(const std::string& base, std::size_t index) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%03zu", index);
  return base + digits + ".dsp";
}

}  // namespace dsplift::e2e
