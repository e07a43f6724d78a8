# The files that a reader walks through when following one call as a
# tracer steps through it: every function of the package's namespace is
# traced on entry and on exit, so the file of the running function is known
# at each step (a call moves into the callee's file, its return back into
# the caller's). Prints, for each call, the files in the order first visited,
# the number of switches of file, how many of them go back into a file
# already left, and the stages that the call built (the placement plans
# chosen among them).
# Usage, from the package root with Velmora installed: Rscript tools/trace-files.R
suppressPackageStartupMessages(library(Velmora))
options(width = 200)
ns <- asNamespace("Velmora")

# The file of each function defined at the top level of R/.
file_of <- list()
for (path in list.files("R", pattern = "[.]R$", full.names = TRUE)) {
  for (e in as.list(parse(path, keep.source = FALSE))) {
    if (is.call(e) && (identical(e[[1]], as.name("<-")) || identical(e[[1]], as.name("="))) &&
        is.name(e[[2]]) && is.call(e[[3]]) && identical(e[[3]][[1]], as.name("function"))) {
      file_of[[as.character(e[[2]])]] <- basename(path)
    }
  }
}
# RcppExports.R wraps the two routines: walking into it is walking into the
# native code, which the reader does not follow.
file_of <- file_of[file_of != "RcppExports.R"]

walk <- new.env()
walk$files <- character()
walk$entered <- character()
walk$stack <- character()
walk$plans <- character()
enter <- function(file) {
  walk$stack <- c(walk$stack, file)
  walk$files <- c(walk$files, file)
  walk$entered <- c(walk$entered, file)
}
leave <- function() {
  walk$stack <- walk$stack[-length(walk$stack)]
  if (length(walk$stack) > 0L) walk$files <- c(walk$files, walk$stack[[length(walk$stack)]])
}
for (name in names(file_of)) {
  if (!exists(name, envir = ns, inherits = FALSE) || !is.function(get(name, envir = ns))) next
  suppressMessages(trace(name, where = ns, print = FALSE,
                         tracer = bquote(enter(.(file_of[[name]]))),
                         exit = quote(leave())))
}
# The plan of the cells, as the call chose it.
if (exists("cell_plan", envir = ns, inherits = FALSE)) {
  invisible(suppressMessages(trace("cell_plan", where = ns, print = FALSE,
                         tracer = bquote(enter(.(file_of[["cell_plan"]]))),
                         exit = quote({
                           walk$plans <- c(walk$plans, returnValue())
                           leave()
                         }))))
}

summarise_walk <- function(files) {
  runs <- rle(files)$values
  switches <- length(runs) - 1L
  back <- sum(duplicated(runs))
  list(order = unique(runs), switches = switches, back = back)
}

set.seed(2)
origin <- as.POSIXct("2026-01-01", tz = "UTC")
n <- 2000
start <- origin + round(runif(n, 0, 30 * 86400 - 7200))
sessions <- data.frame(start = start, end = start + round(runif(n, 600, 7200)),
                       kw = round(runif(n, 3, 22), 1),
                       station = sample(sprintf("st%02d", 1:10), n, replace = TRUE))
cohort <- data.frame(entry = as.Date("2000-01-01") + sample(0:3650, n, replace = TRUE))
cohort$exit <- cohort$entry + 1 + round(rexp(n, 1 / 900))
cohort$birth <- cohort$entry - sample(20:80, n, replace = TRUE) * 365
cohort$died <- runif(n) < 0.1
cohort$sex <- sample(c("f", "m"), n, replace = TRUE)
years <- seq(as.Date("2000-01-01"), as.Date("2015-01-01"), by = "year")
chunks <- split(sessions, rep(1:3, length.out = n))
quarters <- seq(origin, by = 900, length.out = 30 * 96 + 1)
calls <- list(
  `step_totals(sessions, by = station)` = quote(
    step_totals(sessions, start, end, kw, step = "15 mins", by = station)),
  `step_totals(age, time_since, events)` = quote(
    step_totals(cohort, entry, exit, 1, breaks = years, by = sex, age = birth,
                age_breaks = c(0, 40, 60, Inf), time_since = list(fu = entry),
                time_since_breaks = list(fu = c(0, 1, 5, Inf)), events = died)),
  `discretize_chunks(3 chunks)` = quote(
    discretize_chunks(chunks, start, end, kw, breaks = quarters, by = station,
                      levels = sprintf("st%02d", 1:10)))
)
for (name in names(calls)) {
  walk$files <- character()
  walk$entered <- character()
  walk$stack <- character()
  walk$plans <- character()
  invisible(suppressWarnings(suppressMessages(eval(calls[[name]]))))
  s <- summarise_walk(walk$entered)
  both <- summarise_walk(walk$files)
  cat(sprintf(paste0("\n%s\n  %d files, %d switches on entering functions (%d back into a file ",
                     "already left); %d counting the returns too\n  %s\n"),
              name, length(s$order), s$switches, s$back, both$switches,
              paste(s$order, collapse = " > ")))
  if (length(walk$plans) > 0L) {
    cat(sprintf("  cell plan: %s\n", paste(unique(walk$plans), collapse = ", ")))
  }
}
