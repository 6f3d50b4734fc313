#include "tests/e2e/host_windows.hpp"

#include <gtest/gtest.h>
#include <winioctl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cwctype>
#include <system_error>
#include <thread>

#include "platform/temporary_name.hpp"
#include "tests/e2e/host.hpp"
#include "tests/e2e/workspace.hpp"

namespace dsplift::e2e {
namespace {

// One word of a command line as the C runtime splits it again: quoted when it
// holds a blank or a quote or is empty; inside the quotes, backslashes are
// doubled where they come before a quote, and a quote is escaped.
void append_word(std::wstring& line, const std::wstring& word) {
  // An empty word is still written as two quotes, so the line is empty only before the first word.
  if (!line.empty()) line += L' ';
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += word;
    return;
  }
  line += L'"';
  // Backslashes are counted and held back, since how many to write depends on the character that
  // follows them.
  std::size_t backslashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes three: two that read back as one, and one that escapes
    // the quote. Before other characters the count is written unchanged.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // Backslashes at the end of the word come before the closing quote, so they are doubled too;
  // otherwise the last one would escape that quote and the next word would run into this one.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// A launch that keeps failing with the internal error costs about half a second: five tries with
// 100 ms after each.
constexpr int LAUNCH_ATTEMPTS = 5;

}  // namespace

// Decodes by bit arithmetic without checking that the result is a character, which is what lets a
// lone surrogate through: the bytes ED A0 80 give 0xD, then 0x360, then 0xD800.
std::wstring to_wide(const std::string& text) {
  std::wstring wide;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
    // A sequence cut off by the end of the text is decoded from the bytes that are there.
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
      code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3Fu);
    }
    // Above 0xFFFF a character takes a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits
    // 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
    if (code >= 0x10000) {
      wide += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
      wide += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FFu));
    } else {
      wide += static_cast<wchar_t>(code);
    }
    at += length;
  }
  return wide;
}

