#!/usr/bin/env bash
# The Windows build: dsplift.exe cross-built with MinGW-w64, and the whole
# suite, the Windows-only cases included, run under Wine.
set -euo pipefail
# The -posix compilers: GoogleTest needs the C++ threads that the default
# win32 thread model leaves out. googletest brings the sources the cross
# build compiles GoogleTest from. exfat-fuse and exfatprogs make the exFAT
# drive the cases run the tool on (tests/e2e/wine_drives.sh).
apt-get install -y -qq --no-install-recommends \
  cmake make g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine wine64 \
  exfat-fuse exfatprogs >/dev/null

start=${SECONDS}
cmake --workflow --preset windows
echo "windows workflow: $((SECONDS - start)) s"
