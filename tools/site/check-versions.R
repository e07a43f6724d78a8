# Says whether this R has what tools/site.sh builds the site with: pkgdown,
# the packages it and the articles run on, each at the version that the
# package depending on it asks for. The versions are those that load first
# on the library paths, so an older copy in Debian's library ahead of a newer
# one is caught here rather than halfway through the build (evaluate 0.20
# stops pkgdown with "Failed to parse Rd").
# Usage: Rscript tools/site/check-versions.R   (exits 1 and says why if not);
# sourced, it leaves the packages to install in `to_install`.

# Floors beyond what the packages' DESCRIPTION files declare: pkgdown runs
# the examples through evaluate, whose versions before 0.24.0 it cannot use.
at_least <- c(evaluate = "0.24.0", pkgdown = "2.0.0", rmarkdown = "2.8", knitr = "1.30")
needed <- c(names(at_least), "downlit", "ggplot2")

version_of <- function(p) {
  path <- system.file(package = p)
  if (!nzchar(path)) return(NA_character_)
  read.dcf(file.path(path, "DESCRIPTION"), "Version")[[1]]
}

# The declared floors of each needed package's Imports and Depends, down the
# tree of pkgdown's dependencies.
declared <- list()
seen <- character(0)
queue <- needed
while (length(queue) > 0) {
  p <- queue[[1]]
  queue <- queue[-1]
  if (p %in% seen) next
  seen <- c(seen, p)
  path <- system.file(package = p)
  if (!nzchar(path)) next
  fields <- read.dcf(file.path(path, "DESCRIPTION"), c("Depends", "Imports", "LinkingTo"))
  requirement <- unlist(strsplit(paste(fields[!is.na(fields)], collapse = ","), ","))
  requirement <- trimws(gsub("\\s+", " ", requirement))
  requirement <- requirement[nzchar(requirement)]
  name <- sub("\\s*\\(.*$", "", requirement)
  floor <- ifelse(grepl(">=", requirement), sub(".*>=\\s*([^) ]+).*", "\\1", requirement), NA)
  keep <- name != "R" & !name %in% rownames(installed.packages(priority = "base"))
  for (k in which(keep)) {
    if (!is.na(floor[[k]])) declared[[length(declared) + 1]] <- c(name[[k]], floor[[k]], p)
  }
  queue <- c(queue, name[keep])
}

# The problems, each with the package to install.
problems <- character(0)
to_install <- character(0)
for (p in needed) {
  v <- version_of(p)
  if (is.na(v)) {
    problems <- c(problems, sprintf("%s is not installed", p))
    to_install <- c(to_install, p)
  } else if (p %in% names(at_least) && package_version(v) < at_least[[p]]) {
    problems <- c(problems, sprintf("%s %s is older than %s, which the build needs (at %s)",
                                    p, v, at_least[[p]], system.file(package = p)))
    to_install <- c(to_install, p)
  }
}
for (d in declared) {
  v <- version_of(d[[1]])
  if (is.na(v)) {
    problems <- c(problems, sprintf("%s, which %s imports, is not installed", d[[1]], d[[3]]))
    to_install <- c(to_install, d[[1]])
  } else if (package_version(v) < d[[2]]) {
    problems <- c(problems, sprintf("%s %s is older than %s, which %s asks for (at %s)",
                                    d[[1]], v, d[[2]], d[[3]], system.file(package = d[[1]])))
    to_install <- c(to_install, d[[1]])
  }
}
problems <- unique(problems)
to_install <- unique(to_install)
# Sourced (by tools/install-deps.R --site), it only leaves `to_install`.
if (sys.nframe() > 0L) {
  # nothing to say
} else if (length(problems) > 0) {
  cat("site.sh: this R cannot build the site:\n", paste0("  - ", problems, "\n"), sep = "")
  cat("site.sh: run bash tools/site.sh without --no-install, or",
      "Rscript tools/install-deps.R --site, to install them\n")
  quit(status = 1)
} else {
  cat(sprintf("site.sh: %s\n", paste(vapply(names(at_least), function(p) {
    paste(p, version_of(p))
  }, ""), collapse = ", ")))
}