SECURITY_ATTRIBUTES* inheritable() {
  // Static, so the pointer stays valid after the return. The null descriptor asks for default
  // security.
  static SECURITY_ATTRIBUTES attributes{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
  return &attributes;
}

std::optional<StartedProcess> start_process(const std::vector<std::string>& command,
                                            const std::filesystem::path& directory,
                                            const std::optional<StandardHandles>& handles, DWORD flags) {
  std::wstring line;
  for (const auto& word : command) append_word(line, to_wide(word));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (handles) {
    // Without this flag CreateProcessW ignores the three handles.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = handles->input;
    startup.hStdOutput = handles->output;
    startup.hStdError = handles->error;
  }
  PROCESS_INFORMATION started{};
  // Under Wine, a launch now and then fails with an internal error while many
  // processes start at once (seen right after a build); a few tries, a moment
  // apart, get past it. Any other failure, or one that lasts, fails the case.
  BOOL created = FALSE;
  DWORD create_error = 0;
  for (int attempt = 0; attempt < LAUNCH_ATTEMPTS; ++attempt) {
    std::wstring mutable_line = line;  // CreateProcessW may write into it
    // Inheritance is on for the whole call, so the child gets every inheritable handle open in
    // this process, not just the three named in startup. Handles it must not have need their
    // inherit flag cleared beforehand.
    created = ::CreateProcessW(nullptr, mutable_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                               directory.empty() ? nullptr : directory.c_str(), &startup, &started);
    create_error = ::GetLastError();
    if (created != 0 || create_error != ERROR_INTERNAL_ERROR) break;
    ::Sleep(100);
  }
  if (created == 0) {
    ADD_FAILURE() << "could not start " << command.front() << ": error " << create_error;
    return std::nullopt;
  }
  // Nothing uses the thread handle, so it is closed on return, while the process handle passes to
  // the caller.
  const Handle thread{started.hThread};
  return StartedProcess{Handle{started.hProcess}, started.dwProcessId};
}

StartedProcess::~StartedProcess() {
  // The handle is empty once the object has been moved from. A wait of zero only asks whether the
  // process has ended.
  if (!process || ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return;
  static_cast<void>(::TerminateProcess(process.get(), 1));
  // TerminateProcess returns before the process is gone; until then its open files could keep a
  // folder from being removed.
  static_cast<void>(::WaitForSingleObject(process.get(), INFINITE));
}

std::optional<DWORD> wait_for_exit(const StartedProcess& started, DWORD milliseconds) {
  DWORD exit_code = 0;
  // The wait has to succeed first, because GetExitCodeProcess also succeeds for a running process,
  // with a placeholder code. A timeout and a failed call both give nullopt.
  if (::WaitForSingleObject(started.process.get(), milliseconds) != WAIT_OBJECT_0 ||
      ::GetExitCodeProcess(started.process.get(), &exit_code) == 0) {
    return std::nullopt;
  }
  return exit_code;
}

ProcessResult run_process_within(const std::vector<std::string>& command, const std::filesystem::path& directory,
                                 DWORD milliseconds) {
  ProcessResult result;
  // Standard output and standard error each get a pipe of their own; only
  // the child's ends may be inherited, or a pipe never reports its end.
  Handle read_ends[2];
  Handle write_ends[2];
  for (int i = 0; i < 2; ++i) {
    HANDLE read_raw = nullptr;
    HANDLE write_raw = nullptr;
    // Each early return leaves the status at -1, and the handles made so far close themselves.
    if (::CreatePipe(&read_raw, &write_raw, inheritable(), 0) == 0) return result;
    read_ends[i] = Handle{read_raw};
    write_ends[i] = Handle{write_raw};
    if (::SetHandleInformation(read_ends[i].get(), HANDLE_FLAG_INHERIT, 0) == 0) return result;
  }
  // Reading from NUL reports the end at once, so a child that reads its input does not wait for
  // it.
  Handle no_input = adopt(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, inheritable(),
                                        OPEN_EXISTING, 0, nullptr));
  if (!no_input) return result;

  const auto started = start_process(
      command, directory,
      StandardHandles{.input = no_input.get(), .output = write_ends[0].get(), .error = write_ends[1].get()});
  // The child has its own copies now. These must be closed before reading starts, or the pipes
  // would stay open after the child ends and both joins would hang.
  write_ends[0].reset();
  write_ends[1].reset();
  no_input.reset();
  if (!started) return result;

  // A pipe's end shows as a failed read once the child has closed its end;
  // a read of nothing is only a write of nothing, not the end. A child ended
  // for taking too long closes it too.
  const auto read_into = [](const Handle& read_end, std::string& text) {
    std::array<char, 65536> chunk{};
    DWORD got = 0;
    while (::ReadFile(read_end.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) != 0) {
      text.append(chunk.data(), got);
    }
  };
  // Both pipes are drained at the same time: a child blocks when one pipe is full, so reading them
  // one after the other could leave child and reader waiting for each other. Each thread fills its
  // own string, so no lock is needed.
  std::thread out_reader([&] { read_into(read_ends[0], result.out); });
  std::thread err_reader([&] { read_into(read_ends[1], result.err); });
  const std::optional<DWORD> exit_code = wait_for_exit(*started, milliseconds);
  // The child is ended before the joins, since the readers return only when its ends of the pipes
  // close.
  if (!exit_code) {
    static_cast<void>(::TerminateProcess(started->process.get(), 1));
    static_cast<void>(wait_for_exit(*started));
  }
  out_reader.join();
  err_reader.join();
  // The code is converted to a signed int, so 0xC0000005 shows as -1073741819.
  if (exit_code) result.status = static_cast<int>(*exit_code);
  return result;
}

ProcessResult run_process(const std::vector<std::string>& command, const std::filesystem::path& directory) {
  return run_process_within(command, directory, INFINITE);
}

std::string utf8(const std::wstring& wide) {
  // WideCharToMultiByte treats a length of zero as an error, so empty text is answered here.
  if (wide.empty()) return {};
  // The first call has no buffer and only measures; the second writes into a string of exactly
  // that length.
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr, nullptr);
  return text;
}

std::vector<std::wstring> every_wide_name(const std::filesystem::path& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((folder / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(search, &found) != 0);
  ::FindClose(search);
  // The system's order depends on the file system; sorting by UTF-16 unit lets lists be compared
  // directly.
  std::sort(names.begin(), names.end());
  return names;
}

std::filesystem::path extended(const std::filesystem::path& path) {
  // The prefix turns off the system's own path clean-up, so the path must already be absolute and
  // use backslashes: C:/t/a becomes \\?\C:\t\a.
  return std::filesystem::path{L"\\\\?\\" + std::filesystem::absolute(path).make_preferred().wstring()};
}

void walk_tree(const std::wstring& folder, const TreeVisit& visit) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    // Neither the folder itself nor its parent lies below it, and a visitor such as remove_tree's
    // deletes what it is given.
    if (name == L"." || name == L"..") continue;
    const bool is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The recursion comes before the visit, so a folder is already empty when remove_tree's
    // visitor calls RemoveDirectoryW on it.
    if (is_folder) walk_tree(folder + L"\\" + name, visit);
    visit(folder + L"\\" + name, name, is_folder);
  } while (::FindNextFileW(search, &found) != 0);
  ::FindClose(search);
}

void remove_tree(const std::wstring& folder) {
  walk_tree(folder, [](const std::wstring& path, const std::wstring&, bool is_folder) {
    static_cast<void>(is_folder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str()));
  });
  // The walk does not visit the starting folder, so it goes last.
  static_cast<void>(::RemoveDirectoryW(folder.c_str()));
}

