// Keeps windows.h from defining min and max as macros.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace dsplift::platform {
namespace {

// Names are UTF-8 above this layer and UTF-16 in every call that takes one
// here; only the wide calls reach a file whatever the characters of its name.
std::wstring to_wide(const std::string& text) {
  if (text.empty()) return {};
  const auto length = static_cast<int>(text.size());
  const int wide_length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (wide_length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), wide_length) != wide_length) return {};
  return wide;
}

std::string to_utf8(const wchar_t* wide) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  if (::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr) != length) return {};
  text.pop_back();  // the terminator the call counts and writes
  return text;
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

// The code page to put back if the run is ended by Ctrl+C or by closing the
// window, neither of which leaves the program's destructors a chance to run.
std::atomic<UINT> code_page_to_restore{0};

BOOL WINAPI restore_code_page_on_interrupt(DWORD /*event*/) {
  const UINT code_page = code_page_to_restore.exchange(0);
  if (code_page != 0) static_cast<void>(::SetConsoleOutputCP(code_page));
  return FALSE;  // let the default handling end the process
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

std::vector<std::string> program_arguments(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(to_utf8(argv[i]));
  return arguments;
}

ConsoleSession::ConsoleSession() {
  if (is_console(STD_OUTPUT_HANDLE)) {
    const UINT current = ::GetConsoleOutputCP();
    if (current != CP_UTF8) {
      code_page_to_restore = current;
      static_cast<void>(::SetConsoleCtrlHandler(restore_code_page_on_interrupt, TRUE));
      if (::SetConsoleOutputCP(CP_UTF8) != 0) restore_code_page_ = current;
    }
  }
  // A redirected input or output means a script or another program is
  // driving the run: waiting for a key there could hang it for good.
  wait_for_key_ = console_is_own() && is_console(STD_INPUT_HANDLE) && is_console(STD_OUTPUT_HANDLE);
}

ConsoleSession::~ConsoleSession() {
  // Everything the run printed reaches the console before the prompt.
  static_cast<void>(std::fflush(stdout));
  if (restore_code_page_ != 0) {
    code_page_to_restore = 0;
    static_cast<void>(::SetConsoleOutputCP(restore_code_page_));
  }
  if (wait_for_key_) wait_for_key();
}

FileHandle open_for_reading(const std::string& path) {
  FileHandle file{::_wfopen(to_wide(path).c_str(), L"rb")};
  if (!file) return nullptr;
  struct _stat64 info {};
  if (::_fstat64(::_fileno(file.get()), &info) != 0 || (info.st_mode & _S_IFMT) == _S_IFDIR) return nullptr;
  return file;
}

FileHandle create_for_writing(const std::string& path) {
  FileHandle file{::_wfopen(to_wide(path).c_str(), L"wb")};
  // Writes arrive in whole blocks already; a stdio buffer would only copy them.
  if (file && std::setvbuf(file.get(), nullptr, _IONBF, 0) != 0) return nullptr;
  return file;
}

ReadStatus read_at(std::FILE* file, std::uint64_t position, std::span<std::byte> buffer) {
  // fseek takes a long, which is 32 bits here: past 2 GiB it would land
  // somewhere else without a word. _fseeki64 takes the whole position.
  if (position > static_cast<std::uint64_t>(std::numeric_limits<__int64>::max())) return ReadStatus::failed;
  std::clearerr(file);
  if (::_fseeki64(file, static_cast<__int64>(position), SEEK_SET) != 0) return ReadStatus::failed;
  const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
  if (got == buffer.size()) return ReadStatus::complete;
  return std::ferror(file) != 0 ? ReadStatus::failed : ReadStatus::ended_early;
}

bool write_all(std::FILE* file, std::span<const std::byte> bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

bool remove_file(const std::string& path) { return ::_wremove(to_wide(path).c_str()) == 0; }

}  // namespace dsplift::platform
