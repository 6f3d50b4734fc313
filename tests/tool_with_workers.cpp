// The tool with its workers set at build time (DSPLIFT_WORKERS): 0 runs every
// archive in order, any other count writes every archive ahead with that
// many workers, however small. The program itself takes no options; the
// tests hold these two builds against each other and against the case table.
// Windows enters by the wide entry, as the tool itself does.

#include "cli/program.hpp"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  return dsplift::run_program(argc, argv, dsplift::RunSettings{.workers = DSPLIFT_WORKERS});
}
