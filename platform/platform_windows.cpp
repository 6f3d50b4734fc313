// Keeps windows.h from defining min and max as macros.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/long_path.hpp"
#include "platform/platform.hpp"

namespace dsplift::platform {
namespace {

HANDLE handle_of(const File& file) { return reinterpret_cast<HANDLE>(file.native()); }

// INVALID_HANDLE_VALUE, which CreateFileW returns on failure, is File::INVALID.
File adopt(HANDLE handle) { return File{reinterpret_cast<File::Native>(handle)}; }

// Names are UTF-8 above this layer and UTF-16 in every call that takes one
// here; only the wide calls reach a file whatever the characters of its name.
std::wstring to_wide(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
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

std::optional<std::wstring> full_path_name(const std::wstring& path) {
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  // Another thread may change the current folder between the two calls; the
  // answer is then longer than the room made for it, and asked for again.
  for (int attempt = 0; attempt < 3 && size != 0; ++attempt) {
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0) break;
    if (length < size) {
      full.resize(length);
      return full;
    }
    size = length;
  }
  return std::nullopt;
}

// A name as the system is given it: UTF-16, and in the extended-length form
// when it is too long for the ordinary one. Messages keep the name as given.
std::wstring system_path(const std::string& name) { return long_path_form(to_wide(name), full_path_name); }

// Windows reserves these names for devices in every folder, in any case,
// whatever follows the first dot and with spaces before it: "nul.x000.dsp"
// is the NUL device. Such a name is refused even where a prefix would let the
// system make a file of it, since no program could then open it by its name.
bool names_a_device(std::string_view name) {
  const auto separator = name.find_last_of("\\/:");
  std::string_view last = separator == std::string_view::npos ? name : name.substr(separator + 1);
  last = last.substr(0, last.find('.'));
  while (!last.empty() && last.back() == ' ') last.remove_suffix(1);
  std::string upper{last};
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  static constexpr std::array<std::string_view, 6> NAMES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(NAMES.begin(), NAMES.end(), upper) != NAMES.end()) return true;
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view number = std::string_view{upper}.substr(3);
  // COM1 to COM9 and LPT1 to LPT9, and the superscript digits ¹ ² ³ in UTF-8.
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// The checks that creating the file over the name once made, made without
// changing it: a folder cannot become a file; a read-only file, or one the
// user may not write, is not the user's to replace; and a file that another
// program holds open without letting it be deleted cannot be replaced.
bool may_become_output(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return false;
  // Opened for deleting and writing, sharing everything: the system refuses
  // it exactly when a holder of the file forbids either. A link is checked as
  // the link, since the link is what gets replaced.
  const File probe = adopt(::CreateFileW(path.c_str(), DELETE | FILE_WRITE_DATA,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return static_cast<bool>(probe);
}

// A name beside `name` that no run of ours and no user file is likely to
// hold, and that says what it is should it ever be left.
std::string temporary_name_for(const std::string& name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char HEX[] = "0123456789abcdef";
  std::string temporary = name + ".dsplift-partial-";
  std::uint64_t bits = random();
  for (int i = 0; i < 12; ++i, bits >>= 4) temporary += HEX[bits & 0xF];
  return temporary;
}

// While a file is marked, the system deletes it when its last handle closes,
// however the process ends: TerminateProcess and Task Manager included.
bool mark_delete_on_close(HANDLE file, bool marked) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(marked ? TRUE : FALSE)};
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Gives the open file `target` as its name, replacing what is there in one
// step, and says why it could not: ERROR_SUCCESS when it could.
// FILE_RENAME_INFO ends in the name, which the system reads up to its
// terminator.
DWORD rename_to(HANDLE file, const std::wstring& target) {
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  if (name_bytes > std::numeric_limits<DWORD>::max() / 2) return ERROR_FILENAME_EXCED_RANGE;
  const std::size_t size =
      std::max(sizeof(FILE_RENAME_INFO), offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t));
  // Whole 64-bit words, so that the record is aligned as its handle field needs.
  std::vector<std::uint64_t> storage((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(reinterpret_cast<std::byte*>(storage.data()) + offsetof(FILE_RENAME_INFO, FileName), target.data(),
              name_bytes);
  if (::SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(size)) != 0) return ERROR_SUCCESS;
  return ::GetLastError();
}

// The steps during which an output's file exists without the mark, or has
// just lost it: creating and marking it, and unmarking, renaming and closing
// it. Threads take them side by side; a console event that ends the run
// waits until every such step is done, and then holds the lock alone until
// the process is gone, so that Ctrl+C or a closed console never leaves a
// file under a temporary name.
SRWLOCK unmarked_steps = SRWLOCK_INIT;

class UnmarkedSteps {
 public:
  UnmarkedSteps() { ::AcquireSRWLockShared(&unmarked_steps); }
  ~UnmarkedSteps() { ::ReleaseSRWLockShared(&unmarked_steps); }
  UnmarkedSteps(const UnmarkedSteps&) = delete;
  UnmarkedSteps& operator=(const UnmarkedSteps&) = delete;
  UnmarkedSteps(UnmarkedSteps&&) = delete;
  UnmarkedSteps& operator=(UnmarkedSteps&&) = delete;
};

// Runs on a thread of its own, which the system starts for the event.
BOOL WINAPI end_on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  ::AcquireSRWLockExclusive(&unmarked_steps);
  // Ending the process closes its handles, and every unpublished file, being
  // marked, goes with them. The status is the one Ctrl+C gives by default.
  static_cast<void>(::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT));
  return TRUE;
}

HANDLE console_of(std::FILE* out) {
  const int fd = ::_fileno(out);
  if (fd < 0) return nullptr;
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || ::GetConsoleMode(handle, &mode) == 0) return nullptr;
  return handle;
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

File::~File() {
  if (native_ != INVALID) static_cast<void>(::CloseHandle(reinterpret_cast<HANDLE>(native_)));
}

bool close_file(File& file) { return ::CloseHandle(reinterpret_cast<HANDLE>(file.release())) != 0; }

std::vector<std::string> program_arguments(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(to_utf8(argv[i]));
  return arguments;
}

// A redirected input or output means a script or another program is driving
// the run: waiting for a key there could hang it for good.
ConsoleSession::ConsoleSession()
    : wait_for_key_(console_is_own() && is_console(STD_INPUT_HANDLE) && is_console(STD_OUTPUT_HANDLE)) {}

ConsoleSession::~ConsoleSession() {
  // Everything the run printed reaches the console before the prompt.
  static_cast<void>(std::fflush(stdout));
  if (wait_for_key_) wait_for_key();
}

// Ctrl+C, Ctrl+Break and closing the console. A run started with Ctrl+C
// turned off (a new process group, or a parent that ignores it) is not told
// of Ctrl+C at all, so it goes on as it was asked to.
void end_runs_cleanly() { static_cast<void>(::SetConsoleCtrlHandler(end_on_console_event, TRUE)); }

File open_for_reading(const std::string& path) {
  // Everything is shared, deleting included, so that the run's own handle
  // never adds to what keeps a name linked to the archive from being replaced.
  File file = adopt(::CreateFileW(system_path(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file || ::GetFileType(handle_of(file)) != FILE_TYPE_DISK) return file;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle_of(file), &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {};
  }
  return file;
}

ReadStatus read_at(const File& file, std::uint64_t position, std::span<std::byte> buffer) {
  // Each read names its own position, so no read depends on where the
  // handle's own position was left.
  constexpr std::size_t MOST_AT_ONCE = std::size_t{1} << 30;
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::uint64_t at = position + done;
    if (at < position || at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return ReadStatus::failed;
    }
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const auto chunk = static_cast<DWORD>(std::min(buffer.size() - done, MOST_AT_ONCE));
    DWORD got = 0;
    if (::ReadFile(handle_of(file), buffer.data() + done, chunk, &got, &where) == 0) {
      return ::GetLastError() == ERROR_HANDLE_EOF ? ReadStatus::ended_early : ReadStatus::failed;
    }
    if (got == 0) return ReadStatus::ended_early;
    done += got;
  }
  return ReadStatus::complete;
}

// The file is made under a temporary name beside the output and marked for
// deletion at once; only publish() takes the mark off.
PendingOutput create_output(const std::string& name) {
  if (names_a_device(name) || !may_become_output(system_path(name))) return {};
  PendingOutput output;
  output.name = name;
  const UnmarkedSteps steps;
  for (int attempt = 0; attempt < 100; ++attempt) {
    output.temporary_name = temporary_name_for(name);
    const std::wstring temporary = system_path(output.temporary_name);
    output.file = adopt(::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!output.file) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      break;
    }
    if (mark_delete_on_close(handle_of(output.file), true)) return output;
    // A file the system would not delete on its own is removed by name.
    output.file = File{};
    static_cast<void>(::DeleteFileW(temporary.c_str()));
    break;
  }
  output.temporary_name.clear();
  return {};
}

