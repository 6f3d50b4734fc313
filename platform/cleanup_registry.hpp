#pragma once

// Names that the run has put on disk but not yet handed over as outputs
// (temporary names, and outputs published ahead of their turn), kept where a
// signal handler can reach them. Registering happens before the name
// exists and releasing after it no longer needs removing, so there is no
// moment at which such a name exists unregistered.

#include <string_view>

namespace dsplift::platform {

// Registers `name` for removal and returns its slot, or -1 when every slot is
// taken or the name is too long to keep (the caller then makes no such name).
int register_name(std::string_view name);

// Forgets the name in `slot`: it was removed, or it became an output.
void release_name(int slot);

// Brackets the call that gives a registered name to a file from a thread
// other than the one that handles signals. False once the run is being ended:
// the name must then not be made.
[[nodiscard]] bool begin_making_name();
void end_making_name();

// Removes every registered name, once the names being made are made, and
// lets no new one be made. Safe in a signal handler: it only touches
// lock-free atomics and fixed storage and calls unlink.
void remove_registered_names();

}  // namespace dsplift::platform
