// Keeps windows.h from defining min and max as macros.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/console.hpp"
#include "platform/names_windows.hpp"

namespace dsplift::platform {
namespace {

HANDLE console_of(std::FILE* out) {
  const int fd = ::_fileno(out);
  if (fd < 0) return nullptr;
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || ::GetConsoleMode(handle, &mode) == 0) return nullptr;
  return handle;
}

// Names are carried exactly, a lone surrogate included (in WTF-8, as the
// three bytes ED A0..BF 80..BF, which UTF-8 never holds); no reader of the
// listing takes that for a character, so the listing shows U+FFFD in its place.
bool holds_lone_surrogate(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]) == 0xED && at + 2 < text.size() &&
         static_cast<unsigned char>(text[at + 1]) >= 0xA0 && static_cast<unsigned char>(text[at + 1]) <= 0xBF;
}

std::string_view shown(std::string_view text, std::string& storage) {
  std::size_t at = 0;
  while (at < text.size() && !holds_lone_surrogate(text, at)) ++at;
  if (at == text.size()) return text;
  storage.assign(text.substr(0, at));
  while (at < text.size()) {
    if (holds_lone_surrogate(text, at)) {
      storage += "\xEF\xBF\xBD";
      at += 3;
    } else {
      storage += text[at++];
    }
  }
  return storage;
}

// A console shows characters whatever its code page, so the run never has to
// change the code page, which a killed run could not put back.
bool write_to_console(HANDLE console, std::string_view text) {
  if (text.empty()) return true;
  const std::wstring wide = to_wide(text);
  if (wide.empty()) return false;
  // Lines end in CR LF, as the text-mode stream ended them on the console.
  std::wstring lines;
  lines.reserve(wide.size() + wide.size() / 16);
  for (const wchar_t c : wide) {
    if (c == L'\n') lines += L'\r';
    lines += c;
  }
  // Some consoles take only so much at once; a pair of surrogates is never split.
  constexpr std::size_t MOST_AT_ONCE = 8192;
  std::size_t done = 0;
  while (done < lines.size()) {
    std::size_t chunk = std::min(lines.size() - done, MOST_AT_ONCE);
    const wchar_t last = lines[done + chunk - 1];
    if (done + chunk < lines.size() && last >= 0xD800 && last <= 0xDBFF) --chunk;
    DWORD written = 0;
    if (::WriteConsoleW(console, lines.data() + done, static_cast<DWORD>(chunk), &written, nullptr) == 0 ||
        written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { static_cast<void>(::CloseHandle(handle)); }
};
using ConsoleHandle = std::unique_ptr<void, HandleCloser>;

ConsoleHandle open_console(const wchar_t* name) {
  const HANDLE handle = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return ConsoleHandle{handle};
}

bool is_console(DWORD standard_handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(standard_handle), &mode) != 0;
}

// A console that lists this process alone was opened for it: the program was
// started from Explorer, and its window closes the moment it ends. From a
// command prompt the shell is listed too.
bool console_is_own() {
  std::array<DWORD, 2> processes{};
  return ::GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) == 1;
}

void wait_for_key() {
  const ConsoleHandle input = open_console(L"CONIN$");
  const ConsoleHandle output = open_console(L"CONOUT$");
  if (!input || !output) return;
  // Straight to the console, never to standard output: what the program
  // printed stays exactly what it printed.
  constexpr std::wstring_view PROMPT = L"\r\nPress any key to close this window.";
  DWORD written = 0;
  if (::WriteConsoleW(output.get(), PROMPT.data(), static_cast<DWORD>(PROMPT.size()), &written, nullptr) == 0) return;
  // Keys pressed while the run was still printing are not the answer.
  static_cast<void>(::FlushConsoleInputBuffer(input.get()));
  for (;;) {
    INPUT_RECORD record{};
    DWORD read = 0;
    if (::ReadConsoleInputW(input.get(), &record, 1, &read) == 0 || read == 0) return;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
  }
}

}  // namespace

// A redirected input or output means a script or another program is driving
// the run: waiting for a key there could hang it for good.
ConsoleSession::ConsoleSession()
    : wait_for_key_(console_is_own() && is_console(STD_INPUT_HANDLE) && is_console(STD_OUTPUT_HANDLE)) {}

ConsoleSession::~ConsoleSession() {
  // Everything the run printed reaches the console before the prompt.
  static_cast<void>(std::fflush(stdout));
  if (wait_for_key_) wait_for_key();
}

bool write_text(std::FILE* out, std::string_view text) {
  std::string storage;
  const std::string_view shown_text = shown(text, storage);
  const HANDLE console = console_of(out);
  if (console == nullptr) return std::fwrite(shown_text.data(), 1, shown_text.size(), out) == shown_text.size();
  // Whatever the stream holds goes first, so that the text keeps its order.
  return std::fflush(out) == 0 && write_to_console(console, shown_text);
}

}  // namespace dsplift::platform
