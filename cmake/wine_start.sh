#!/usr/bin/env bash
# wine_start.sh WINE PROGRAM [ARGUMENTS...]: runs a test program under Wine,
# as CTest's emulator, and passes on its output and status.
#
# Under load Wine now and then fails to start a program at all: it ends
# within some hundredths of a second with a failing status and not one byte
# on either stream. A test program that started has always printed
# something (GoogleTest's first line comes before any case runs), so only
# that one failure is met by starting the program once more, and the output
# says so. A program that printed anything keeps the status it ended with.
set -uo pipefail
out="$(mktemp)" err="$(mktemp)"
trap 'rm -f "${out}" "${err}"' EXIT
for attempt in 1 2; do
  "$@" >"${out}" 2>"${err}"
  status=$?
  if [[ ${status} -eq 0 || -s "${out}" || -s "${err}" ]]; then break; fi
  if [[ ${attempt} -eq 1 ]]; then
    echo "wine_start: Wine did not start ${2:-} (status ${status}, no output at all); starting it once more" >&2
  fi
done
cat "${out}"
cat "${err}" >&2
exit "${status}"
