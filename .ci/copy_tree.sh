#!/usr/bin/env bash
# copy_tree.sh DEST: the repository's files as a clone has them, tracked or
# new but not ignored (build trees and Git's own left out), copied to DEST.
set -euo pipefail
dest="$1"
mkdir -p "${dest}"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' path; do
    if [[ -e "${path}" ]]; then printf '%s\0' "${path}"; fi
  done |
  xargs -0 cp --parents -t "${dest}"
