#!/usr/bin/env bash
# What a user gets: the manual page lints clean, the Debian package holds the
# right files and metadata, installs with its computed dependencies and runs
# like the build it came from, and a Windows build packs a self-contained zip.
set -euo pipefail
apt-get install -y -qq --no-install-recommends cmake g++ make dpkg-dev mandoc unzip >/dev/null

fail() {
  echo "package: $*" >&2
  exit 1
}

scratch="$(mktemp -d)"
cleanup() {
  if dpkg-query -W -f='${Status}' dsplift 2>/dev/null | grep -q 'install ok installed'; then
    apt-get remove -y -qq dsplift >/dev/null || true
  fi
  rm -rf "${scratch}"
}
trap cleanup EXIT

echo "--- manual page"
mandoc -T lint -W warning doc/dsplift.1

echo "--- Debian package"
rm -rf build-pkg
cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release -DDSPLIFT_BUILD_TESTS=OFF
cmake --build build-pkg -j "$(nproc)"
(cd build-pkg && cpack -G DEB)

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-pkg/CMakeCache.txt)"
deb="build-pkg/dsplift_${version}_$(dpkg --print-architecture).deb"
[[ -f "${deb}" ]] || fail "no ${deb}"

dpkg-deb -I "${deb}"
dpkg-deb -c "${deb}" | tee "${scratch}/contents"
for path in ./usr/bin/dsplift ./usr/share/man/man1/dsplift.1 ./usr/share/doc/dsplift/LICENSE \
  ./usr/share/doc/dsplift/README.md; do
  awk '{ print $6 }' "${scratch}/contents" | grep -qxF "${path}" || fail "${deb} lacks ${path}"
done
if awk '{ print $6 }' "${scratch}/contents" | grep -v '^\./usr/'; then
  fail "${deb} installs outside /usr"
fi
[[ "$(dpkg-deb -f "${deb}" Package)" == dsplift ]] || fail "wrong package name"
[[ "$(dpkg-deb -f "${deb}" Version)" == "${version}" ]] || fail "version is not ${version}"
[[ "$(dpkg-deb -f "${deb}" Maintainer)" =~ ^.+\ \<.+@.+\>$ ]] || fail "maintainer is not 'name <address>'"
dpkg-deb -f "${deb}" Depends | grep -q 'libc6' || fail "dependencies were not computed"

apt-get install -y -qq "./${deb}" >/dev/null
[[ "$(command -v dsplift)" == /usr/bin/dsplift ]] || fail "dsplift is not /usr/bin/dsplift"

# Run without an argument, the installed tool shows its banner and usage line.
status=0
dsplift >"${scratch}/usage" || status=$?
[[ ${status} -eq 1 ]] || fail "installed dsplift without an argument exited ${status}"
printf 'dsplift 0.0\nextract gamecube DSPs from SFXs\n\nusage: dsplift archive.sfx\n' | cmp - "${scratch}/usage" ||
  fail "installed dsplift printed something else"

# The installed tool and the build tree's, each run on a copy of the demo
# archive, must print the same bytes, exit alike and leave the same files.
[[ -f demo/demo.sfx ]] || fail "demo/demo.sfx is missing"
{
  built="$(realpath build-pkg/dsplift)"
  run_demo() {
    local name="$1" tool="$2" status=0
    mkdir -p "${scratch}/${name}/demo"
    cp demo/demo.sfx "${scratch}/${name}/demo/"
    (cd "${scratch}/${name}" && "${tool}" demo/demo.sfx) >"${scratch}/${name}.out" || status=$?
    echo "${status}" >"${scratch}/${name}.status"
  }
  run_demo installed dsplift
  run_demo built "${built}"
  cmp "${scratch}/installed.out" "${scratch}/built.out" || fail "installed dsplift printed other text"
  cmp "${scratch}/installed.status" "${scratch}/built.status" || fail "installed dsplift exited otherwise"
  [[ "$(cat "${scratch}/installed.status")" == 0 ]] || fail "dsplift demo/demo.sfx failed"
  diff -r "${scratch}/installed" "${scratch}/built" || fail "installed dsplift wrote other files"
  ls "${scratch}/installed/demo"/*.dsp >/dev/null || fail "dsplift demo/demo.sfx wrote no files"
  cat "${scratch}/installed.out"
}

if [[ -f cmake/mingw-w64-x86_64.cmake ]]; then
  echo "--- Windows zip"
  apt-get install -y -qq --no-install-recommends g++-mingw-w64-x86-64-posix >/dev/null
  rm -rf build-win-pkg
  cmake -S . -B build-win-pkg --toolchain cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DDSPLIFT_BUILD_TESTS=OFF
  cmake --build build-win-pkg -j "$(nproc)"
  (cd build-win-pkg && cpack -G ZIP)
  zip="build-win-pkg/dsplift-${version}-win64.zip"
  [[ -f "${zip}" ]] || fail "no ${zip}"
  unzip -l "${zip}" | tee "${scratch}/zip-contents"
  for name in dsplift.exe README.md LICENSE; do
    awk '{ print $4 }' "${scratch}/zip-contents" | grep -qxF "${name}" || fail "${zip} lacks ${name}"
  done
  # Static: the program may load only the DLLs every Windows has.
  x86_64-w64-mingw32-objdump -p build-win-pkg/dsplift.exe | sed -n 's/^\s*DLL Name: //p' | tee "${scratch}/dlls"
  if grep -viE '^(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$' "${scratch}/dlls"; then
    fail "dsplift.exe needs DLLs that Windows does not ship"
  fi
else
  echo "skipping the Windows zip: cmake/mingw-w64-x86_64.cmake is not in the tree"
fi
