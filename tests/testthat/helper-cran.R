# Under CRAN's settings (NOT_CRAN unset, as in a plain R CMD check) only a
# lean core runs: a check there must finish in a minute or so and start no
# worker processes. The heavy sweeps (the random tables of the routines, the
# chunks on every plan, the calendar sweep over many zones) run where
# NOT_CRAN=true, as tools/check.sh and so CI set it. Interactive runs keep
# them, as testthat's skip_on_cran() does.
skip_lean_on_cran <- function() {
  skip_if(!interactive() && !identical(Sys.getenv("NOT_CRAN"), "true"),
          "a heavy test: it runs where NOT_CRAN=true")
}
