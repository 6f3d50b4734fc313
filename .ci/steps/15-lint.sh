#!/usr/bin/env bash
# Style: every C++ source as clang-format lays it out, and the core library
# clean under the committed clang-tidy checks.
set -euo pipefail
# The tools of one release by name: an unversioned clang-format would lay the
# code out anew, and an unversioned clang-tidy check it anew, whenever the
# distribution moves on.
apt-get install -y -qq --no-install-recommends cmake g++ make clang-format-14 clang-tidy-14 googletest libgtest-dev >/dev/null

git ls-files '*.cpp' '*.hpp' | xargs clang-format-14 --dry-run --Werror

cmake -S . -B build-lint -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# One file a process, side by side. pipefail carries clang-tidy's verdict
# through the filter, which drops its count of warnings hidden in system
# headers.
core_sources=(archive/*.cpp extract/*.cpp cli/run.cpp cli/main.cpp platform/platform_posix.cpp platform/cleanup_registry_posix.cpp platform/long_path.cpp platform/file_ownership.cpp)
printf '%s\n' "${core_sources[@]}" |
  xargs -P "$(nproc)" -n 1 clang-tidy-14 -p build-lint --quiet --warnings-as-errors='*' 2>&1 |
  { grep -v 'warnings generated\.$' || true; }
echo "lint: clean"
