#!/usr/bin/env bash
# What a user gets: the manual page lints clean; the Debian package is clean
# under lintian, holds the right files and metadata, installs with its
# computed dependencies and runs like the build it came from; the Linux
# archive holds a program without a dynamic section that runs, with nothing
# else around it, like the Debian package's; a Windows build packs a
# self-contained zip whose program carries its manifest and version. Every
# package is reproducible: built again from a copy of the tree in another
# directory, each comes out byte for byte the same. The release files are
# gathered in build-release/ with one SHA256SUMS beside them.
#
# It installs its own Debian package to try it, and removes it at the end,
# so it refuses to start where a dsplift package is installed, and says why:
# the package a user had stays as it was. In CI it first shows that, with a
# stand-in package installed.
set -euo pipefail

fail() {
  echo "package: $*" >&2
  exit 1
}

# dsplift's state as dpkg knows it: empty where dpkg never knew it.
dsplift_state() { dpkg-query -W -f='${db:Status-Status}' dsplift 2>/dev/null || true; }
case "$(dsplift_state)" in
  "" | not-installed | config-files) ;;
  *)
    fail "dsplift $(dpkg-query -W -f='${Version}' dsplift) is installed: this script installs its own build" \
      "to try it and removes it at the end. Remove it first (apt-get remove dsplift), or run this on a machine of its own."
    ;;
esac

if [[ -n "${CI+set}" && -z "${DSPLIFT_PACKAGE_STAND_IN+set}" ]]; then
  echo "--- a dsplift package installed before is left as it was"
  stand_in="$(mktemp -d)"
  trap 'dpkg -r dsplift >/dev/null 2>&1 || true; rm -rf "${stand_in}"' EXIT
  mkdir -p "${stand_in}/root/DEBIAN"
  printf '%s\n' 'Package: dsplift' 'Version: 0~stand.in' 'Architecture: all' \
    'Maintainer: the dsplift developers <dsplift@example.org>' 'Description: a stand-in for an installed dsplift' \
    >"${stand_in}/root/DEBIAN/control"
  dpkg-deb --build --root-owner-group "${stand_in}/root" "${stand_in}/dsplift.deb" >/dev/null
  dpkg -i "${stand_in}/dsplift.deb" >/dev/null
  if DSPLIFT_PACKAGE_STAND_IN=1 bash "$0" >"${stand_in}/log" 2>&1; then
    fail "the script ran beside an installed dsplift"
  fi
  grep -qF 'dsplift 0~stand.in is installed' "${stand_in}/log" || fail "the refusal does not say why: $(cat "${stand_in}/log")"
  [[ "$(dsplift_state)" == installed && "$(dpkg-query -W -f='${Version}' dsplift)" == 0~stand.in ]] ||
    fail "the dsplift installed before is no longer installed"
  cat "${stand_in}/log"
  dpkg -r dsplift >/dev/null
  rm -rf "${stand_in}"
  trap - EXIT
fi

# file: CPack's Debian generator reads each packaged file's type with it;
# binutils: readelf; git: the commit's time and the tree's files. The C
# library's static archive comes with g++ (libc6-dev).
apt-get install -y -qq --no-install-recommends cmake g++ make dpkg-dev file lintian mandoc unzip binutils git >/dev/null

# Every member of a package is stamped with this time: the commit's, so that
# any build of the commit gives the same bytes.
SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}"
export SOURCE_DATE_EPOCH
# The .deb's ar headers record the modes its parts were written with.
umask 022

scratch="$(mktemp -d)"
# Only the package this run installed is removed: none was there before.
installed_here=""
cleanup() {
  if [[ -n "${installed_here}" ]]; then
    apt-get remove -y -qq dsplift >/dev/null || true
  fi
  rm -rf "${scratch}"
}
trap cleanup EXIT

# package SOURCE PRESET BUILD [CMAKE-ARGUMENTS...]: a fresh release build of
# the tool alone, by the source tree's configure preset, in BUILD, and its
# package: the Linux archive is tar's (the linux_archive target), the others
# CPack's.
package() {
  local source="$1" preset="$2" build="$3"
  shift 3
  rm -rf "${build}"
  cmake -S "${source}" --preset "${preset}" -B "${build}" "$@" >/dev/null
  cmake --build "${build}" -j "$(nproc)" >/dev/null
  if [[ "${preset}" == package-static ]]; then
    cmake --build "${build}" --target linux_archive >/dev/null
  else
    (cd "${build}" && cpack >/dev/null)
  fi
}

