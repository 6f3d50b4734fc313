#include "platform/outputs.hpp"

namespace dsplift::platform {

// A file marked for deletion gives its clusters back as its last handle
// closes, before the close returns: there is nothing to wait for.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static): a member on every system
void OutputFolder::settle_freed_space() const {}

}  // namespace dsplift::platform
