#include "platform/room.hpp"

namespace dsplift::platform {

// A file marked for deletion gives its clusters back as its last handle
// closes, before the close returns: there is nothing to wait for.
void settle_freed_room(const File& /*folder*/) {}

}  // namespace dsplift::platform