OtherDriveFolder::OtherDriveFolder(const std::filesystem::path& workspace) {
  const std::wstring here = std::filesystem::absolute(workspace).wstring();
  for (wchar_t letter = L'Z'; letter >= L'C' && folder_.empty(); --letter) {
    if (static_cast<wchar_t>(std::towupper(here[0])) == letter) continue;
    const std::wstring root = std::wstring{letter} + L":\\tmp";
    if (::GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    // create_directory reports whether it made the folder, so a name some
    // other run took first is never shared.
    for (int attempt = 0; attempt < 100 && folder_.empty(); ++attempt) {
      const std::filesystem::path candidate = root + L"\\" + to_wide(fixture::unique_name("dsplift-e2e-drive-"));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) {
        folder_ = candidate;
        drive_ = static_cast<char>(letter);
      }
    }
  }
}

OtherDriveFolder::~OtherDriveFolder() {
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

FolderOnDrive::FolderOnDrive(wchar_t letter) {
  const std::wstring root = std::wstring{letter} + L":\\";
  const DWORD attributes = ::GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return;
  for (int attempt = 0; attempt < 100 && folder_.empty(); ++attempt) {
    const std::filesystem::path candidate = root + to_wide(fixture::unique_name("dsplift-e2e-"));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) folder_ = candidate;
  }
}

FolderOnDrive::~FolderOnDrive() {
  // The extended form also reaches entries whose paths are longer than MAX_PATH.
  if (!folder_.empty()) remove_tree(extended(folder_).wstring());
}

namespace {

// A Windows path as Wine's Linux side names it; empty where the system is
// not Wine.
std::string unix_name(const std::filesystem::path& path) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  const auto call =
      reinterpret_cast<UnixName>(reinterpret_cast<void*>(::GetProcAddress(kernel32, "wine_get_unix_file_name")));
  // Only Wine exports this function, so a null pointer means real Windows.
  if (call == nullptr) return {};
  char* name = call(std::filesystem::absolute(path).c_str());
  if (name == nullptr) return {};
  std::string text{name};
  // The name was allocated on the process heap for the caller to free, so it is copied into text
  // first.
  static_cast<void>(::HeapFree(::GetProcessHeap(), 0, name));
  return text;
}

}  // namespace

