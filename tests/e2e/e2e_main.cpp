#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "tests/e2e/tool.hpp"

namespace dsplift::e2e {
namespace {
ToolCommand configured;
}

const ToolCommand& tool() { return configured; }

}  // namespace dsplift::e2e

// e2e_tests [gtest flags] -- TOOL [ARGS...]
// Everything after "--" launches the tool; the tool's own arguments follow it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto& tool = dsplift::e2e::configured;
  bool after_separator = false;
  for (int i = 1; i < argc; ++i) {
    if (after_separator) {
      tool.command.emplace_back(argv[i]);
    } else if (std::string_view{argv[i]} == "--") {
      after_separator = true;
    }
  }
  // Listing the tests needs no tool; running one without it fails that test.
  if (tool.command.empty()) return RUN_ALL_TESTS();
  // The cases run the tool from directories of their own.
  if (tool.command.front().find('/') != std::string::npos) {
    tool.command.front() = std::filesystem::absolute(tool.command.front()).string();
  }
  tool.invocation_name = tool.command.front();
  return RUN_ALL_TESTS();
}
