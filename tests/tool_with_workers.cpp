// The tool with its workers set at build time (DSPLIFT_WORKERS): 0 runs every
// archive in order, any other count writes every archive ahead with that
// many workers, however small. The program itself takes no options; the
// tests hold these two builds against each other and against the case table.

#include <cstdio>

#include "cli/run.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
  const dsplift::platform::ConsoleSession console;
  dsplift::platform::end_runs_cleanly();
  const auto arguments = dsplift::platform::program_arguments(argc, argv);
  return dsplift::run(arguments, stdout, dsplift::RunSettings{.workers = DSPLIFT_WORKERS});
}
