#!/usr/bin/env bash
# Builds the tarball and runs R CMD check --as-cran on it under CRAN's
# settings: NOT_CRAN unset, so only the lean core of the tests runs (see
# skip_lean_on_cran() in tests/testthat/helper-cran.R). Runs on any machine
# with R and the package's dependencies, with or without the internet:
# - suggested packages that are not installed (duckdb and fst compile for
#   many minutes and are installed only on request) are left out, and the
#   tests and vignettes that need them skip;
# - CRAN's incoming checks that need the internet (URLs, the package's name
#   on CRAN) are off;
# - the orphaned-package check reads CRAN's list of packages from a local
#   copy: the real one where it can be fetched, else a stand-in made from
#   the installed packages.
# Prints the time of the check and of its tests, every NOTE, WARNING and
# ERROR, which of the NOTEs are this machine's rather than the package's,
# the Status line, and the reason whenever the check cannot run.
# Not part of CI (bash tools/check.sh runs the whole suite there).
# Usage: bash tools/check-cran.sh   (with Velmora's dependencies installed)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

say() { echo "check-cran.sh: $*"; }
cannot() {  # reason, then the log whose end explains it
  say "the check cannot run: $1" >&2
  [ -n "${2:-}" ] && [ -f "$2" ] && tail -n 25 "$2" >&2
  exit 1
}

