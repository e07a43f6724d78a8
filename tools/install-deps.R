# Installs the R packages that building, checking, testing and benchmarking
# Velmora need, skipping those already present. Packages come from the
# repository R is configured with; without one, Debian's r-cran-* packages
# are used instead. Rcpp, testthat, knitr and rmarkdown (the vignette) are
# required; bench, data.table and survival (for bench/), future and
# progressr (chunks on workers) and DBI with RSQLite (a database source in
# the tests) are
# installed when they can be, and their absence only skips what needs them.
# Usage: Rscript tools/install-deps.R [more packages]
required <- unique(c("Rcpp", "testthat", "knitr", "rmarkdown",
                     commandArgs(trailingOnly = TRUE)))
optional <- c("bench", "data.table", "future", "progressr", "DBI", "RSQLite", "survival")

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
    install.packages(packages, Ncpus = max(1L, parallel::detectCores() - 1L))
  } else {
    debian <- paste0("r-cran-", tolower(packages))
    message("No repository configured; installing ", paste(debian, collapse = ", "))
    system2("apt-get", c("install", "-y", debian))
  }
}

install(is_missing(c(required, optional)))
still_missing <- is_missing(required)
if (length(still_missing) > 0) {
  stop("Could not install: ", paste(still_missing, collapse = ", "))
}
if (length(is_missing(optional)) > 0) {
  message("Not installed (what needs them is skipped): ",
          paste(is_missing(optional), collapse = ", "))
}
