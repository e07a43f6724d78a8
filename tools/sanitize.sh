#!/usr/bin/env bash
# Runs the whole test suite against Velmora built with AddressSanitizer and
# UndefinedBehaviorSanitizer. Any report stops R and fails the run.
# Usage: bash tools/sanitize.sh [package directory]   (default: this checkout)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
package=$(cd "${1:-$root}" && pwd)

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
flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"
cat > "$work/Makevars" <<MAKEVARS
CC = gcc $flags
CXX = g++ $flags
CXX11 = g++ $flags
CXX14 = g++ $flags
CXX17 = g++ $flags
CXX20 = g++ $flags
CFLAGS = -g -O1
CXXFLAGS = -g -O1
CXX11FLAGS = -g -O1
CXX14FLAGS = -g -O1
CXX17FLAGS = -g -O1
CXX20FLAGS = -g -O1
LDFLAGS = -fsanitize=address,undefined
MAKEVARS

mkdir "$work/lib"
# A copy, so that the build leaves no objects in the checkout.
cp -R "$package" "$work/Velmora"
R_MAKEVARS_USER="$work/Makevars" R CMD INSTALL --preclean --no-test-load \
  -l "$work/lib" "$work/Velmora" > "$work/install.log" 2>&1 || {
  cat "$work/install.log"
  echo "0 passed, 0 failed"
  exit 1
}

# R itself is not instrumented: the sanitizer runtimes are preloaded. Leak
# reports are off, since R keeps much of its memory until it exits.
runtimes="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
cd "$package"
LD_PRELOAD="$runtimes" \
  ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  R_LIBS="$work/lib" \
  Rscript "$root/tools/run-tests.R" "$package/tests/testthat"
