#include "platform/console.hpp"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/windows/files.hpp"
#include "platform/windows/names.hpp"

namespace dsplift::platform {
namespace {

HANDLE console_of(std::FILE* out) {
  const int fd = ::_fileno(out);
  if (fd < 0) return nullptr;
  auto* const handle = handle_of(::_get_osfhandle(fd));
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
// change the code page, which a killed run could not put back. Empty once
// written, else WriteConsoleW's error (an empty code where it took nothing and said none).
std::optional<std::error_code> write_to_console(HANDLE console, std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::wstring wide = to_wide(text);
  if (wide.empty()) return std::error_code{};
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
    if (::WriteConsoleW(console, lines.data() + done, static_cast<DWORD>(chunk), &written, nullptr) == 0) {
      return system_error(static_cast<int>(::GetLastError()));
    }
    if (written == 0) return std::error_code{};
    done += written;
  }
  return std::nullopt;
}

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { static_cast<void>(::CloseHandle(handle)); }
};
using ConsoleHandle = std::unique_ptr<void, HandleCloser>;

ConsoleHandle open_console(const wchar_t* name) {
  auto* const handle = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return ConsoleHandle{handle};
}

bool is_console(DWORD standard_handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(standard_handle), &mode) != 0;
}

// A console that lists this process alone was opened for it (a file dropped
// in Explorer, but also a start with CREATE_NO_WINDOW, as Task Scheduler and
// many front ends start programs); from a command prompt the shell is listed
// too.
bool console_is_own() {
  std::array<DWORD, 2> processes{};
  return ::GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) == 1;
}

// Whether the console has a window that is shown: none was made for a start
// with CREATE_NO_WINDOW, a start with a hidden window (Start-Process
// -WindowStyle Hidden) has it hidden, and so has Wine in a terminal.
bool console_window_is_shown() {
  auto* const window = ::GetConsoleWindow();
  if (window == nullptr) return false;
  // USER32 is loaded only here, where a window exists, so that the program
  // imports nothing beyond KERNEL32 and the C runtime.
  const HMODULE user32 = ::LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (user32 == nullptr) return false;
  using IsWindowVisible = BOOL(WINAPI*)(HWND);
  const auto is_window_visible =
      reinterpret_cast<IsWindowVisible>(reinterpret_cast<void (*)()>(::GetProcAddress(user32, "IsWindowVisible")));
  return is_window_visible != nullptr && is_window_visible(window) != 0;
}

// Signalled when the key prompt is to end without a key.
HANDLE prompt_ended = nullptr;

// Called before the run's own handler, which ends the process as Ctrl+C
// does: every output is complete by the time the prompt waits, so an event
// now ends only the wait, and the process exits with the run's own status.
BOOL WINAPI end_the_prompt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  static_cast<void>(::SetEvent(prompt_ended));
  // The system ends the process once this returns from a closed window; until
  // then the run's own thread has seconds to exit with its status.
  if (event == CTRL_CLOSE_EVENT) ::Sleep(INFINITE);
  return TRUE;
}

// A key pressed alone with others (Ctrl of Ctrl+C, Shift, Alt) is no answer.
bool answers(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT || record.Event.KeyEvent.bKeyDown == 0) return false;
  switch (record.Event.KeyEvent.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return false;
    default:
      return true;
  }
}

void wait_for_key() {
  const ConsoleHandle input = open_console(L"CONIN$");
  const ConsoleHandle output = open_console(L"CONOUT$");
  if (!input || !output) return;
  prompt_ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Without its own handler the prompt would let Ctrl+C end a complete run
  // as an interrupted one. The handler stays until the process ends.
  if (prompt_ended == nullptr || ::SetConsoleCtrlHandler(end_the_prompt, TRUE) == 0) return;
  // Straight to the console, never to standard output: what the program
  // printed stays exactly what it printed.
  constexpr std::wstring_view PROMPT = L"\r\nPress any key to close this window.";
  DWORD written = 0;
  if (::WriteConsoleW(output.get(), PROMPT.data(), static_cast<DWORD>(PROMPT.size()), &written, nullptr) == 0) return;
  // Keys pressed while the run was still printing are not the answer.
  static_cast<void>(::FlushConsoleInputBuffer(input.get()));
  const std::array<HANDLE, 2> wakers{prompt_ended, input.get()};
  for (;;) {
    const DWORD woken = ::WaitForMultipleObjects(static_cast<DWORD>(wakers.size()), wakers.data(), FALSE, INFINITE);
    if (woken != WAIT_OBJECT_0 + 1) return;
    // Only what is there is read, so that a read never waits past an event.
    DWORD waiting = 0;
    if (::GetNumberOfConsoleInputEvents(input.get(), &waiting) == 0) return;
    if (waiting == 0) continue;
    INPUT_RECORD record{};
    DWORD read = 0;
    if (::ReadConsoleInputW(input.get(), &record, 1, &read) == 0 || read == 0) return;
    if (answers(record)) return;
  }
}

