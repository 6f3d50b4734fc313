#!/usr/bin/env bash
# Style: every C++ source as clang-format lays it out, and the tool's own
# sources clean under the committed clang-tidy checks, each as the build of
# every system it is built for compiles it: the Linux build and the MinGW
# cross build of the Windows program.
set -euo pipefail
# The tools of one release by name: an unversioned clang-format would lay the
# code out anew, and an unversioned clang-tidy check it anew, whenever the
# distribution moves on.
apt-get install -y -qq --no-install-recommends cmake g++ make clang-format-14 clang-tidy-14 googletest libgtest-dev git \
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 >/dev/null

fail() {
  echo "lint: $*" >&2
  exit 1
}

git ls-files '*.cpp' '*.hpp' | xargs clang-format-14 --dry-run --Werror

# The tool's sources by the systems they are built for, from where they
# stand: platform/windows/ is built only for Windows, platform/linux/ only
# elsewhere, and the rest for both. cli/main.cpp and cli/main_windows.cpp
# are the two entries, one a system.
shopt -s nullglob
linux_sources=()
windows_sources=()
for source in archive/*.cpp extract/*.cpp cli/*.cpp platform/*.cpp platform/linux/*.cpp platform/windows/*.cpp; do
  case "${source}" in
    platform/windows/* | cli/main_windows.cpp) windows_sources+=("${source}") ;;
    platform/linux/* | cli/main.cpp) linux_sources+=("${source}") ;;
    *) linux_sources+=("${source}") windows_sources+=("${source}") ;;
  esac
done
shopt -u nullglob

# check_built DATABASE SYSTEM SOURCE...: the sources named for a system are
# the ones its build compiles. clang-tidy guesses flags for a file the
# database lacks, and would check a file built for the other system with
# them; a file the build compiles but the names leave out is not checked.
check_built() {
  local database="$1" system="$2"
  shift 2
  local root
  root="$(pwd)/"
  sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "${database}" | sed "s|^${root}||" |
    grep -E '^(archive|extract|cli|platform)/((linux|windows)/)?[^/]*\.cpp$' | sort -u >"${scratch}/built"
  printf '%s\n' "$@" | sort -u >"${scratch}/named"
  local missing extra
  missing="$(comm -13 "${scratch}/built" "${scratch}/named")"
  extra="$(comm -23 "${scratch}/built" "${scratch}/named")"
  [[ -z "${missing}" ]] || fail "the ${system} build does not compile ${missing//$'\n'/, }: a file built for one system only stands in platform/linux/ or platform/windows/"
  [[ -z "${extra}" ]] || fail "the ${system} build compiles ${extra//$'\n'/, }, which its name says is for the other system"
}

# tidy DATABASE [CLANG-TIDY-ARGUMENTS...] -- SOURCE...: one file a process,
# side by side. pipefail carries clang-tidy's verdict through the filter,
# which drops its count of warnings hidden in system headers.
tidy() {
  local database="$1"
  shift
  local arguments=()
  while [[ "$1" != -- ]]; do
    arguments+=("$1")
    shift
  done
  shift
  printf '%s\n' "$@" |
    xargs -P "$(nproc)" -n 1 clang-tidy-14 -p "${database}" --quiet --warnings-as-errors='*' "${arguments[@]}" 2>&1 |
    { grep -v 'warnings generated\.$' || true; }
}

scratch="$(mktemp -d)"
trap 'rm -rf "${scratch}"' EXIT

echo "--- Linux sources"
cmake --preset lint >/dev/null
check_built build-lint/compile_commands.json Linux "${linux_sources[@]}"
tidy build-lint -- "${linux_sources[@]}"

echo "--- Windows sources"
cmake --preset lint-windows >/dev/null
check_built build-lint-windows/compile_commands.json Windows "${windows_sources[@]}"
# clang takes the database's MinGW compiler for a native one unless told the
# target, and does not find that compiler's C++ headers on its own: they are
# the directories the compiler itself searches.
windows_arguments=(--extra-arg=--target=x86_64-w64-mingw32)
while IFS= read -r directory; do
  windows_arguments+=("--extra-arg=-isystem${directory}")
done < <(x86_64-w64-mingw32-g++-posix -std=c++20 -x c++ -E -v /dev/null 2>&1 |
  sed -n '/^#include <\.\.\.> search starts here:$/,/^End of search list\.$/s|^ \(/.*/c++.*\)$|\1|p')
[[ ${#windows_arguments[@]} -gt 1 ]] || fail "x86_64-w64-mingw32-g++-posix names no C++ header directory"
tidy build-lint-windows "${windows_arguments[@]}" -- "${windows_sources[@]}"
echo "lint: clean"
