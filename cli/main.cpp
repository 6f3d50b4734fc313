/*
 * Passes the narrow arguments to run_program and returns its status.
 */
#include "cli/program.hpp"

int main(int argc, char** argv) { return dsplift::run_program(argc, argv); }
