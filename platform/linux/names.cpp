#include "platform/names.hpp"

namespace dsplift::platform {

// Names are bytes on POSIX, passed on exactly as the program received them.
std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

bool colon_ends_a_name_part() { return false; }

}  // namespace dsplift::platform
