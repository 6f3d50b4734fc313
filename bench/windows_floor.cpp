// windows_floor PREFIX COUNT SIZE
// Writes PREFIX000.dsp, PREFIX001.dsp, ... one after another, each as an
// output must be made on Windows and nothing more: a temporary name created
// new, SIZE bytes written in one call, the delete-on-close mark set and
// cleared, the file renamed by its handle over its name, and closed. The
// floor one thread meets that names outputs only once complete (Windows
// only; create_files.cpp is the Linux one).

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/temporary_name.hpp"

namespace {

std::wstring wide(const std::string& text) {
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

bool mark(HANDLE file, bool marked) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(marked ? TRUE : FALSE)};
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool rename_over(HANDLE file, const std::wstring& target) {
  const std::size_t bytes = target.size() * sizeof(wchar_t);
  std::vector<std::uint64_t> storage((offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(wchar_t) + 7) / 8, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  info->ReplaceIfExists = TRUE;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, target.data(), bytes);
  return ::SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(storage.size() * 8)) != 0;
}

bool make_output(const std::wstring& temporary, const std::wstring& name, const std::vector<char>& bytes) {
  const HANDLE file =
      ::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool made = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) != 0 &&
                    put == bytes.size() && mark(file, true) && mark(file, false) && rename_over(file, name);
  return ::CloseHandle(file) != 0 && made;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PREFIX COUNT SIZE\n", argv[0]);
    return 2;
  }
  const std::string prefix = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  const std::vector<char> bytes(std::strtoul(argv[3], nullptr, 10), 'x');
  const auto slash = prefix.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? std::string{} : prefix.substr(0, slash + 1);
  for (long i = 0; i < count; ++i) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%03ld.dsp", i);
    char number[24];
    std::snprintf(number, sizeof number, "%012lx", i);
    const std::string temporary = std::string{dsplift::platform::TEMPORARY_NAME_PREFIX} + number;
    if (!make_output(wide(folder + temporary), wide(prefix + digits), bytes)) {
      std::fprintf(stderr, "could not make %s%s\n", prefix.c_str(), digits);
      return 1;
    }
  }
  return 0;
}
