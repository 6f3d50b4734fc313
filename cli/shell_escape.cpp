#include "cli/shell_escape.hpp"

#include <cstddef>
#include <initializer_list>

namespace dsplift {
namespace {

unsigned byte_at(std::string_view text, std::size_t at) { return static_cast<unsigned char>(text[at]); }

// What a first byte starts in well-formed UTF-8 (Unicode's table 3-7, so no
// overlong forms, no surrogates, nothing past U+10FFFF): the length of the
// sequence, 0 for none, and the range of its second byte; any later byte is
// 80..BF.
struct Lead {
  std::size_t length;
  unsigned low;
  unsigned high;
};

Lead lead_of(unsigned first) {
  if (first < 0x80) return {1, 0, 0};
  if (first >= 0xC2 && first <= 0xDF) return {2, 0x80, 0xBF};
  if (first == 0xE0) return {3, 0xA0, 0xBF};
  if (first == 0xED) return {3, 0x80, 0x9F};
  if (first >= 0xE1 && first <= 0xEF) return {3, 0x80, 0xBF};
  if (first == 0xF0) return {4, 0x90, 0xBF};
  if (first >= 0xF1 && first <= 0xF3) return {4, 0x80, 0xBF};
  if (first == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// The length of the well-formed sequence `text` starts with, else 0.
std::size_t sequence_length(std::string_view text) {
  const Lead lead = lead_of(byte_at(text, 0));
  if (lead.length == 0 || text.size() < lead.length) return 0;
  for (std::size_t at = 1; at < lead.length; ++at) {
    const unsigned low = at == 1 ? lead.low : 0x80;
    const unsigned high = at == 1 ? lead.high : 0xBF;
    if (byte_at(text, at) < low || byte_at(text, at) > high) return 0;
  }
  return lead.length;
}

// Whether the character is a control: C0, DEL, or C1 (U+0080..U+009F,
// C2 80..C2 9F), since some terminals take U+009B for ESC [; or one that
// ends a line, U+2028 or U+2029 (E2 80 A8, E2 80 A9).
bool is_control(std::string_view character) {
  const unsigned first = byte_at(character, 0);
  if (first < 0x20 || first == 0x7F) return true;
  if (first == 0xC2) return byte_at(character, 1) < 0xA0;
  return character == "\xE2\x80\xA8" || character == "\xE2\x80\xA9";
}

// The length of the character `text` starts with where it is one a terminal
// prints, else 0.
std::size_t printable_length(std::string_view text) {
  const std::size_t length = sequence_length(text);
  return length == 0 || is_control(text.substr(0, length)) ? 0 : length;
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
