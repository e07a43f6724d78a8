# Installs the R packages Velmora needs, skipping those already present.
# Packages come from the repository R is configured with; without one,
# Debian's r-cran-* packages are used instead.
#
# With --minimal, only what installing and running the package needs: Rcpp,
# rlang and tidyselect.
# Otherwise also what checking, testing and the vignettes need (testthat,
# knitr, rmarkdown, withr), and, when they can be had, bench, data.table,
# survival and nycflights13 (for bench/; the aircraft of the load-profiles article), future and
# progressr (chunks on workers), DBI with RSQLite (a
# database source in the tests and a vignette), and tibble, dplyr, ggplot2,
# lubridate, clock, ivs and hms (the data-frame form, autoplot() and the time
# types of other packages), future.mirai and future.batchtools (chunks on
# mirai daemons and as scheduler jobs), Epi and popEpi (their cohorts and
# splitting beside the rate tables in the vignette and the tests); the absence of those only skips what
# needs them.
# With --heavy, also the packages that take many minutes to compile, wanted
# by bench/chunks.R and by the tests and recipes that skip without them:
# duckdb, and fst for the benchmark's files (an Arrow reader is shown on paper only).
# With --site, also pkgdown, for the documentation site (tools/site.sh).
# Usage: Rscript tools/install-deps.R [--minimal] [--heavy] [--site] [more packages]
args <- commandArgs(trailingOnly = TRUE)
minimal <- "--minimal" %in% args
heavy <- "--heavy" %in% args
site <- "--site" %in% args
extra <- setdiff(args, c("--minimal", "--heavy", "--site"))
required <- unique(c("Rcpp", "rlang", "tidyselect",
                     if (!minimal) c("testthat", "knitr", "rmarkdown", "withr"),
                     if (site) "pkgdown", extra))
optional <- if (minimal) character(0) else
  c("bench", "data.table", "future", "globals", "hms", "progressr", "DBI", "RSQLite", "tibble",
    "dplyr", "vctrs", "pillar", "ggplot2", "lubridate", "clock", "ivs", "survival",
    "nycflights13", "mirai", "future.mirai", "batchtools", "future.batchtools", "Epi", "popEpi")
# Minutes each to compile on two cores: only on request.
if (heavy) optional <- c(optional, "fst", "duckdb")

# Looked up without loading them: a namespace loaded here (testthat loads an
# older rlang, say) would keep a package installed later from loading.
is_missing <- function(packages) {
  packages[!nzchar(vapply(packages, function(p) system.file(package = p), character(1)))]
}

install <- function(packages) {
  if (length(packages) == 0) return(invisible())
  repos <- getOption("repos")
  if (length(repos) > 0 && !all(repos %in% c("", "@CRAN@"))) {
    message("Installing from the configured repository: ", paste(packages, collapse = ", "))
    cores <- max(1L, parallel::detectCores(), na.rm = TRUE)
    ncpus <- max(1L, min(length(packages), cores - 1L))
    # A few packages (Rcpp alone, say) compile their own files in parallel,
    # within the cores that the packages installed side by side leave.
    if (!nzchar(Sys.getenv("MAKEFLAGS"))) {
      Sys.setenv(MAKEFLAGS = paste0("-j", max(1L, cores %/% ncpus)))
    }
    install.packages(packages, Ncpus = ncpus)
  } else {
    debian <- paste0("r-cran-", tolower(packages))
    message("No repository configured; installing ", paste(debian, collapse = ", "))
    system2("apt-get", c("install", "-y", debian))
  }
}

# Older versions that may sit in Debian's library ahead of newer ones (pkgdown
# runs the examples through evaluate, and needs a newer one than Debian 12
# has): those that tools/site/check-versions.R finds too old for the site.
too_old <- character(0)
if (site) {
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  checker <- file.path(dirname(script), "site", "check-versions.R")
  if (length(checker) == 1L && file.exists(checker)) {
    found <- new.env()
    sys.source(checker, envir = found)
    too_old <- found$to_install
  }
}

install(unique(c(is_missing(c(required, optional)), too_old)))
still_missing <- is_missing(required)
if (length(still_missing) > 0) {
  stop("Could not install: ", paste(still_missing, collapse = ", "))
}
if (length(is_missing(optional)) > 0) {
  message("Not installed (what needs them is skipped): ",
          paste(is_missing(optional), collapse = ", "))
}
