#include "platform/console.hpp"

namespace dsplift::platform {

// A terminal needs no setting up: it shows the bytes as they are printed, and
// the shell that started the program keeps its window open.
ConsoleSession::ConsoleSession() = default;
ConsoleSession::~ConsoleSession() = default;

bool write_text(std::FILE* out, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

}  // namespace dsplift::platform
