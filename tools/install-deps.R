# Installs the R packages that building, checking, testing and benchmarking
# Velmora need, skipping those already present. Packages come from the repository R is
# configured with; without one, Debian's r-cran-* packages are used instead.
needed <- c("Rcpp", "testthat", "bench")
extra <- commandArgs(trailingOnly = TRUE)
needed <- unique(c(needed, extra))
missing <- needed[!vapply(needed, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing) == 0) quit(status = 0)

repos <- getOption("repos")
has_repo <- length(repos) > 0 && !all(repos %in% c("", "@CRAN@"))
if (has_repo) {
  message("Installing from the configured repository: ", paste(missing, collapse = ", "))
  install.packages(missing, Ncpus = max(1L, parallel::detectCores() - 1L))
} else {
  debian <- paste0("r-cran-", tolower(missing))
  message("No repository configured; installing ", paste(debian, collapse = ", "))
  status <- system2("apt-get", c("install", "-y", debian))
  if (status != 0) stop("apt-get could not install ", paste(debian, collapse = ", "))
}
still_missing <- missing[!vapply(missing, requireNamespace, logical(1), quietly = TRUE)]
if (length(still_missing) > 0) {
  stop("Could not install: ", paste(still_missing, collapse = ", "))
}
