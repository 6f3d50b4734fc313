#pragma once

// The temporary names the run has made in its output folder and not yet
// turned into outputs, kept where a signal handler can reach them. A name is
// armed for removal only once this run made the file under it (an exclusive
// create or a link succeeded), so the handler never removes a name that is
// not the run's own. Making and arming a name, and renaming and releasing
// it, happen with the termination signals held (TerminationSignalsHeld).

#include <string_view>

namespace dsplift::platform {

// The folder, opened once, that every registered name is in.
void set_cleanup_folder(int folder);

// Takes a slot for `name`, not yet armed. Returns -1 when every slot is
// taken or the name is too long to keep (the caller then makes no name).
int claim_name(std::string_view name);

// The file under the slot's name is the run's own: remove it if the run ends.
void arm_name(int slot);

// Forgets the slot: its name was removed, or it became an output.
void release_name(int slot);

// Removes every armed name. Safe in a signal handler: it only touches
// lock-free atomics and fixed storage and calls unlinkat, and never waits.
void remove_registered_names();

}  // namespace dsplift::platform
