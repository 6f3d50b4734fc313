#pragma once

#include <cstdio>
#include <span>
#include <string>

#include "extract/run_settings.hpp"

namespace dsplift {

// One whole run of the tool: `arguments` holds the invocation name first, then
// the arguments, all UTF-8. Everything the run prints goes to `out`, but
// for the line that explains a failure and the line that says the listing
// was lost, which go to `err`. Returns
// the exit status: 0 once every stream was written, 1 on the first failure.
// Whatever the settings, a run prints, returns and leaves exactly what a
// serial run (one in order) would.
int run(std::span<const std::string> arguments, std::FILE* out, const RunSettings& settings = {},
        std::FILE* err = stderr);

// Ends a run in a console opened for it alone, where nothing shows the
// folder the program was started in: one line on `err`, after everything the
// run printed, naming in full the folder the outputs of `arguments` go to,
// whatever the run's status. Nothing where the arguments name no archive, or
// the system cannot say the folder. Standard output is left as the run left it.
void report_output_folder(std::span<const std::string> arguments, std::FILE* err = stderr);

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