// The console was made for this run alone, and standard input and output
// are the console. A redirected input or output means a script or another
// program is driving the run.
bool console_is_the_runs_own() {
  return console_is_own() && is_console(STD_INPUT_HANDLE) && is_console(STD_OUTPUT_HANDLE);
}

// Room for a few hundred listing blocks between writes.
constexpr std::size_t LISTING_BUFFER_SIZE = std::size_t{64} << 10;

}  // namespace

// A person can see the console and answer it where the console is the run's
// own and its window is shown; anywhere else no one may be there, and
// waiting could hang the run for good.
ConsoleSession::ConsoleSession() : own_(console_is_the_runs_own()), wait_for_key_(own_ && console_window_is_shown()) {
  // Standard output sent to a device that is not a console (NUL) is left
  // unbuffered by the C runtime, so that every byte of the listing would be
  // a system call of its own; a file or a pipe is buffered already. The
  // console itself gets its text by WriteConsoleW, not through the buffer.
  if (console_of(stdout) == nullptr) static_cast<void>(std::setvbuf(stdout, nullptr, _IOFBF, LISTING_BUFFER_SIZE));
}

ConsoleSession::~ConsoleSession() {
  // Everything the run printed reaches the console before the prompt.
  static_cast<void>(std::fflush(stdout));
  if (wait_for_key_) wait_for_key();
}

// GetFullPathNameW resolves a drive's own current folder ("Z:") and a
// folder from the current drive's root ("/rips/") as opening the folder does.
std::optional<std::string> full_folder_path(const std::string& folder) {
  const std::wstring path = folder.empty() ? std::wstring{L"."} : to_wide(folder);
  if (path.empty()) return std::nullopt;
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full;
  // The current folder may change between the two calls; the answer is then
  // longer than the space made for it, and asked for again.
  for (int attempt = 0; attempt < 3 && size != 0; ++attempt) {
    full.assign(size, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0) return std::nullopt;
    if (length < size) break;
    size = length;
    full.clear();
  }
  if (full.empty()) return std::nullopt;
  full.resize(std::wcslen(full.c_str()));
  // "C:\rips\" is shown as "C:\rips"; a root ("C:\") keeps its separator.
  if (full.size() > 1 && is_separator(full.back()) && full[full.size() - 2] != L':' &&
      !is_separator(full[full.size() - 2])) {
    full.pop_back();
  }
  return to_utf8(full.c_str());
}

std::optional<std::error_code> write_text(std::FILE* out, std::string_view text) {
  std::string storage;
  const std::string_view shown_text = shown(text, storage);
  auto* const console = console_of(out);
  if (console == nullptr) {
    _doserrno = 0;
    if (std::fwrite(shown_text.data(), 1, shown_text.size(), out) == shown_text.size()) return std::nullopt;
    return system_error(static_cast<int>(_doserrno));
  }
  // Whatever the stream holds goes first, so that the text keeps its order.
  _doserrno = 0;
  if (std::fflush(out) != 0) return system_error(static_cast<int>(_doserrno));
  return write_to_console(console, shown_text);
}

// The C runtime keeps the Win32 error of the WriteFile under a failed flush
// in _doserrno (errno holds its own translation); cleared first, so that an
// error it did not meet now reads as none.
std::optional<std::error_code> flush_text(std::FILE* out) {
  _doserrno = 0;
  if (std::fflush(out) != 0) return system_error(static_cast<int>(_doserrno));
  if (std::ferror(out) != 0) return std::error_code{};
  return std::nullopt;
}

// Windows raises no signal for a pipe without a reader: the write fails.
void write_error_text(std::FILE* err, std::string_view text) { static_cast<void>(write_text(err, text)); }

void write_error(std::string_view text) { static_cast<void>(std::fwrite(text.data(), 1, text.size(), stderr)); }

}  // namespace dsplift::platform
