#include "platform/windows/native_files.hpp"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace dsplift::platform::native {
namespace {

// The system's numbers for what these calls are told.
constexpr ULONG CASE_INSENSITIVE = 0x40;  // names compare as Windows compares them
constexpr ULONG CREATE = 2;
constexpr ULONG SYNCHRONOUS = 0x20;  // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG NOT_A_FOLDER = 0x40;
constexpr ULONG DELETE_ON_CLOSE = 0x1000;
constexpr ULONG OPEN_LINK_ITSELF = 0x00200000;  // FILE_OPEN_REPARSE_POINT
constexpr ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

constexpr ULONG NAMES_INFORMATION = 12;  // FileNamesInformation, for a listing
constexpr ULONG RENAME_INFORMATION = 10;
constexpr ULONG LINK_INFORMATION = 11;
constexpr ULONG RENAME_INFORMATION_EX = 65;
constexpr ULONG LINK_INFORMATION_EX = 72;
constexpr ULONG DISPOSITION_INFORMATION_EX = 64;
constexpr ULONG DISPOSITION_DELETE = 0x1;
constexpr ULONG DISPOSITION_ON_CLOSE = 0x8;
constexpr ULONG REPLACE_IF_EXISTS = 0x1;
constexpr ULONG POSIX_SEMANTICS = 0x2;

struct BasicInformation {
  LARGE_INTEGER creation;
  LARGE_INTEGER last_access;
  LARGE_INTEGER last_write;
  LARGE_INTEGER change;
  ULONG attributes;
};

using CreateFileCall = Status(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                      ULONG, ULONG, ULONG, PVOID, ULONG);
using OpenFileCall = Status(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG);
using QueryAttributesCall = Status(NTAPI*)(POBJECT_ATTRIBUTES, BasicInformation*);
using SetInformationCall = Status(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using QueryInformationCall = Status(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using StatusToErrorCall = ULONG(NTAPI*)(Status);
using QueryDirectoryCall = Status(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG, BOOLEAN,
                                          PUNICODE_STRING, BOOLEAN);

struct Calls {
  CreateFileCall create = nullptr;
  OpenFileCall open = nullptr;
  QueryAttributesCall query_attributes = nullptr;
  SetInformationCall set_information = nullptr;
  QueryInformationCall query_information = nullptr;
  QueryDirectoryCall query_directory = nullptr;
  StatusToErrorCall error_of_status = nullptr;
  bool wine = false;  // the server's own semantics, see marks_follow_names
};

template <typename Call>
Call find(HMODULE module, const char* name) {
  // The address is the call's own, whatever type GetProcAddress gives it.
  return reinterpret_cast<Call>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

const Calls& calls() {
  static const Calls found = [] {
    Calls c;
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return c;
    c.create = find<CreateFileCall>(ntdll, "NtCreateFile");
    c.open = find<OpenFileCall>(ntdll, "NtOpenFile");
    c.query_attributes = find<QueryAttributesCall>(ntdll, "NtQueryAttributesFile");
    c.set_information = find<SetInformationCall>(ntdll, "NtSetInformationFile");
    c.query_information = find<QueryInformationCall>(ntdll, "NtQueryInformationFile");
    c.query_directory = find<QueryDirectoryCall>(ntdll, "NtQueryDirectoryFile");
    c.error_of_status = find<StatusToErrorCall>(ntdll, "RtlNtStatusToDosError");
    c.wine = ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    return c;
  }();
  return found;
}

// Every call found at run time is made through here. Callers ask available()
// first, so a call the system lacks never gets this far; were one to, it
// fails as a call the system does not implement.
template <typename Call, typename... Arguments>
Status make_call(Call call, Arguments... arguments) {
  if (call == nullptr) return NOT_IMPLEMENTED;
  return call(arguments...);
}

// A name in a folder as the calls take it. False when it is too long for one.
bool make_attributes(HANDLE folder, const std::wstring& name, UNICODE_STRING& text, OBJECT_ATTRIBUTES& attributes) {
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  if (bytes > std::numeric_limits<USHORT>::max() - sizeof(wchar_t)) return false;
  text.Length = static_cast<USHORT>(bytes);
  text.MaximumLength = static_cast<USHORT>(bytes);
  text.Buffer = const_cast<wchar_t*>(name.data());
  attributes = OBJECT_ATTRIBUTES{};
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = folder;
  attributes.ObjectName = &text;
  attributes.Attributes = CASE_INSENSITIVE;
  return true;
}

// The record that renames or links: a word of flags (a lone BOOLEAN before
// the POSIX forms), the folder, the name's length in bytes, then the name.
Status set_name(HANDLE file, HANDLE folder, const std::wstring& name, ULONG information, ULONG flags) {
  struct Head {
    ULONG flags;
    HANDLE folder;
    ULONG name_bytes;
  };
  const std::size_t name_offset = offsetof(Head, name_bytes) + sizeof(ULONG);
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  if (bytes > std::numeric_limits<ULONG>::max() / 2) return INVALID_PARAMETER;
  // Whole 64-bit words, so that the record is aligned as its handle needs.
  std::vector<std::uint64_t> storage((name_offset + bytes + sizeof(wchar_t) + 7) / 8, 0);
  auto* record = reinterpret_cast<std::byte*>(storage.data());
  const Head head{flags, folder, static_cast<ULONG>(bytes)};
  std::memcpy(record, &head, sizeof head);
  std::memcpy(record + name_offset, name.data(), bytes);
  IO_STATUS_BLOCK io{};
  return make_call(calls().set_information, file, &io, record, static_cast<ULONG>(name_offset + bytes), information);
}

// Whether the system lacks the POSIX form of the call rather than refusing
// this name: older Windows do not know the information class, Wine 8 has
// neither form, and some filesystems take only the older call.
bool lacks_posix_form(Status status) {
  return status == NOT_IMPLEMENTED || status == INVALID_INFO_CLASS || status == INVALID_PARAMETER ||
         status == NOT_SUPPORTED || status == INVALID_DEVICE_REQUEST;
}

}  // namespace

bool available() {
  const Calls& c = calls();
  return c.create != nullptr && c.open != nullptr && c.query_attributes != nullptr && c.set_information != nullptr &&
         c.query_information != nullptr && c.error_of_status != nullptr;
}

std::error_code error_of(Status status) {
  if (status == FILE_IS_A_DIRECTORY) return NameRefusal::folder;
  const auto call = calls().error_of_status;
  const ULONG error = call != nullptr ? call(status) : ERROR_CALL_NOT_IMPLEMENTED;
  return system_error(static_cast<int>(error));
}

Status create_new(HANDLE folder, const std::wstring& name, bool delete_on_close, HANDLE& file) {
  UNICODE_STRING text{};
  OBJECT_ATTRIBUTES attributes{};
  if (!make_attributes(folder, name, text, attributes)) return INVALID_PARAMETER;
  IO_STATUS_BLOCK io{};
  const ULONG options = SYNCHRONOUS | NOT_A_FOLDER | (delete_on_close ? DELETE_ON_CLOSE : 0);
  file = INVALID_HANDLE_VALUE;
  HANDLE made = nullptr;
  // FILE_GENERIC_WRITE holds SYNCHRONIZE, which synchronous I/O needs.
  const Status status = make_call(calls().create, &made, FILE_GENERIC_WRITE | DELETE, &attributes, &io, nullptr,
                                  FILE_ATTRIBUTE_NORMAL, FILE_SHARE_DELETE, CREATE, options, nullptr, 0);
  if (status >= 0) file = made;
  return status;
}

Status open_existing(HANDLE folder, const std::wstring& name, ACCESS_MASK access, HANDLE& file) {
  UNICODE_STRING text{};
  OBJECT_ATTRIBUTES attributes{};
  if (!make_attributes(folder, name, text, attributes)) return INVALID_PARAMETER;
  IO_STATUS_BLOCK io{};
  file = INVALID_HANDLE_VALUE;
  HANDLE opened = nullptr;
  const Status status = make_call(calls().open, &opened, access | SYNCHRONIZE, &attributes, &io, SHARE_ALL,
                                  SYNCHRONOUS | OPEN_LINK_ITSELF);
  if (status >= 0) file = opened;
  return status;
}

Status attributes_of(HANDLE folder, const std::wstring& name, DWORD& attributes_found) {
  UNICODE_STRING text{};
  OBJECT_ATTRIBUTES attributes{};
  if (!make_attributes(folder, name, text, attributes)) return INVALID_PARAMETER;
  BasicInformation information{};
  const Status status = make_call(calls().query_attributes, &attributes, &information);
  attributes_found = information.attributes;
  return status;
}

Status add_link(HANDLE file, HANDLE folder, const std::wstring& name) {
  return set_name(file, folder, name, LINK_INFORMATION, FALSE);
}

Status long_name_in(HANDLE folder, const std::wstring& name, std::wstring& long_name) {
  // A handle of its own: a listing keeps the first pattern it was asked
  // with for as long as its handle lives.
  HANDLE listing = INVALID_HANDLE_VALUE;
  const Status opened = open_existing(folder, std::wstring{}, FILE_LIST_DIRECTORY, listing);
  if (opened < 0) return opened;
  const File closes_it = adopt(listing);
  UNICODE_STRING pattern{};
  OBJECT_ATTRIBUTES unused{};
  if (!make_attributes(nullptr, name, pattern, unused)) return INVALID_PARAMETER;
  // FILE_NAMES_INFORMATION: the next entry's offset, the entry's index, the
  // name's length in bytes, then the name.
  std::vector<std::uint32_t> storage(3 + 32768 / 2, 0);
  IO_STATUS_BLOCK io{};
  const auto bytes = static_cast<ULONG>(storage.size() * sizeof(std::uint32_t));
  const Status status = make_call(calls().query_directory, listing, nullptr, nullptr, nullptr, &io, storage.data(),
                                  bytes, NAMES_INFORMATION, TRUE, &pattern, TRUE);
  if (status < 0) return status;
  const std::size_t length = std::min<std::size_t>(storage[2], bytes - 3 * sizeof(std::uint32_t)) / sizeof(wchar_t);
  long_name.assign(length, L'\0');
  std::memcpy(long_name.data(), storage.data() + 3, length * sizeof(wchar_t));
  return status;
}

Status mark_on_close(HANDLE file, bool marked) {
  ULONG flags = DISPOSITION_ON_CLOSE | (marked ? DISPOSITION_DELETE : 0);
  IO_STATUS_BLOCK io{};
  return make_call(calls().set_information, file, &io, &flags, static_cast<ULONG>(sizeof flags),
                   DISPOSITION_INFORMATION_EX);
}

bool marks_follow_names() { return calls().wine; }

Status give_name(HANDLE file, HANDLE folder, const std::wstring& name, Naming naming) {
  // One flag a run: the first call that shows the POSIX form missing turns
  // it off, and only the run's own thread names outputs.
  static std::atomic<bool> posix_form_missing{false};
  const bool link = naming == Naming::link;
  if (!posix_form_missing.load(std::memory_order_relaxed)) {
    const Status status = set_name(file, folder, name, link ? LINK_INFORMATION_EX : RENAME_INFORMATION_EX,
                                   REPLACE_IF_EXISTS | POSIX_SEMANTICS);
    if (!lacks_posix_form(status)) return status;
    posix_form_missing.store(true, std::memory_order_relaxed);
  }
  return set_name(file, folder, name, link ? LINK_INFORMATION : RENAME_INFORMATION, TRUE);
}

}  // namespace dsplift::platform::native
