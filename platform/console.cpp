// What the listing channel does alike on every system.

#include "platform/console.hpp"

namespace dsplift::platform {

bool flush_text(std::FILE* out) { return std::fflush(out) == 0 && std::ferror(out) == 0; }

}  // namespace dsplift::platform