# The second build's tree: the files of this one, build directories and Git's
# own left out, at another path.
elsewhere="${scratch}/elsewhere/dsplift"
bash .ci/copy_tree.sh "${elsewhere}"

echo "--- manual page"
mandoc -T lint -W warning doc/dsplift.1

echo "--- Debian package"
package . package build-pkg
version="$(sed -n 's/^DSPLIFT_PACKAGE_VERSION:INTERNAL=//p' build-pkg/CMakeCache.txt)"
released="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-pkg/CMakeCache.txt)"
# A build after a release says so, and Debian orders it after the release.
if [[ "${version}" != "${released}" ]]; then
  dpkg --compare-versions "${version}" gt "${released}" || fail "version ${version} does not sort after ${released}"
fi
# The copy of the tree elsewhere has no Git history to work the version out from.
same_version="-DDSPLIFT_VERSION=${version}"
deb="build-pkg/dsplift_${version}_$(dpkg --print-architecture).deb"
[[ -f "${deb}" ]] || fail "no ${deb}"

# Errors and warnings fail the step. The informational tags are shown, not
# failed on; cmake/packaging.cmake says beside each setting why a tag that
# remains is left.
if ! lintian --fail-on error,warning --display-info --pedantic "${deb}" 2>&1 |
  { grep -vxF 'running with root privileges is not recommended!' || true; }; then
  fail "lintian found errors or warnings in ${deb}"
fi

dpkg-deb -I "${deb}"
dpkg-deb -c "${deb}" | tee "${scratch}/contents"
doc=./usr/share/doc/dsplift
for path in ./usr/bin/dsplift ./usr/share/man/man1/dsplift.1.gz "${doc}/copyright" "${doc}/changelog.gz" \
  "${doc}/README.md"; do
  awk '{ print $6 }' "${scratch}/contents" | grep -qxF "${path}" || fail "${deb} lacks ${path}"
done
if awk '{ print $6 }' "${scratch}/contents" | grep -v '^\./usr/'; then
  fail "${deb} installs outside /usr"
fi
[[ "$(dpkg-deb -f "${deb}" Package)" == dsplift ]] || fail "wrong package name"
[[ "$(dpkg-deb -f "${deb}" Version)" == "${version}" ]] || fail "version is not ${version}"
[[ "$(dpkg-deb -f "${deb}" Maintainer)" =~ ^.+\ \<.+@.+\>$ ]] || fail "maintainer is not 'name <address>'"
dpkg-deb -f "${deb}" Depends | grep -q 'libc6' || fail "dependencies were not computed"

# What the generated documents say: the manual page as written, the licence
# text of LICENSE with its holder, and a changelog whose latest entry is this
# release.
mkdir "${scratch}/unpacked"
dpkg-deb -x "${deb}" "${scratch}/unpacked"
zcat "${scratch}/unpacked/usr/share/man/man1/dsplift.1.gz" | cmp - doc/dsplift.1 ||
  fail "the packaged manual page is not doc/dsplift.1"
copyright="${scratch}/unpacked/${doc}/copyright"
notice="$(sed -n 's/^Copyright (c) //p' LICENSE)"
grep -qxF "Copyright: ${notice}" "${copyright}" || fail "the copyright file does not say ${notice}"
sed -n '/^License: Expat$/,$p' "${copyright}" | tail -n +2 | sed 's/^ //; s/^\.$//' >"${scratch}/licence-text"
tail -n +5 LICENSE | cmp - "${scratch}/licence-text" || fail "the copyright file's licence text is not LICENSE's"
zcat "${scratch}/unpacked/${doc}/changelog.gz" >"${scratch}/changelog"
[[ "$(dpkg-parsechangelog -l "${scratch}/changelog" -S Version)" == "${version}" ]] ||
  fail "the changelog's latest entry is not ${version}"

