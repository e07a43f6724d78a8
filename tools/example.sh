#!/usr/bin/env bash
# Sets Velmora up on this machine and runs its main job on the example data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install.sh
Rscript tools/example.R
