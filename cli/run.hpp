#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "platform/outputs.hpp"

namespace dsplift {

// How a run spreads its work. The tool takes no options: the program always
// runs with the defaults, and only the tests and the fuzzer set these, to
// hold both ways of running against each other.
struct RunSettings {
  // Workers that write streams ahead: chosen from the cores at hand and the
  // archive when empty; 0 for a run in order; any other count starts that
  // many whatever the archive, small ones too.
  std::optional<int> workers;
  // How outputs get their names: the tests also run every output through a
  // temporary name, as a folder without unnamed files has it.
  platform::NamingWay naming = platform::NamingWay::fastest;
};

// One whole run of the tool: `arguments` holds the invocation name first, then
// the arguments, all UTF-8. Everything the run prints goes to `out`, but
// for the line that explains a failure and the line that says the listing
// was lost, which go to `err`. Returns
// the exit status: 0 once every stream was written, 1 on the first failure.
// Whatever the settings, a run prints, returns and leaves exactly what a run
// in order would.
int run(std::span<const std::string> arguments, std::FILE* out, const RunSettings& settings = {},
        std::FILE* err = stderr);

// Ends a program that could not set up what every run relies on (its
// standard streams, the handlers that clean up after a signal) before it
// touches any file: one line on standard error, and status 1.
int refuse_to_start();

// Whether there is memory enough to start: the C++ runtime takes a reserve at
// start for the exception that reports a lack of memory, and where even
// that could not be had, no such exception could be thrown later and the
// process would be aborted instead.
[[nodiscard]] bool has_memory_to_run();

// Ends a run that could not have the memory it needed to go on: one line on
// standard error, and status 1.
int report_out_of_memory();

}  // namespace dsplift