echo "--- the same Debian package, built in another directory"
package "${elsewhere}" package "${elsewhere}/build-again" "${same_version}"
cmp "${deb}" "${elsewhere}/build-again/${deb##*/}" || fail "a second build of ${deb} differs"
echo "identical: ${deb##*/}"

installed_here=yes
apt-get install -y -qq "./${deb}" >/dev/null
[[ "$(command -v dsplift)" == /usr/bin/dsplift ]] || fail "dsplift is not /usr/bin/dsplift"

# Run without an argument, the installed tool shows its banner and usage line.
status=0
dsplift >"${scratch}/usage" || status=$?
[[ ${status} -eq 1 ]] || fail "installed dsplift without an argument exited ${status}"
printf 'dsplift 0.0\nextract gamecube DSPs from SFXs\n\nusage: dsplift archive.sfx\n' | cmp - "${scratch}/usage" ||
  fail "installed dsplift printed something else"
# An option-like argument is told the package's version on standard error.
status=0
dsplift --version >"${scratch}/version.out" 2>"${scratch}/version.err" || status=$?
[[ ${status} -eq 1 ]] || fail "installed dsplift --version exited ${status}"
grep -qF "(dsplift ${version} takes no options;" "${scratch}/version.err" ||
  fail "installed dsplift --version does not name ${version}: $(cat "${scratch}/version.err")"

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

echo "--- Linux archive"
package . package-static build-static-pkg
top="dsplift-${version}-linux-$(uname -m)"
tarball="build-static-pkg/${top}.tar.gz"
[[ -f "${tarball}" ]] || fail "no ${tarball}"

# Its members, listed as tar stores them: the program and its texts in one
# folder, in the order of their names, each owned by root (user and group 0,
# by number) with the mode it is used with and stamped with SOURCE_DATE_EPOCH.
TZ=UTC tar --list --verbose --full-time --gzip --file="${tarball}" | tee "${scratch}/tarball-contents"
stamp="$(TZ=UTC date -d "@${SOURCE_DATE_EPOCH}" '+%Y-%m-%d %H:%M:%S')"
{
  printf 'drwxr-xr-x 0/0 %s %s/\n' "${stamp}" "${top}"
  for name in CHANGELOG.md LICENSE README.md dsplift dsplift.1; do
    if [[ "${name}" == dsplift ]]; then mode=-rwxr-xr-x; else mode=-rw-r--r--; fi
    printf '%s 0/0 %s %s/%s\n' "${mode}" "${stamp}" "${top}" "${name}"
  done
} >"${scratch}/tarball-expected"
awk '{ print $1, $2, $4, $5, $6 }' "${scratch}/tarball-contents" | diff "${scratch}/tarball-expected" - ||
  fail "${tarball} does not hold the expected members, owners, modes and times"

mkdir "${scratch}/tarball"
tar --extract --gzip --file="${tarball}" --directory="${scratch}/tarball"
unpacked="${scratch}/tarball/${top}"
for text in README.md LICENSE CHANGELOG.md doc/dsplift.1; do
  cmp "${unpacked}/${text##*/}" "${text}" || fail "the archive's ${text##*/} is not ${text}"
done

# Fully static: no dynamic section, so no loader and no shared library. It
# is run as a system of its own would run it, in a root that holds nothing
# but the program and a copy of the demo archive, and must print, exit and
# write as the installed Debian package did.
readelf -d "${unpacked}/dsplift" | tee "${scratch}/dynamic"
grep -qxF 'There is no dynamic section in this file.' "${scratch}/dynamic" || fail "the archive's dsplift is not fully static"
root="${scratch}/static-root"
mkdir -p "${root}/demo"
cp "${unpacked}/dsplift" "${root}/"
cp demo/demo.sfx "${root}/demo/"
status=0
chroot "${root}" /dsplift demo/demo.sfx >"${scratch}/static.out" || status=$?
[[ ${status} -eq 0 ]] || fail "the archive's dsplift demo/demo.sfx exited ${status} in a root of its own"
cmp "${scratch}/installed.out" "${scratch}/static.out" || fail "the archive's dsplift printed other text than the Debian package's"
rm "${root}/dsplift"
diff -r "${scratch}/installed" "${root}" || fail "the archive's dsplift wrote other files than the Debian package's"
echo "${top}/dsplift: no dynamic section; demo/demo.sfx as with the Debian package"

