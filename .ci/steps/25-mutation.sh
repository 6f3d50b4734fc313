#!/usr/bin/env bash
# A fixed sample of the mutation harness (tools/mutate.py): six small
# faults planted in the product code one at a time, each built and run
# against the fast suite, to keep the harness itself working. The step
# fails if the harness breaks (the unchanged tree fails its baseline, or
# nothing that built was killed); a survivor does not fail it, nor does a
# mutant that does not build. The sample is drawn from two files whose
# mutants the suite kills in seconds: a survivor costs a whole run of the
# fast suite, and a sample of twelve from every file took 12 minutes on 15
# cores, far more on 2. Two workers, two builds, whatever the cores. The
# whole run is in doc/development.md, "Mutation testing".
set -euo pipefail
apt-get install -y -qq --no-install-recommends python3 git cmake g++ make googletest libgtest-dev strace >/dev/null

python3 tools/mutate.py --sample 6 --seed 1 --jobs 2 --files cli/reasons.cpp extract/output_name.cpp \
  --scratch build-mutation-ci
