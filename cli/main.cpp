#include <cstdio>

#include "cli/run.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
  const dsplift::platform::ConsoleSession console;
  const auto arguments = dsplift::platform::program_arguments(argc, argv);
  return dsplift::run(arguments, stdout);
}
