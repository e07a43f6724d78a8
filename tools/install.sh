#!/usr/bin/env bash
# Installs what Velmora needs on this machine, then the package itself.
# With --minimal, only Rcpp, rlang and tidyselect, all that installing and running the
# package needs; otherwise also pandoc and the R packages that checking, the tests,
# the vignettes and the benchmarks use. The vignettes are built and installed
# with the package wherever knitr, rmarkdown and pandoc are present, so that
# vignette("Velmora") finds them; elsewhere the package is installed without
# them (their source is in vignettes/).
# Usage: bash tools/install.sh [--minimal] [extra R packages...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

minimal=false
if [ "${1:-}" = "--minimal" ]; then
  minimal=true
  shift
fi

# The vignettes need pandoc; README.md and NEWS.md are checked with it.
if ! $minimal && ! command -v pandoc >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1 \
    && [ "$(id -u)" = 0 ]; then
  echo "install.sh: installing pandoc"
  apt-get update -qq >/dev/null && apt-get install -y -qq pandoc >/dev/null
fi
if $minimal; then
  Rscript tools/install-deps.R --minimal "$@"
else
  Rscript tools/install-deps.R "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The package's few source files compile side by side.
export MAKEFLAGS="${MAKEFLAGS:--j$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)}"
fail() {
  cat "$1"
  exit 1
}

if Rscript -e 'ok <- all(nzchar(c(system.file(package = "knitr"), system.file(package = "rmarkdown")))) &&
                 rmarkdown::pandoc_available("2.8"); quit(status = if (ok) 0 else 1)' \
    >/dev/null 2>&1; then
  echo "install.sh: building Velmora with its vignettes, then installing it"
  (cd "$work" && R CMD build --no-resave-data "$root" > build.log 2>&1) || fail "$work/build.log"
  R CMD INSTALL --clean "$work"/Velmora_*.tar.gz > "$work/install.log" 2>&1 ||
    fail "$work/install.log"
else
  echo "install.sh: installing Velmora without its vignettes (knitr, rmarkdown or pandoc" \
    "2.8 is missing; bash tools/check.sh installs them)"
  R CMD INSTALL --preclean --clean . > "$work/install.log" 2>&1 || fail "$work/install.log"
fi
