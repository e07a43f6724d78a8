#!/usr/bin/env bash
# Builds the tarball and runs R CMD check --as-cran on it under CRAN's
# settings: NOT_CRAN unset, so only the lean core of the tests runs (see
# skip_lean_on_cran() in tests/testthat/helper-cran.R). The checks that need
# the internet (CRAN's incoming checks of URLs and of the package's name on
# CRAN) are off: this machine reaches only package registries. Prints the
# time of the check and of its tests, and every NOTE, WARNING and ERROR.
# Not part of CI (bash tools/check.sh runs the whole suite there).
# Usage: bash tools/check-cran.sh   (with Velmora's dependencies installed)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

unset NOT_CRAN
export _R_CHECK_CRAN_INCOMING_REMOTE_=FALSE
# The PDF manual uses the inconsolata font where LaTeX has it; Debian has it
# only in texlive-fonts-extra, so without it the manual is made without.
if command -v kpsewhich >/dev/null 2>&1 && [ -z "$(kpsewhich inconsolata.sty)" ]; then
  export R_RD4PDF="times,hyper"
  echo "check-cran.sh: no inconsolata for LaTeX here; the manual is made without it"
fi

if ! R CMD build "$root" > build.log 2>&1; then
  cat build.log
  exit 1
fi
tarball=$(ls Velmora_*.tar.gz)
echo "check-cran.sh: R CMD check --as-cran $tarball, NOT_CRAN unset"
start=$(date +%s)
R CMD check --as-cran "$tarball" > check.log 2>&1
status=$?
echo "check-cran.sh: the check took $(( $(date +%s) - start )) s"
grep -E '^\s*Running .testthat\.R.' check.log | sed 's/^ */check-cran.sh: tests under CRAN'"'"'s settings: /'
# Each NOTE, WARNING or ERROR with the lines that explain it.
awk '/^\* .*\.\.\. (NOTE|WARNING|ERROR)/ { show = 1; print; next }
     /^\* / { show = 0 } show' check.log
grep -E '^Status:' check.log
exit "$status"
