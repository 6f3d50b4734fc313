// What the listing channel does alike on every system.

#include "platform/console.hpp"

namespace dsplift::platform {

bool flush_text(std::FILE* out) { return std::fflush(out) == 0 && std::ferror(out) == 0; }

void write_error(std::string_view text) { static_cast<void>(std::fwrite(text.data(), 1, text.size(), stderr)); }

}  // namespace dsplift::platform
