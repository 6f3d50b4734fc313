#include <cstdio>

#include "cli/run.hpp"
#include "platform/platform.hpp"

// Windows hands a program its arguments as UTF-16 only through the wide
// entry; the narrow one would already have lost every character outside the
// system's code page.
int wmain(int argc, wchar_t** argv) {
  const dsplift::platform::ConsoleSession console;
  dsplift::platform::end_runs_cleanly();
  const auto arguments = dsplift::platform::program_arguments(argc, argv);
  return dsplift::run(arguments, stdout);
}
