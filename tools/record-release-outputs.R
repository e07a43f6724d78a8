# Records the outputs of an installed version of Velmora on the random
# tables of the tests (tests/testthat/helper-random-tables.R), as the
# fixture that the tests compare with: run it once with the version that
# the tests are to stay equal to, bit for bit.
# Usage: Rscript tools/record-release-outputs.R [library of that version]
args <- commandArgs(trailingOnly = TRUE)
if (length(args) > 0) .libPaths(c(args[[1]], .libPaths()))
suppressPackageStartupMessages(library(Velmora))
test_path <- function(...) file.path("tests", "testthat", ...)
`%||%` <- function(x, y) if (is.null(x)) y else x
source(test_path("helper-random-tables.R"))

quietly <- function(expr) suppressWarnings(suppressMessages(expr))
placement <- lapply(placement_cases(), function(case) {
  quietly(do.call(discretize, case_arguments(case)))
})
counted <- lapply(counted_cases(), function(case) {
  quietly(do.call(discretize, case_arguments(case)))
})
steps <- lapply(steps_cases(), function(case) {
  table <- quietly(do.call(step_totals, case_arguments(case)))
  list(columns = as.list(table), about = attr(table, "steps"))
})
# Calendar boundaries around clock changes, with the inputs: the zones
# sampled depend on this machine's time zone database.
clock_cases <- local({
  lines <- readLines(test_path("test-clock-changes.R"))
  first <- grep("^clock_cases <- list", lines)
  last <- first + which(lines[-seq_len(first)] == ")")[[1]]
  eval(parse(text = lines[first:last]))
})
calendar <- lapply(calendar_grid_cases(clock_cases), function(case) {
  unit <- Velmora:::parse_calendar_step(case$step)
  days <- floor(c(case$earliest, case$latest) / 86400)
  case$breaks <- Velmora:::calendar_breaks(unit, "POSIXct", case$tz, case$earliest, case$latest,
                                           case$origin, case$n_steps)
  case$date_breaks <- Velmora:::calendar_breaks(unit, "Date", NULL, days[[1]], days[[2]],
                                                case$date_origin, case$n_steps)
  case
})
far_origin <- as.numeric(as.POSIXct("2590-01-31 01:30", tz = "Europe/London"))
far_months <- Velmora:::calendar_breaks(Velmora:::parse_calendar_step("month"), "POSIXct",
                                        "Europe/London", far_origin, far_origin, far_origin,
                                        70000L)
saveRDS(list(version = as.character(packageVersion("Velmora")), placement = placement,
             counted = counted, steps = steps, calendar = calendar, far_months = far_months),
        test_path("fixtures", "release-outputs.rds"), compress = "xz")
cat("Recorded", length(placement), "placement,", length(counted), "counted and", length(steps),
    "steps tables of Velmora", as.character(packageVersion("Velmora")), "\n")
