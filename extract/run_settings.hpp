#pragma once

#include <optional>

#include "platform/outputs.hpp"

namespace dsplift {

// How a run spreads its work, from the run (cli/run.hpp) down to its
// pipeline, as one value. The tool takes no options: the program always runs
// with the defaults, and only the tests and the fuzzer set these, to hold
// both ways of running against each other.
struct RunSettings {
  // Workers that write streams in parallel: chosen from the cores at hand
  // and the archive when empty; 0 for a serial run; any other count starts
  // that many whatever the archive, small ones too.
  std::optional<int> workers;
  // How outputs get their names: the tests also run every output through a
  // temporary name, as a folder without unnamed files has it.
  platform::NamingWay naming = platform::NamingWay::fastest;
};

}  // namespace dsplift
