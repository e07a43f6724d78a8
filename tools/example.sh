#!/usr/bin/env bash
# Sets Velmora up on this machine with the least it needs (Rcpp, rlang and tidyselect,
# installed if missing) and runs its main job on the example data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install.sh --minimal
Rscript tools/example.R
