#include "cli/program.hpp"

// Windows hands a program its arguments as UTF-16 only through the wide
// entry; the narrow one would already have lost every character outside the
// system's code page.
int wmain(int argc, wchar_t** argv) { return dsplift::run_program(argc, argv); }
