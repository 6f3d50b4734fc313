// What writing ahead needs from Windows. Windows has no unnamed file that a
// second name can be linked to without replacing one, so nothing is
// published ahead there and every run goes in order; the rest is here so
// that the interface is whole.

#include <windows.h>

#include <system_error>

#include "platform/platform.hpp"

namespace dsplift::platform {

bool can_publish_ahead(const std::string& /*directory*/) { return false; }

AheadStatus publish_ahead(PendingOutput& /*output*/) { return AheadStatus::name_taken; }

std::optional<std::uint64_t> file_size(const File& file) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(reinterpret_cast<HANDLE>(file.native()), &size) || size.QuadPart < 0) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

int usable_cores() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

std::optional<std::thread> start_worker(std::function<void()> work) {
  // Console events arrive on a thread of their own, never on a worker.
  try {
    return std::thread(std::move(work));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace dsplift::platform
