#pragma once

// The program's whole life around one run, shared by every entry: the
// narrow main on POSIX, the wide wmain on Windows, and the test builds.

#include <cstdio>
#include <new>

#include "cli/run.hpp"
#include "platform/console.hpp"
#include "platform/names.hpp"
#include "platform/process_setup.hpp"

namespace dsplift {

template <typename Char>
int run_program(int argc, Char** argv, const RunSettings& settings = {}) {
  // Before anything is opened, so that no archive or output takes the number
  // of a standard stream that was closed at start.
  if (!platform::keep_standard_streams_open()) return refuse_to_start();
  platform::keep_large_blocks_apart();
  const platform::ConsoleSession console;
  if (!platform::end_runs_cleanly()) return refuse_to_start();
  // The standard library reports memory it cannot have by throwing. Where
  // workers or their buffers cannot be had the run goes in order; where the
  // run itself cannot go on, it ends here: unwinding discards every output
  // not yet named, and the status is a failure, never a signal.
  try {
    if (!has_memory_to_run()) return report_out_of_memory();
    const auto arguments = platform::program_arguments(argc, argv);
    const int status = run(arguments, stdout, settings);
    if (console.is_own()) report_output_folder(arguments);
    return status;
  } catch (const std::bad_alloc&) {
    return report_out_of_memory();
  }
}

}  // namespace dsplift
