// The tool with its workers set at build time (DSPLIFT_WORKERS): 0 runs every
// archive in order, any other count writes every archive ahead with that
// many workers, however small. The program itself takes no options; the
// tests hold these two builds against each other and against the case table.

#include "cli/program.hpp"

int main(int argc, char** argv) {
  return dsplift::run_program(argc, argv, dsplift::RunSettings{.workers = DSPLIFT_WORKERS});
}
