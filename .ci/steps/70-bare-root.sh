#!/usr/bin/env bash
# The README's Quick start as a newcomer meets it: on a bare Debian root
# made the smallest way (mmdebstrap's apt variant: the essential packages
# and apt, without even mount, and nothing of the build) that
# holds the repository's files, its package line and then its two commands,
# read from the README itself, so the README cannot drift from what is run.
# The demo must write its three files and every test must pass; a test
# skipped for want of something the package line leaves out fails the step.
set -euo pipefail
apt-get install -y -qq --no-install-recommends mmdebstrap git >/dev/null

fail() {
  echo "bare root: $*" >&2
  exit 1
}

scratch="$(mktemp -d)"
trap 'rm -rf "${scratch}"' EXIT

# The fenced lines of the README's "## Quick start" section, one a block:
# the package line, the demo command and the test command.
mapfile -t lines < <(awk '
  /^## / { in_section = ($0 == "## Quick start") }
  in_section && /^```/ { in_block = !in_block; next }
  in_section && in_block { print }
' README.md)
[[ ${#lines[@]} -eq 3 ]] || fail "the README's Quick start holds ${#lines[@]} command lines, not the package line and two commands"
[[ "${lines[0]}" == *"apt-get install "* ]] || fail "the Quick start's first line installs no packages: ${lines[0]}"
printf '%s\n' "${lines[@]}"

# The root runs as root and has no sudo, and apt there is told once to
# answer yes; otherwise the lines are run as written. After them, the demo
# command once more, from a clean clone and with GoogleTest removed: the tool
# must build without it, and the build must say that the tests are left out.
{
  echo 'set -euo pipefail'
  echo 'cd /root/dsplift'
  echo 'export DEBIAN_FRONTEND=noninteractive'
  # A fresh root has no package lists; the README says to fetch them first.
  echo 'apt-get update -qq'
  names=("package line" "demo command" "test command")
  for i in 0 1 2; do
    printf 'echo %q\n' "::: ${names[$i]}: ${lines[$i]}"
    echo 'start=${SECONDS}'
    printf '( %s ) 2>&1 | tee /root/%q.log\n' "${lines[$i]//sudo /}" "${names[$i]// /-}"
    printf 'echo %q"$((SECONDS - start)) s"\n' "::: ${names[$i]} took "
    if [[ $i -eq 1 ]]; then
      echo 'ls -l demo/demo000.dsp demo/demo001.dsp demo/demo002.dsp'
    fi
  done
  echo 'if grep -E "\(Skipped\)|Not Run" /root/test-command.log; then echo "::: tests were skipped" >&2; exit 1; fi'
  echo 'echo "::: the demo command without GoogleTest"'
  echo 'apt-get remove -qq libgtest-dev googletest >/dev/null'
  echo 'rm -rf build demo/*.dsp'
  printf '( %s ) 2>&1 | tee /root/without-googletest.log\n' "${lines[1]}"
  echo 'ls -l demo/demo000.dsp demo/demo001.dsp demo/demo002.dsp'
  echo 'grep -F "GoogleTest not found: the tests are left out" /root/without-googletest.log'
} >"${scratch}/quick-start.sh"

# The root's packages come from where this machine's apt takes them: each
# of its source files is pasted into the root's own list.
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  if [[ -s "${file}" ]] && grep -qvE '^[[:space:]]*(#|$)' "${file}"; then sources+=("${file}"); fi
done
[[ ${#sources[@]} -gt 0 ]] || fail "this machine's apt has no sources"
# shellcheck source=/dev/null
suite="$(. /etc/os-release && echo "${VERSION_CODENAME}")"
root="${scratch}/root"
mmdebstrap --variant=apt --quiet --aptopt='APT::Get::Assume-Yes "true"' "${suite}" "${root}" "${sources[@]}"

# The repository's files as a clone has them (build trees left out), and the
# script in the root's home.
bash .ci/copy_tree.sh "${root}/root/dsplift"
cp "${scratch}/quick-start.sh" "${root}/root/"

# The root is entered as a newcomer enters one: a plain chroot, with /proc
# and /dev mounted in it and nothing else (no mount namespace of its own),
# so that a case that needs more than that fails the step rather than
# skipping. The mounts go when the step ends, however it ends.
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
tests="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
unmount() {
  umount --recursive --lazy "${root}/dev" 2>/dev/null || true
  umount --lazy "${root}/proc" 2>/dev/null || true
}
trap 'unmount; rm -rf "${scratch}"' EXIT
mount -t proc proc "${root}/proc"
mount --rbind /dev "${root}/dev"
mount --make-rslave "${root}/dev"
# The README's commands ask nproc how many jobs to run, and nproc answers
# OMP_NUM_THREADS where it is set: so the build's and the tests' limits
# given to the step hold for those commands too.
chroot "${root}" env CMAKE_BUILD_PARALLEL_LEVEL="${jobs}" CTEST_PARALLEL_LEVEL="${tests}" \
  OMP_NUM_THREADS="$((jobs < tests ? jobs : tests))" bash /root/quick-start.sh ||
  fail "the Quick start failed on a bare ${suite} root"
echo "bare root: the Quick start passed on ${suite}"
