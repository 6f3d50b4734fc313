#pragma once

// The room of dropped files, given back before a run goes on without them.

#include "platform/files.hpp"

namespace dsplift::platform {

// Returns once the room of the files dropped in `folder` (an output folder's
// handle) is free again for the files made there next. A filesystem may free
// a deleted file's blocks in the background, after the last close has
// returned (XFS does), so that a stream written again in order would meet a
// disk fuller than a run in order meets. Costly (it writes back what the
// filesystem holds unwritten, another program's too): only after a full
// disk or quota.
// Nothing is reported; where the room cannot be settled, the run goes on as
// it would have.
void settle_freed_room(const File& folder);

}  // namespace dsplift::platform
