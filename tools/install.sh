#!/usr/bin/env bash
# Installs what Velmora needs on this machine, then the package itself.
# Usage: bash tools/install.sh [extra R packages...]
set -euo pipefail
cd "$(dirname "$0")/.."

# README.md and NEWS.md are checked with pandoc.
if ! command -v pandoc >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1 \
    && [ "$(id -u)" = 0 ]; then
  apt-get update -qq >/dev/null && apt-get install -y -qq pandoc >/dev/null
fi
Rscript tools/install-deps.R "$@"
R CMD INSTALL --preclean --clean . > "${TMPDIR:-/tmp}/velmora-install.log" 2>&1 || {
  cat "${TMPDIR:-/tmp}/velmora-install.log"
  exit 1
}
