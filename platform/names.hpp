#pragma once

// The program's arguments, as UTF-8 whatever the system hands over.

#include <string>
#include <vector>

namespace dsplift::platform {

// The program's arguments as UTF-8, the invocation name first.
std::vector<std::string> program_arguments(int argc, char** argv);

// The same from a wide-character entry (wmain), whose arguments are UTF-16.
// Defined only where the program starts that way.
std::vector<std::string> program_arguments(int argc, wchar_t** argv);

}  // namespace dsplift::platform
