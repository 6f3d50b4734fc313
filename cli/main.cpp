#include <cstdio>

#include "cli/run.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
  const dsplift::platform::ConsoleSession console;
  dsplift::platform::end_runs_cleanly();
  const auto arguments = dsplift::platform::program_arguments(argc, argv);
  return dsplift::run(arguments, stdout);
}
