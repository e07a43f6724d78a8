#!/usr/bin/env bash
# Runs the whole test suite under valgrind memcheck against the installed
# package (or the package in the given directory, installed first into a
# private library). Any error valgrind reports fails the run. The random
# tests run fewer tables here (VELMORA_RANDOM_TABLES), never none.
# Usage: bash tools/valgrind.sh [package directory]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
package=$(cd "${1:-$root}" && pwd)

if ! command -v valgrind >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  apt-get update -qq >/dev/null && apt-get install -y -qq valgrind >/dev/null
fi

# Tests that start worker processes test the future framework, not the
# native code, and would run the workers outside the tool: skipped here.
export VELMORA_NO_WORKERS=1
# Tests of allocations too large for any machine are skipped too: the tools
# abort on them instead of failing the allocation.
export VELMORA_MEMORY_TOOL=1
# The snapshots of the messages are checked too (testthat skips them on CRAN).
export NOT_CRAN=true
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/lib"
cp -R "$package" "$work/Velmora"
R CMD INSTALL --preclean --no-test-load -l "$work/lib" "$work/Velmora" \
  > "$work/install.log" 2>&1 || {
  cat "$work/install.log"
  echo "0 passed, 0 failed"
  exit 1
}

# The test files of what is R code alone (checks and messages, calendars,
# table and time-type handling, column selection, the steps table's class,
# time scales and what falls outside them, expected counts, chunk sources,
# figures) reach the native
# routines only as every other file does, and take most of the time under
# valgrind: they run in the other two runs, not here.
export VELMORA_TEST_EXCLUDE="${VELMORA_TEST_EXCLUDE:-^(autoplot|by-selection|calendar|chunks|chunks-vignette|clock-changes|columns-masking|conditions|data-frames|expected|lexis-datetimes|messages|outside|plot|steps-class|time-scales|time-types)\$}"
cd "$package"
VELMORA_RANDOM_TABLES="${VELMORA_RANDOM_TABLES:-100}" R_LIBS="$work/lib" \
  R --vanilla --quiet --no-echo \
    -d "valgrind --error-exitcode=1 --leak-check=no --track-origins=yes --quiet" \
    -f "$root/tools/run-tests.R" --args "$package/tests/testthat"