bool write_all(PendingOutput& output, std::span<const std::byte> bytes) {
  constexpr std::size_t MOST_AT_ONCE = std::size_t{1} << 30;
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min(bytes.size(), MOST_AT_ONCE));
    DWORD put = 0;
    // A write that takes nothing would take nothing again.
    if (::WriteFile(handle_of(output.file), bytes.data(), chunk, &put, nullptr) == 0 || put == 0) return false;
    bytes = bytes.subspan(put);
  }
  return true;
}

PublishStatus publish(PendingOutput& output) {
  const std::wstring target = system_path(output.name);
  const HANDLE file = handle_of(output.file);
  const UnmarkedSteps steps;
  // The mark comes off before the rename, never after: a run killed between
  // the two then leaves the complete file under its temporary name, where the
  // other order would take the name's earlier file away with the new one.
  if (!mark_delete_on_close(file, false)) {
    discard(output);
    return PublishStatus::failed;
  }
  if (const DWORD error = rename_to(file, target); error != ERROR_SUCCESS) {
    const bool marked = mark_delete_on_close(file, true);
    const std::wstring temporary = system_path(output.temporary_name);
    output.file = File{};
    if (!marked) static_cast<void>(::DeleteFileW(temporary.c_str()));
    output.temporary_name.clear();
    // The name's file is held open, read-only, or has become a folder since
    // create_output looked: it stays as it is.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) return PublishStatus::refused;
    return PublishStatus::failed;
  }
  output.temporary_name.clear();
  if (close_file(output.file)) return PublishStatus::published;
  static_cast<void>(::DeleteFileW(target.c_str()));
  return PublishStatus::failed;
}

// Closing the marked file deletes it; a file that lost its mark is only ever
// held inside publish(), which removes it itself.
void discard(PendingOutput& output) noexcept {
  output.file = File{};
  output.temporary_name.clear();
}

bool write_text(std::FILE* out, std::string_view text) {
  const HANDLE console = console_of(out);
  if (console == nullptr) return std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // Whatever the stream holds goes first, so that the text keeps its order.
  return std::fflush(out) == 0 && write_to_console(console, text);
}

bool flush_text(std::FILE* out) { return std::fflush(out) == 0 && std::ferror(out) == 0; }

void report_listing_lost() {
  static constexpr std::string_view MESSAGE = "dsplift: error writing the listing to standard output\n";
  static_cast<void>(std::fwrite(MESSAGE.data(), 1, MESSAGE.size(), stderr));
}

}  // namespace dsplift::platform
