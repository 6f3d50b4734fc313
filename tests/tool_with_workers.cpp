// The tool with its workers set at build time (DSPLIFT_WORKERS): 0 runs every
// archive in order, any other count writes every archive ahead with that
// many workers, however small. With DSPLIFT_TEMPORARY_NAMES every output is
// named through a temporary name, as where the folder makes no unnamed
// files. The program itself takes no options; the tests hold these builds
// against each other and against the case table.
// Windows enters by the wide entry, as the tool itself does.

#include "cli/program.hpp"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
#ifdef DSPLIFT_TEMPORARY_NAMES
  constexpr auto naming = dsplift::platform::NamingWay::temporary_names;
#else
  constexpr auto naming = dsplift::platform::NamingWay::fastest;
#endif
  return dsplift::run_program(argc, argv, dsplift::RunSettings{.workers = DSPLIFT_WORKERS, .naming = naming});
}
