#!/usr/bin/env bash
# The memcheck workflow: the end-to-end suite once with every run of the tool
# under Valgrind's memcheck (tests/CMakeLists.txt registers its cases as
# memcheck/...): an uninitialised byte reaching a write() shows as an error,
# as do invalid reads and writes and leaks. CTest runs the cases side by
# side, one a core.
#
# Valgrind delivers signals itself: a run under it sent SIGSTKFLT while it
# named an output went on after the handler had removed the temporary name,
# where the kernel ends the process by the re-raised signal. The signal
# table's instants spread over a run hold the tool to what the kernel
# delivers, so they are left out here and run in every other build; its
# mid-stream rows (MidStream/...) run here too.
set -euo pipefail
apt-get install -y -qq --no-install-recommends valgrind cmake g++ make googletest libgtest-dev >/dev/null

cmake --workflow --preset memcheck
