#include "tests/e2e/host_windows.hpp"

#include <gtest/gtest.h>
#include <winioctl.h>

#include <array>
#include <cstdint>
#include <thread>

#include "tests/e2e/host.hpp"

namespace dsplift::e2e {
namespace {

// One word of a command line as the C runtime splits it again: quoted when it
// holds a blank or a quote or is empty; inside the quotes, backslashes are
// doubled where they come before a quote, and a quote is escaped.
void append_word(std::wstring& line, const std::wstring& word) {
  if (!line.empty()) line += L' ';
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += word;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

constexpr int LAUNCH_ATTEMPTS = 5;

}  // namespace

std::wstring to_wide(const std::string& text) {
  std::wstring wide;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
      code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3Fu);
    }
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
  const Handle thread{started.hThread};
  return StartedProcess{Handle{started.hProcess}, started.dwProcessId};
}

StartedProcess::~StartedProcess() {
  if (!process || ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return;
  static_cast<void>(::TerminateProcess(process.get(), 1));
  static_cast<void>(::WaitForSingleObject(process.get(), INFINITE));
}

std::optional<DWORD> wait_for_exit(const StartedProcess& started, DWORD milliseconds) {
  DWORD exit_code = 0;
  if (::WaitForSingleObject(started.process.get(), milliseconds) != WAIT_OBJECT_0 ||
      ::GetExitCodeProcess(started.process.get(), &exit_code) == 0) {
    return std::nullopt;
  }
  return exit_code;
}

ProcessResult run_process_within(const std::vector<std::string>& command, const std::filesystem::path& directory,
                                 DWORD milliseconds) {
  ProcessResult result;
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  if (::CreatePipe(&read_raw, &write_raw, inheritable(), 0) == 0) return result;
  const Handle read_end{read_raw};
  Handle write_end{write_raw};
  // Only the child's end may be inherited, or the pipe never reports its end.
  if (::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0) == 0) return result;
  Handle no_input = adopt(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, inheritable(),
                                        OPEN_EXISTING, 0, nullptr));
  if (!no_input) return result;

  const auto started = start_process(
      command, directory,
      StandardHandles{.input = no_input.get(), .output = write_end.get(), .error = ::GetStdHandle(STD_ERROR_HANDLE)});
  write_end.reset();
  no_input.reset();
  if (!started) return result;

  // The pipe's end shows as a failed read once the child has closed its end;
  // a read of nothing is only a write of nothing, not the end. A child ended
  // for taking too long closes it too.
  std::thread reader([&read_end, &result] {
    std::array<char, 65536> chunk{};
    DWORD got = 0;
    while (::ReadFile(read_end.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) != 0) {
      result.out.append(chunk.data(), got);
    }
  });
  const std::optional<DWORD> exit_code = wait_for_exit(*started, milliseconds);
  if (!exit_code) {
    static_cast<void>(::TerminateProcess(started->process.get(), 1));
    static_cast<void>(wait_for_exit(*started));
  }
  reader.join();
  if (exit_code) result.status = static_cast<int>(*exit_code);
  return result;
}

ProcessResult run_process(const std::vector<std::string>& command, const std::filesystem::path& directory) {
  return run_process_within(command, directory, INFINITE);
}

bool text_output_ends_lines_in_crlf() { return true; }

// NUL swallows every write; nothing on Windows refuses them the way a full
// disk does.
std::optional<std::filesystem::path> full_device() { return std::nullopt; }

// Without this, NTFS fills every byte up to the furthest write with zeros,
// gigabytes of them.
bool make_sparse(const std::filesystem::path& path) {
  const Handle file = adopt(::CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD returned = 0;
  return ::DeviceIoControl(file.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr) != 0;
}

}  // namespace dsplift::e2e
