#!/usr/bin/env bash
# Style: every C++ source as clang-format lays it out, and the tool's own
# sources clean under the committed clang-tidy checks, each as the build of
# every system it is built for compiles it: the Linux build and the MinGW
# cross build of the Windows program.
set -euo pipefail
# The tools of one release by name: an unversioned clang-format would lay the
# code out anew, and an unversioned clang-tidy check it anew, whenever the
# distribution moves on.
apt-get install -y -qq --no-install-recommends cmake g++ make clang-format-14 clang-tidy-14 git \
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 ninja-build >/dev/null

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

scratch="$(mktemp -d)"
trap 'rm -rf "${scratch}"' EXIT

# Each system's build preset compiles every file of the tool afresh, with
# clang-tidy run on it as it is compiled (CMAKE_CXX_CLANG_TIDY): a finding
# fails the build.
echo "--- Linux sources"
cmake --preset lint >/dev/null
check_built build-lint/compile_commands.json Linux "${linux_sources[@]}"
cmake --build --preset lint

echo "--- Windows sources"
# clang takes the MinGW compiler for a native one unless told the target,
# and does not find that compiler's C++ headers on its own: they are the
# directories the compiler itself searches. The preset builds with Ninja:
# for a Windows compiler, CMake's Makefiles pass the include directories in
# a response file, which clang-tidy given a compile command does not read.
windows_tidy="clang-tidy-14;--quiet;--warnings-as-errors=*;--extra-arg=--target=x86_64-w64-mingw32"
headers=0
while IFS= read -r directory; do
  windows_tidy+=";--extra-arg=-isystem${directory}"
  headers=$((headers + 1))
done < <(x86_64-w64-mingw32-g++-posix -std=c++20 -x c++ -E -v /dev/null 2>&1 |
  sed -n '/^#include <\.\.\.> search starts here:$/,/^End of search list\.$/s|^ \(/.*/c++.*\)$|\1|p')
[[ ${headers} -gt 0 ]] || fail "x86_64-w64-mingw32-g++-posix names no C++ header directory"
cmake --preset lint-windows "-DCMAKE_CXX_CLANG_TIDY=${windows_tidy}" >/dev/null
check_built build-lint-windows/compile_commands.json Windows "${windows_sources[@]}"
cmake --build --preset lint-windows
echo "lint: clean"
