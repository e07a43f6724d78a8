#!/usr/bin/env bash
# Builds the package tarball, runs R CMD check on it with the test suite, and
# fails on any ERROR, WARNING or NOTE. Ends with "N passed, N failed", counted
# from testthat's own summary of the run.
# Usage: bash tools/check.sh
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

echo "check.sh: installing what is missing, then Velmora"
bash tools/install.sh || { echo "0 passed, 0 failed"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Checks that need the network (the clock, CRAN's incoming checks) are off:
# this machine reaches only package registries.
export _R_CHECK_SYSTEM_CLOCK_=FALSE
export _R_CHECK_FUTURE_FILE_TIMESTAMPS_=FALSE
export _R_CHECK_CRAN_INCOMING_=FALSE
# bench is suggested for the benchmark only; the checks do not need it.
export _R_CHECK_FORCE_SUGGESTS_=FALSE
# The snapshots of the messages are checked too (testthat skips them on CRAN).
export NOT_CRAN=true

echo "check.sh: building the tarball (the vignette is run here)"
if ! R CMD build "$root" > build.log 2>&1; then
  cat build.log
  echo "0 passed, 0 failed"
  exit 1
fi
tarball=$(ls Velmora_*.tar.gz)
echo "check.sh: R CMD check of $tarball, with the whole test suite (a few minutes)"
R CMD check --no-manual "$tarball" 2>&1 | tee check.log
check_status=${PIPESTATUS[0]}

log=Velmora.Rcheck/00check.log
status_line=$(grep -E '^Status:' "$log" 2>/dev/null | tail -n 1)
# duckdb and fst are suggested but installed only on request (they
# compile for many minutes); their absence, the one NOTE it gives, is clean.
if [ "$status_line" = "Status: 1 NOTE" ] && grep -qE '^\* checking package dependencies \.\.\. NOTE$' "$log"; then
  missing=$(sed -n '/^\* checking package dependencies \.\.\. NOTE$/,/^\*/p' "$log" \
    | grep -oE "(‘|')[^’']+(’|')" | sed -E "s/‘|’|'//g" | sort -u | tr '\n' ' ')
  if [ -n "$missing" ] && [ -z "$(tr ' ' '\n' <<<"$missing" | grep -vxE 'duckdb|arrow|fst|')" ]; then
    echo "check.sh: suggested, installed only on request: $missing"
    status_line="Status: OK"
  fi
fi
failed=0
if [ "$check_status" -ne 0 ] || [ "$status_line" != "Status: OK" ]; then
  echo "R CMD check did not pass cleanly: ${status_line:-no status}"
  failed=1
fi

# testthat's summary line: [ FAIL f | WARN w | SKIP s | PASS p ]
summary=$(cat Velmora.Rcheck/tests/testthat.Rout* 2>/dev/null \
  | grep -E '^\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' | tail -n 1)
if [ -z "$summary" ]; then
  echo "The test suite did not report its results."
  echo "0 passed, 0 failed"
  exit 1
fi
fails=$(sed -E 's/.*FAIL ([0-9]+).*/\1/' <<<"$summary")
passes=$(sed -E 's/.*PASS ([0-9]+).*/\1/' <<<"$summary")
skips=$(sed -E 's/.*SKIP ([0-9]+).*/\1/' <<<"$summary")
[ "$fails" -eq 0 ] || failed=1
echo "$passes passed, $fails failed, $skips skipped"
exit "$failed"