namespace {

// The path below `root`, a link to the Linux system's root: the Linux name
// of the path's folder, since Wine gives a name it keeps for a device (AUX)
// the device's Linux name. None where `root` is not there.
std::optional<std::filesystem::path> below_linux_root(const std::wstring& root, const std::filesystem::path& path) {
  std::string name = unix_name(path.parent_path());
  if (name.empty() || ::GetFileAttributesW((root + L"\\").c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  std::replace(name.begin(), name.end(), '/', '\\');
  return std::filesystem::path{root + to_wide(name) + L"\\" + path.filename().wstring()};
}

}  // namespace

std::optional<std::filesystem::path> on_a_share(const std::filesystem::path& path) {
  return below_linux_root(L"\\\\dsplift-e2e\\root", path);
}

std::optional<std::filesystem::path> on_a_volume(const std::filesystem::path& path) {
  return below_linux_root(L"\\\\.\\HarddiskVolume64", path);
}

HeldOutsideWine::HeldOutsideWine(const std::filesystem::path& file) {
  using Spawn = LONG(CDECL*)(char* const* argv, int wait);
  const auto spawn = reinterpret_cast<Spawn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp")));
  marker_ = fixture::unique_temporary_path("dsplift-e2e-holder-");
  const std::string held = unix_name(file);
  const std::string marker = unix_name(marker_);
  if (spawn == nullptr || held.empty() || marker.empty() || !fixture::write_file(marker_, {})) return;
  std::string shell = "/bin/sh";
  std::string dash_c = "-c";
  // It says it holds the file by a second marker, and that it let go by
  // removing it.
  std::string script =
      R"(exec 3<"$0" && : >"$1.ready" && while [ -e "$1" ]; do sleep 0.02; done; exec 3<&-; rm -f "$1.ready")";
  std::string held_argument = held;
  std::string marker_argument = marker;
  char* const argv[] = {shell.data(),         dash_c.data(),          script.data(),
                        held_argument.data(), marker_argument.data(), nullptr};
  if (spawn(argv, 0) != 0) return;
  std::filesystem::path ready = marker_;
  ready += L".ready";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  holding_ = std::filesystem::exists(ready);
}

HeldOutsideWine::~HeldOutsideWine() {
  std::error_code ignored;
  // Removed even when nothing is known to be held: a shell that gets going late then finds no
  // marker and lets go.
  std::filesystem::remove(marker_, ignored);
  if (!holding_) return;
  std::filesystem::path ready = marker_;
  ready += L".ready";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The script removes this second marker after closing the file, so once it is gone the file is
  // no longer held.
  while (std::filesystem::exists(ready) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

namespace {

// Whether the tool is writing stream 1: stream 0's output has its name, and
// a temporary file is there and has bytes. NTFS may report a size only once
// the file is closed, so after a moment the file being there is enough.
bool writing_second_stream(const std::filesystem::path& folder, std::chrono::steady_clock::time_point& first_seen) {
  if (::GetFileAttributesW((folder / L"music000.dsp").c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      ::FindFirstFileW((folder / (to_wide(std::string{platform::TEMPORARY_NAME_PREFIX}) + L"*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  const auto now = std::chrono::steady_clock::now();
  if (first_seen == std::chrono::steady_clock::time_point{}) first_seen = now;
  return found.nFileSizeLow != 0 || found.nFileSizeHigh != 0 || now - first_seen > std::chrono::milliseconds(200);
}

}  // namespace

::testing::AssertionResult caught_writing(const StartedProcess& tool_process, const std::filesystem::path& folder) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::chrono::steady_clock::time_point first_seen{};
  while (!writing_second_stream(folder, first_seen)) {
    // A run that has ended can no longer be caught, so the case fails at once instead of using up
    // the minute.
    if (wait_for_exit(tool_process, 0) || std::chrono::steady_clock::now() > give_up) {
      return ::testing::AssertionFailure() << "the run was not caught writing stream 1";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return ::testing::AssertionSuccess();
}

SharedConsole::SharedConsole() {
  std::wstring shell(MAX_PATH, L'\0');
  const UINT length = ::GetSystemDirectoryW(shell.data(), static_cast<UINT>(shell.size()));
  // On success the length leaves out the final null; a buffer too small gives the size needed,
  // which is not below shell.size().
  if (length == 0 || length >= shell.size()) return;
  shell.resize(length);
  shell += L"\\cmd.exe";
  // The /k switch keeps the interpreter running, and with it the console. It gets no standard
  // handles, so it uses those of its new console.
  holder_ =
      start_process({utf8(shell), "/q", "/k"}, std::filesystem::temp_directory_path(), std::nullopt, CREATE_NO_WINDOW);
  if (!holder_) return;
  // A console the case was given is left for the shared one.
  static_cast<void>(::FreeConsole());
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Attaching fails until the holder has made its console, so it is retried. It also fails while
  // this process has a console, which is why the old one was freed first.
  while (::AttachConsole(holder_->id) == 0) {
    if (wait_for_exit(*holder_, 0) || std::chrono::steady_clock::now() > give_up) return;
    ::Sleep(10);
  }
  attached_ = true;
  // CONOUT$ and CONIN$ name the console attached at the moment of opening, so they are opened only
  // now. They are inheritable because handles() passes them to the tool.
  output_ = adopt(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                inheritable(), OPEN_EXISTING, 0, nullptr));
  input_ = adopt(::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               inheritable(), OPEN_EXISTING, 0, nullptr));
}

SharedConsole::~SharedConsole() {
  output_.reset();
  input_.reset();
  if (attached_) static_cast<void>(::FreeConsole());
  // The holder is told to end here; the destructor of holder_ then waits if it is still running.
  if (holder_) static_cast<void>(::TerminateProcess(holder_->process.get(), 0));
}

bool SharedConsole::ready() const { return output_ && input_ && ::GetConsoleOutputCP() != 0; }

std::wstring SharedConsole::screen() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(output_.get(), &info) == 0) return {};
  std::wstring text;
  // The cursor's own row is included, so a cursor on an empty row 2 gives three line ends.
  for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
    std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD got = 0;
    static_cast<void>(::ReadConsoleOutputCharacterW(output_.get(), line.data(), static_cast<DWORD>(line.size()),
                                                    COORD{0, row}, &got));
    line.resize(std::min<std::size_t>(got, line.size()));
    // On a blank row the search finds nothing and returns npos, which plus one wraps to 0, so the
    // whole row is erased.
    line.erase(line.find_last_not_of(L' ') + 1);
    text += line + L'\n';
  }
  return text;
}

bool text_output_ends_lines_in_crlf() { return true; }

// NUL swallows every write; nothing on Windows refuses them the way a full
// disk does.
std::optional<std::filesystem::path> full_device() { return std::nullopt; }

// Without this, NTFS fills every byte up to the furthest write with zeros,
// gigabytes of them.
bool make_sparse(const std::filesystem::path& path) {
  // The file must exist already, and with a share mode of 0 the open fails while another handle to
  // it is in use.
  const Handle file = adopt(::CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD returned = 0;
  return ::DeviceIoControl(file.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr) != 0;
}

// A folder in the way the tool words itself, as Linux words it; every other
// message follows the user's language and Wine's version.
std::string system_text(SystemError error) {
  return error == SystemError::is_a_directory ? "Is a directory" : std::string{};
}

}  // namespace dsplift::e2e