echo "--- the same Linux archive, built in another directory"
package "${elsewhere}" package-static "${elsewhere}/build-static-again" "${same_version}"
cmp "${tarball}" "${elsewhere}/build-static-again/${tarball##*/}" || fail "a second build of ${tarball} differs"
echo "identical: ${tarball##*/}"

if [[ -f cmake/mingw-w64-x86_64.cmake ]]; then
  echo "--- Windows zip"
  apt-get install -y -qq --no-install-recommends g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 >/dev/null
  package . package-windows build-win-pkg
  zip="build-win-pkg/dsplift-${version}-win64.zip"
  [[ -f "${zip}" ]] || fail "no ${zip}"
  unzip -l "${zip}" | tee "${scratch}/zip-contents"
  for name in dsplift.exe README.md LICENSE dsplift.txt; do
    awk '{ print $4 }' "${scratch}/zip-contents" | grep -qxF "${name}" || fail "${zip} lacks ${name}"
  done

  # The program as a user unpacks it: static, so it may load only the DLLs
  # every Windows has (the one list of them is cmake/check_imports.cmake).
  exe="${scratch}/dsplift.exe"
  unzip -p "${zip}" dsplift.exe >"${exe}"
  cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DPROGRAM="${exe}" -P cmake/check_imports.cmake

  # Its resources, decompiled: the manifest, and the version block with the
  # project's version in both its numbers and its strings.
  x86_64-w64-mingw32-windres -i "${exe}" -O rc >"${scratch}/resources.rc"
  grep -qF 'level=""asInvoker""' "${scratch}/resources.rc" || fail "dsplift.exe's manifest does not ask for asInvoker"
  grep -qF '>true</longPathAware>' "${scratch}/resources.rc" || fail "dsplift.exe's manifest is not longPathAware"
  for key in FileVersion ProductVersion; do
    [[ "$(sed -n "s/^ *VALUE \"${key}\", \"\(.*\)\"$/\1/p" "${scratch}/resources.rc")" == "${version}" ]] ||
      fail "dsplift.exe's ${key} is not ${version}"
  done
  IFS=. read -r major minor patch tweak <<<"${released}"
  numbers="${major:-0}, ${minor:-0}, ${patch:-0}, ${tweak:-0}"
  for key in FILEVERSION PRODUCTVERSION; do
    found="$(sed -n "s/^ *${key} //p" "${scratch}/resources.rc")"
    # windres leaves out a version that is all zeros.
    [[ "${found:-0, 0, 0, 0}" == "${numbers}" ]] || fail "dsplift.exe's ${key} is '${found}', not ${numbers}"
  done
  echo "dsplift.exe: asInvoker, longPathAware, version ${version}"

  echo "--- the same Windows zip, built in another directory"
  package "${elsewhere}" package-windows "${elsewhere}/build-win-again" "${same_version}"
  cmp build-win-pkg/dsplift.exe "${elsewhere}/build-win-again/dsplift.exe" || fail "a second build of dsplift.exe differs"
  cmp "${zip}" "${elsewhere}/build-win-again/${zip##*/}" || fail "a second build of ${zip} differs"
  echo "identical: dsplift.exe, ${zip##*/}"
else
  echo "skipping the Windows zip: cmake/mingw-w64-x86_64.cmake is not in the tree"
  zip=""
fi

echo "--- the release files and their SHA256SUMS"
release="build-release"
rm -rf "${release}"
mkdir "${release}"
cp "${deb}" "${tarball}" ${zip:+"${zip}"} "${release}/"
(cd "${release}" && sha256sum -- * >SHA256SUMS)
cat "${release}/SHA256SUMS"
(cd "${release}" && sha256sum --check --strict --quiet SHA256SUMS) || fail "SHA256SUMS does not check"
# One line a release file, and nothing else listed.
diff <(cd "${release}" && printf '%s\n' * | grep -vxF SHA256SUMS) <(awk '{ print $2 }' "${release}/SHA256SUMS") ||
  fail "SHA256SUMS does not list exactly the release files"
