#include <string>
#include <system_error>

#include "platform/errors.hpp"

namespace dsplift::platform {
namespace {

// The reason follows the rule that refused the name, never the name alone:
// \\?\C:\missing\nul.sfx is opened as a file, and is not found.
class Refusals final : public std::error_category {
 public:
  const char* name() const noexcept override { return "dsplift refusal"; }

  std::string message(int code) const override {
    switch (static_cast<NameRefusal>(code)) {
      case NameRefusal::device_name:
        return "a name the system keeps for a device";
      case NameRefusal::device:
        return "a device, not a file on a drive, a share or a volume";
      case NameRefusal::device_namespace:
        return "a path in the system's own namespace (\\Device\\...), not a file on a drive, a share or a volume";
      case NameRefusal::raw_disk:
        return "a volume or a disk itself, not a file on it";
      case NameRefusal::pipe:
        return "a named pipe or a mailslot, not a file on a disk";
      case NameRefusal::stream:
        return "a name with a colon, which would name a stream of another file";
      case NameRefusal::folder:
        // As Linux words EISDIR, so that one case reads alike on both.
        return "Is a directory";
      case NameRefusal::archive_link:
        return "a link to the archive itself, which the system cannot replace while the archive is open";
    }
    return "refused (" + std::to_string(code) + ")";
  }
};

}  // namespace

const std::error_category& refusals() {
  static const Refusals category;
  return category;
}

}  // namespace dsplift::platform