command -v R >/dev/null 2>&1 || cannot "R is not on the PATH"
missing=$(Rscript -e 'p <- c("Rcpp", "rlang", "tidyselect", "knitr", "rmarkdown", "testthat")
  cat(p[!vapply(p, function(x) nzchar(system.file(package = x)), TRUE)])' 2>&1) ||
  cannot "R does not start: $missing"
[ -z "$missing" ] ||
  cannot "the packages $missing are not installed (Rscript tools/install-deps.R installs them)"
command -v pandoc >/dev/null 2>&1 ||
  cannot "pandoc is not installed, and the vignettes need it (apt-get install pandoc)"

unset NOT_CRAN
export _R_CHECK_CRAN_INCOMING_REMOTE_=FALSE
export _R_CHECK_FORCE_SUGGESTS_=false
# The PDF manual needs LaTeX: without it the check would end in an ERROR of
# this machine's, so the manual is left out. It uses the inconsolata font
# where LaTeX has it; Debian has it only in texlive-fonts-extra, so without
# it the manual is made without.
manual=()
if ! command -v pdflatex >/dev/null 2>&1; then
  manual=(--no-manual)
  say "no LaTeX (pdflatex) here: the PDF manual is not made (--no-manual)"
elif command -v kpsewhich >/dev/null 2>&1 && [ -z "$(kpsewhich inconsolata.sty)" ]; then
  export R_RD4PDF="times,hyper"
  say "no inconsolata for LaTeX here; the manual is made without it"
fi

# CRAN's list of packages, read by the orphaned-package check whenever a
# dependency or a suggested package is not installed, from R_CRAN_WEB.
# R reads it from the repository's web area, which a package registry's
# mirror or an offline machine does not serve: the check then stops.
mkdir -p "$work/cran-web/web/packages"
env -u R_CRAN_WEB Rscript -e '
  out <- commandArgs(trailingOnly = TRUE)[[1]]
  options(timeout = 15)
  why <- character(0)
  real <- tryCatch(withCallingHandlers(tools:::CRAN_package_db(), warning = function(w) {
    why <<- c(why, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = function(e) e)
  if (is.data.frame(real)) {
    saveRDS(real[c("Package", "Maintainer")], out)
    cat("fetched\n")
  } else {
    installed <- rownames(utils::installed.packages())
    maintainer <- vapply(installed, function(p) {
      m <- suppressWarnings(utils::maintainer(p))
      if (is.na(m)) "" else m
    }, "")
    saveRDS(data.frame(Package = installed, Maintainer = unname(maintainer)), out)
    cat("stand-in:", paste(unique(c(why, conditionMessage(real))), collapse = "; "), "\n")
  }' "$work/cran-web/web/packages/packages.rds" > cran-db.log 2>&1 ||
  cannot "R could not write the list of packages" cran-db.log
export R_CRAN_WEB="file://$work/cran-web"
case $(head -n 1 cran-db.log) in
  fetched) say "CRAN's list of packages fetched for the orphaned-package check" ;;
  stand-in*)
    say "CRAN's list of packages cannot be read here ($(sed 's/^stand-in: *//' cran-db.log | tr -s '\n' ' '))"
    say "the orphaned-package check reads a stand-in made from the installed packages:" \
      "it cannot tell whether a package that is not installed here is orphaned" ;;
esac

say "building the tarball (the vignettes run here)"
R CMD build "$root" > build.log 2>&1 || cannot "R CMD build failed" build.log
tarball=$(ls Velmora_*.tar.gz 2>/dev/null)
[ -n "$tarball" ] || cannot "R CMD build wrote no tarball" build.log
say "R CMD check --as-cran $tarball, NOT_CRAN unset"
start=$(date +%s)
R CMD check --as-cran ${manual[@]+"${manual[@]}"} "$tarball" > check.log 2>&1
status=$?
say "the check took $(( $(date +%s) - start )) s"
grep -E '^\s*Running .testthat\.R.' check.log | sed 's/^ */check-cran.sh: tests under CRAN'"'"'s settings: /'
# Each NOTE, WARNING or ERROR with the lines that explain it, from the
# check's own log (in the console's, R's warnings can split a line from
# its verdict).
# A few verdicts stand on a line of their own, with no "checking" line.
log=Velmora.Rcheck/00check.log
[ -f "$log" ] || log=check.log
kept=${TMPDIR:-/tmp}/velmora-check-cran.log
cp "$log" "$kept" 2>/dev/null && say "the check's log: $kept"
awk '/^(\* .*\.\.\. ?(\[.*\] )?| )(NOTE|WARNING|ERROR)$/ { show = 1; print; next }
     /^\* / { show = 0 } show' "$log" > problems.log
cat problems.log

# The NOTEs (and WARNINGs) that come of this machine rather than of the
# package.
machine_notes() {
  awk '/^(\* .*\.\.\. ?(\[.*\] )?| )(NOTE|WARNING)$/ { head = $0; next }
       /^\* / { head = "" }
       head != "" { print head " | " $0 }' problems.log |
    while IFS= read -r line; do
      case $line in
        *"future file timestamps"*"unable to verify current time"*)
          echo "'unable to verify current time': no time server reached from here" ;;
        *"package dependencies"*"suggested but not available"*)
          echo "suggested packages not installed here: $(sed -n '/^\* checking package dependencies/,/^\* checking if/p' \
            "$log" | grep -oE "(‘|')[^’']+(’|')" | sed -E "s/‘|’|'//g" | sort -u | tr '\n' ' ')" ;;
        *"qpdf"*"is needed"*)
          echo "no qpdf here to check the sizes of PDFs (apt-get install qpdf)" ;;
        *"compilation flags used"*"non-portable flag"*)
          # The package sets no flags of its own (no src/Makevars): they are
          # those this machine's R was built with.
          ls "$root"/src/Makevars* >/dev/null 2>&1 ||
            echo "the compiler flags this machine's R was built with (not of src/)" ;;
        *"HTML version of manual"*"tidy"*)
          echo "no HTML Tidy here to validate the HTML manual" ;;
        *"PDF version of manual"*)
          echo "the PDF manual: LaTeX or its fonts here" ;;
      esac
    done | sort -u
}
notes=$(machine_notes)
if [ -n "$notes" ]; then
  say "of these, the machine's, not the package's:"
  sed 's/^/  - /' <<<"$notes"
fi
found=$(grep -cE '^(\* .*\.\.\. ?(\[.*\] )?| )(NOTE|WARNING|ERROR)$' problems.log)
mine=$(grep -c . <<<"$notes")
if [ "$found" -gt 0 ]; then
  if [ "$found" -le "$mine" ]; then
    say "none is the package's own"
  else
    say "$(( found - mine )) of the $found are the package's own"
  fi
fi

status_line=$(grep -E '^Status:' check.log | tail -n 1)
if [ -z "$status_line" ]; then
  cannot "R CMD check stopped before its Status line (exit $status)" "$log"
fi
echo "$status_line"
exit "$status"
