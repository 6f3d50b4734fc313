#include "platform/names.hpp"

namespace dsplift::platform {

// Names are bytes on POSIX, passed on exactly as the program received them.
std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

Colons colons_in_names() { return Colons::ordinary; }

}  // namespace dsplift::platform
