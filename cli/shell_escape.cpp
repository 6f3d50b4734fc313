#include "cli/shell_escape.hpp"

#include <cstddef>
#include <initializer_list>

namespace dsplift {
namespace {

// The length of the character `text` starts with where it is one a terminal
// prints, else 0: a byte that starts no well-formed UTF-8 sequence (Unicode's
// table 3-7, so no overlong forms, no surrogates, nothing past U+10FFFF), or
// a control character.
std::size_t printable_length(std::string_view text) {
  const auto byte = [text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const auto continues = [&](std::size_t at, unsigned low = 0x80, unsigned high = 0xBF) {
    return at < text.size() && byte(at) >= low && byte(at) <= high;
  };
  const unsigned first = byte(0);
  if (first < 0x20 || first == 0x7F) return 0;
  if (first < 0x80) return 1;
  // C1 controls, U+0080..U+009F: some terminals take U+009B for ESC [.
  if (first == 0xC2) return continues(1, 0xA0) ? 2 : 0;
  if (first >= 0xC3 && first <= 0xDF) return continues(1) ? 2 : 0;
  if (first >= 0xE0 && first <= 0xEF) {
    const unsigned low = first == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = first == 0xED ? 0x9F : 0xBF;
    return continues(1, low, high) && continues(2) ? 3 : 0;
  }
  if (first >= 0xF0 && first <= 0xF4) {
    const unsigned low = first == 0xF0 ? 0x90 : 0x80;
    const unsigned high = first == 0xF4 ? 0x8F : 0xBF;
    return continues(1, low, high) && continues(2) && continues(3) ? 4 : 0;
  }
  return 0;
}

bool is_printable(std::string_view name) {
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = printable_length(name.substr(at));
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// The byte as $'...' holds it: a C escape where the shell has one, else
// three octal digits.
std::string escape(unsigned char byte) {
  switch (byte) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      break;
  }
  std::string octal = "\\";
  for (const int shift : {6, 3, 0}) octal += static_cast<char>('0' + ((byte >> shift) & 7));
  return octal;
}

}  // namespace

std::string shell_escaped(std::string_view name) {
  if (!name.empty() && is_printable(name)) return std::string{name};
  // Quoted throughout: a quote closes a run of escapes, or the quoted text,
  // and the next character that prints opens the quotes again.
  std::string quoted = "'";
  bool escaping = false;
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = printable_length(name.substr(at));
    if (length == 0) {
      if (!escaping) quoted += "'$'";
      escaping = true;
      quoted += escape(static_cast<unsigned char>(name[at]));
      ++at;
      continue;
    }
    if (name[at] == '\'') {
      quoted += "'\\''";
    } else {
      if (escaping) quoted += "''";
      quoted.append(name.substr(at, length));
    }
    escaping = false;
    at += length;
  }
  return quoted + "'";
}

}  // namespace dsplift
