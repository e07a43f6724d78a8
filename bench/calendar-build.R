# Benchmark of building calendar grids: days, weeks, months and years in UTC,
# in a zone with clock changes, and for dates, from step_breaks() with
# `n_steps` (the grid a user confirms) and derived from the latest end.
# Usage, from the package root with the package installed:
#   Rscript bench/calendar-build.R          # the full run (about two minutes)
#   Rscript bench/calendar-build.R 0.01     # every grid a hundredth as long
# Each grid is built once; the time is the elapsed time and the memory the
# most that R held at once during the build, beyond what it held before.
suppressPackageStartupMessages(library(Velmora))
args <- commandArgs(trailingOnly = TRUE)
scale <- if (length(args) > 0) as.numeric(args[[1]]) else 1

utc <- function(x) as.POSIXct(x, tz = "UTC")
berlin <- function(x) as.POSIXct(x, tz = "Europe/Berlin")
day_one <- as.Date("2026-03-02")

cases <- list(
  list("days, UTC", 2e7, quote(step_breaks(utc("2026-03-02 10:00"), utc("2026-03-02 11:00"),
                                           step = "day", n_steps = n))),
  list("days, Europe/Berlin", 2e7,
       quote(step_breaks(berlin("2026-03-02 10:00"), berlin("2026-03-02 11:00"),
                         step = "day", n_steps = n))),
  list("days from 08:30, Europe/Berlin", 1e6,
       quote(step_breaks(berlin("2026-03-02 10:00"), berlin("2026-03-02 11:00"), step = "day",
                         origin = berlin("2026-03-02 08:30"), n_steps = n))),
  list("days, Date", 2e7, quote(step_breaks(day_one, day_one + 1, step = "day", n_steps = n))),
  list("days to the latest end, Europe/Berlin", 9e6,
       quote(step_breaks(berlin("2026-03-02 10:00"), berlin("2026-03-02 11:00") + n * 86400,
                         step = "day"))),
  list("weeks, Europe/Berlin", 1e6,
       quote(step_breaks(berlin("2026-03-02 10:00"), berlin("2026-03-02 11:00"),
                         step = "week", n_steps = n))),
  list("months, UTC", 1e6, quote(step_breaks(utc("2026-03-02 10:00"), utc("2026-03-02 11:00"),
                                             step = "month", n_steps = n))),
  list("months, Europe/Berlin", 1e6,
       quote(step_breaks(berlin("2026-03-02 10:00"), berlin("2026-03-02 11:00"),
                         step = "month", n_steps = n))),
  list("months, Date", 1e6, quote(step_breaks(day_one, day_one + 1, step = "month",
                                              n_steps = n))),
  list("quarters, America/New_York", 1e5,
       quote(step_breaks(as.POSIXct("2026-03-02", tz = "America/New_York"),
                         as.POSIXct("2026-03-03", tz = "America/New_York"),
                         step = "quarter", n_steps = n))),
  list("years, Europe/Berlin", 1e5,
       quote(step_breaks(berlin("2026-03-02 10:00"), berlin("2026-03-02 11:00"),
                         step = "year", n_steps = n)))
)

rows <- lapply(cases, function(case) {
  n <- max(10, round(case[[2]] * scale))
  invisible(gc(reset = TRUE))
  before <- sum(gc()[, 2])
  seconds <- system.time(breaks <- eval(case[[3]]))[["elapsed"]]
  peak <- sum(gc()[, 6]) - before
  stopifnot(length(breaks) == n + 1 || is.null(case[[3]]$n_steps))
  data.frame(grid = case[[1]], steps = length(breaks) - 1, seconds = seconds,
             us_per_step = 1e6 * seconds / (length(breaks) - 1), peak_mb = round(peak))
})
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
