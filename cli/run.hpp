#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace dsplift {

// One whole run of the tool: `arguments` holds the invocation name first, then
// the arguments, all UTF-8. Everything the run prints goes to `out`. Returns
// the exit status: 0 once every stream was written, 1 on the first failure.
int run(std::span<const std::string> arguments, std::FILE* out);

}  // namespace dsplift
