#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "tests/e2e/host.hpp"
#include "tests/e2e/tool.hpp"
#include "tests/e2e/workspace.hpp"

namespace dsplift::e2e {
namespace {
ToolCommand configured;

}  // namespace

const ToolCommand& tool() { return configured; }

}  // namespace dsplift::e2e

// e2e_tests [gtest flags] [--invocation-name=NAME] [--temporary-names] -- TOOL [ARGS...]
// Everything after "--" launches the tool; the tool's own arguments follow it.
// The tool is told it was invoked as TOOL, unless TOOL is a launcher (a
// memory checker, say) that starts it under another name: NAME gives that.
// --temporary-names: the tool runs where it cannot make unnamed files.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto& tool = dsplift::e2e::configured;
  constexpr std::string_view INVOCATION_NAME_FLAG = "--invocation-name=";
  std::string invocation_name;
  bool after_separator = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (after_separator) {
      tool.command.emplace_back(word);
    } else if (word == "--") {
      after_separator = true;
    } else if (word == "--temporary-names") {
      tool.temporary_names = true;
    } else if (word.starts_with(INVOCATION_NAME_FLAG)) {
      invocation_name = word.substr(INVOCATION_NAME_FLAG.size());
    }
  }
  // Listing the tests needs no tool; running one without it fails that test.
  if (tool.command.empty()) return RUN_ALL_TESTS();
  // The cases run the tool from directories of their own. A program named
  // without a folder is found on the PATH and stays as it is.
  const auto program = dsplift::e2e::path_from_utf8(tool.command.front());
  if (program.has_parent_path()) {
    tool.command.front() = dsplift::e2e::utf8_from_path(std::filesystem::absolute(program).make_preferred());
  }
  // The tool is told the program exactly as it was started, unless the
  // command starts with a launcher that runs it.
  tool.invocation_name = invocation_name.empty() ? tool.command.front() : invocation_name;
  tool.crlf_lines = dsplift::e2e::text_output_ends_lines_in_crlf();
  return RUN_ALL_TESTS();
}
