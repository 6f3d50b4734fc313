#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>

namespace dsplift {

// How a run spreads its work. The tool takes no options: the program always
// runs with the defaults, and only the tests and the fuzzer set these, to
// hold both ways of running against each other.
struct RunSettings {
  // Workers that write streams ahead: chosen from the cores at hand and the
  // archive when empty; 0 for a run in order; any other count starts that
  // many whatever the archive, small ones too.
  std::optional<int> workers;
};

// One whole run of the tool: `arguments` holds the invocation name first, then
// the arguments, all UTF-8. Everything the run prints goes to `out`. Returns
// the exit status: 0 once every stream was written, 1 on the first failure.
// Whatever the settings, a run prints, returns and leaves exactly what a run
// in order would.
int run(std::span<const std::string> arguments, std::FILE* out, const RunSettings& settings = {});

// Ends a program that could not set up what every run relies on (its
// standard streams, the handlers that clean up after a signal) before it
// touches any file: one line on standard error, and status 1.
int refuse_to_start();

}  // namespace dsplift
