#pragma once

#include <string>
#include <vector>

namespace dsplift::e2e {

// How the tool under test is launched: its command line, the name it is told
// it was invoked by (the program as the process receives it), and how its
// console ends lines.
struct ToolCommand {
  std::vector<std::string> command;
  std::string invocation_name;
  bool crlf_lines = false;  // standard output ends its lines in CR LF
  // Outputs are made under temporary names (no unnamed files where it runs),
  // so a run killed outright may leave one.
  bool temporary_names = false;
};

const ToolCommand& tool();

}  // namespace dsplift::e2e
