# Benchmark of the jobs users run on calendar grids, breaks, groups and
# dates, against what an experienced R user would write with base R and
# data.table, starting from the raw times as the user has them.
# Usage, from the package root with the package installed:
#   Rscript bench/calendar.R            # the full run (a few minutes)
#   Rscript bench/calendar.R --quick    # a smaller, faster run
# Medians of repeated runs in one R process; compare the ratios, since
# absolute times move by 30 % and more between runs on shared machines.
suppressPackageStartupMessages({
  library(Velmora)
  library(bench)
})
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
n_subjects <- if (quick) 1e5 else 1e6
iterations <- if (quick) 3 else 7
peer_iterations <- if (quick) 2 else 3
has_data_table <- requireNamespace("data.table", quietly = TRUE)
source("bench/peers.R")
source("bench/timing.R")


# --- Person-years per calendar year ----------------------------------------

set.seed(1)
entry <- as.Date("1990-01-01") + sample(0:10956, n_subjects, replace = TRUE)
exit <- pmin(entry + 1 + round(rexp(n_subjects, 1 / 3000)), as.Date("2020-12-31"))
exit <- pmax(exit, entry + 1)
sex <- sample(c("female", "male"), n_subjects, replace = TRUE)
centre <- sample(sprintf("centre %03d", 1:100), n_subjects, replace = TRUE)
years <- seq(as.Date("1990-01-01"), as.Date("2021-01-01"), by = "year")
entry_ct <- as.POSIXct(entry) + 3600 * 9
exit_ct <- as.POSIXct(exit) + 3600 * 17
years_ct <- step_breaks(entry_ct, exit_ct, step = "year", tz = "UTC")

person_years <- function(kind, groups) {
  entry <- if (kind == "Date") entry else entry_ct
  exit <- if (kind == "Date") exit else exit_ct
  breaks <- if (kind == "Date") years else years_ct
  group <- if (groups == 2) sex else centre
  exprs <- list(
    velmora_breaks = quote(discretize(entry, exit, 1, breaks = breaks, by = group)),
    velmora_year = quote(discretize(entry, exit, 1, step = "year", tz = "UTC", by = group))
  )
  peers <- list(base_find_interval = quote(peer_findinterval_groups(entry, exit, 1, breaks,
                                                                    group)))
  if (has_data_table) {
    peers$data_table_join <- quote(peer_dt_join(entry, exit, 1, breaks, group))
    peers$data_table_foverlaps <- quote(peer_dt_foverlaps(entry, exit, 1, breaks, group))
  }
  here <- environment()
  # Every peer's totals agree with Velmora's.
  ours <- eval(exprs$velmora_breaks)
  for (p in names(peers)) {
    theirs <- eval(peers[[p]])
    stopifnot(isTRUE(all.equal(as.vector(theirs), as.vector(ours), tolerance = 1e-12)))
  }
  times <- rbind(time_of(exprs, iterations, here), time_of(peers, peer_iterations, here))
  ms <- setNames(times$median_ms, times$what)
  best <- names(peers)[which.min(ms[names(peers)])]
  data.frame(times = kind, groups = groups, breaks_ms = ms[["velmora_breaks"]],
             year_ms = ms[["velmora_year"]], best_peer = best, peer_ms = ms[[best]],
             peer_over_breaks = ms[[best]] / ms[["velmora_breaks"]],
             peer_over_year = ms[[best]] / ms[["velmora_year"]],
             velmora_mb = times$mem_mb[times$what == "velmora_year"],
             peer_mb = times$mem_mb[times$what == best], row.names = NULL)
}

cat(sprintf("Person-years: %g subjects, %d yearly steps\n", n_subjects, length(years) - 1))
py <- do.call(rbind, Map(person_years, c("Date", "Date", "POSIXct", "POSIXct"), c(2, 100, 2, 100)))
print(format(py, digits = 3), row.names = FALSE)

# Exactness on the same workload: days per year are whole, and person-years
# (a rate of 1 / 365.25) are within one rounding of exact arithmetic.
days <- discretize(entry, exit, 1, step = "year")
exact_days <- peer_findinterval_groups(entry, exit, 1, years, rep("all", n_subjects))
py_rate <- discretize(entry, exit, 1 / 365.25, step = "year")
exact_rate <- as.vector(exact_days) / 365.25
cat(sprintf(paste0("\nExactness: days whole: %s, equal to exact integer counts: %s; ",
                   "person-years max relative error %.2g\n\n"),
            identical(days, round(days)), identical(days, as.vector(exact_days)),
            max(abs(py_rate - exact_rate) / exact_rate)))

# Each section starts from a heap without the data of the ones before, whose
# collections would otherwise be charged to it.
rm(entry, exit, sex, centre, entry_ct, exit_ct, days, exact_days, py_rate, exact_rate)
invisible(gc())

# --- Calendar steps and breaks against a regular grid ----------------------

set.seed(2)
n_pulses <- if (quick) 1e5 else 1e6
t0 <- as.POSIXct("2026-01-01", tz = "Europe/Berlin")
calendar_row <- function(step, span_days, mean_seconds, regular_step) {
  start <- t0 + sort(runif(n_pulses, 0, span_days * 86400))
  end <- start + rexp(n_pulses, 1 / mean_seconds)
  intensity <- runif(n_pulses, 0.5, 2)
  exprs <- list(
    calendar = quote(discretize(start, end, intensity, step = step)),
    regular = quote(discretize(start, end, intensity, step = regular_step))
  )
  times <- time_of(exprs, iterations, environment())
  data.frame(step = step, steps = length(discretize(start, end, intensity, step = step)),
             calendar_ms = times$median_ms[[1]], regular_ms = times$median_ms[[2]],
             ratio = times$median_ms[[1]] / times$median_ms[[2]])
}
breaks_row <- function(n_breaks) {
  start <- sort(runif(n_pulses, 0, 1e6))
  end <- start + rexp(n_pulses, 1 / 50)
  intensity <- runif(n_pulses, 0.5, 2)
  whole <- c(0, sort(sample(1:(1e6 + 999), n_breaks - 2)), 1e6 + 1000)
  fractional <- c(0, sort(runif(n_breaks - 2, 0, 1e6 + 1000)), 1e6 + 1000)
  regular_step <- (1e6 + 1000) / (n_breaks - 1)
  exprs <- list(
    whole = quote(discretize(start, end, intensity, breaks = whole)),
    fractional = quote(discretize(start, end, intensity, breaks = fractional)),
    regular = quote(discretize(start, end, intensity, step = regular_step,
                               n_steps = n_breaks - 1))
  )
  times <- time_of(exprs, iterations, environment())
  ms <- setNames(times$median_ms, times$what)
  rbind(data.frame(step = sprintf("%d whole breaks", n_breaks), steps = n_breaks - 1,
                   calendar_ms = ms[["whole"]], regular_ms = ms[["regular"]],
                   ratio = ms[["whole"]] / ms[["regular"]]),
        data.frame(step = sprintf("%d fractional breaks", n_breaks), steps = n_breaks - 1,
                   calendar_ms = ms[["fractional"]], regular_ms = ms[["regular"]],
                   ratio = ms[["fractional"]] / ms[["regular"]]))
}
cat(sprintf("Calendar steps in Europe/Berlin and breaks, %g sorted pulses\n", n_pulses))
cal <- rbind(
  calendar_row("15 mins", 365, 3600, 900),
  calendar_row("day", 3 * 365, 86400, 86400),
  calendar_row("month", 30 * 365, 60 * 86400, 30 * 86400),
  calendar_row("year", 30 * 365, 400 * 86400, 365 * 86400),
  breaks_row(100), breaks_row(10000)
)
print(format(cal, digits = 3), row.names = FALSE)

# --- Dates on a regular grid against the same pulses as numbers -----------

start_date <- as.Date("2000-01-01") + sort(sample(0:10000, n_pulses, replace = TRUE))
end_date <- start_date + 1 + rpois(n_pulses, 20)
start_number <- as.double(start_date)
end_number <- as.double(end_date)
dates <- time_of(list(
  dates = quote(discretize(start_date, end_date, 1.5, step = 7)),
  numbers = quote(discretize(start_number, end_number, 1.5, step = 7))
), iterations, environment())
cat(sprintf("\nDates on weeks of 7 days: %.1f ms, the same as numbers: %.1f ms, ratio %.2f\n\n",
            dates$median_ms[[1]], dates$median_ms[[2]],
            dates$median_ms[[1]] / dates$median_ms[[2]]))

rm(start_date, end_date, start_number, end_number)
invisible(gc())

# --- Groups on a calendar grid ---------------------------------------------

group_row <- function(n_groups) {
  n <- if (n_groups > 1000) n_pulses / 5 else n_pulses
  start <- t0 + sort(runif(n, 0, 3 * 365 * 86400))
  end <- start + rexp(n, 1 / 86400)
  intensity <- runif(n, 0.5, 2)
  group <- sample(sprintf("g%05d", seq_len(n_groups)), n, replace = TRUE)
  breaks <- step_breaks(start, end, step = "day")
  n_steps <- length(breaks) - 1L
  exprs <- list(
    grouped = quote(discretize(start, end, intensity, step = "day", by = group)),
    ungrouped = quote(discretize(start, end, intensity, step = "day")),
    # The result written once, as the routine's zero-filled result is.
    allocation = quote(rep.int(0, n_steps * n_groups))
  )
  peers <- if (has_data_table) list(data_table_join = quote(
    peer_dt_join(start, end, intensity, breaks, group))) else list()
  times <- rbind(time_of(exprs, iterations, environment()),
                 time_of(peers, peer_iterations, environment()))
  ms <- setNames(times$median_ms, times$what)
  data.frame(groups = n_groups, pulses = n, steps = n_steps, grouped_ms = ms[["grouped"]],
             ungrouped_ms = ms[["ungrouped"]], allocation_ms = ms[["allocation"]],
             ratio = ms[["grouped"]] / (ms[["ungrouped"]] + ms[["allocation"]]),
             data_table_ms = if (has_data_table) ms[["data_table_join"]] else NA,
             row.names = NULL)
}
cat("Groups on calendar days in Europe/Berlin over three years\n")
groups <- do.call(rbind, lapply(c(2, 100, 10000), group_row))
print(format(groups, digits = 3), row.names = FALSE)

# --- Flights: a year of hourly steps in three groups ------------------------

set.seed(13)
n_flights <- if (quick) 3e4 else 3e5
departure <- as.POSIXct("2013-01-01", tz = "America/New_York") +
  sort(runif(n_flights, 0, 365 * 86400))
arrival <- departure + 60 * round(pmax(20, rnorm(n_flights, 150, 90)))
origin <- sample(c("EWR", "JFK", "LGA"), n_flights, replace = TRUE)
hours <- step_breaks(departure, arrival, step = "hour")
flight_exprs <- list(
  velmora = quote(discretize(departure, arrival, 1 / 3600, step = "hour", by = origin))
)
flight_peers <- list(base_find_interval = quote(peer_findinterval_groups(
  departure, arrival, 1 / 3600, hours, origin)))
if (has_data_table) {
  flight_peers$data_table_join <- quote(peer_dt_join(departure, arrival, 1 / 3600, hours, origin))
}
ours <- eval(flight_exprs$velmora)
for (p in names(flight_peers)) {
  stopifnot(isTRUE(all.equal(as.vector(eval(flight_peers[[p]])), as.vector(ours),
                             tolerance = 1e-9)))
}
flights <- rbind(time_of(flight_exprs, iterations, environment()),
                 time_of(flight_peers, peer_iterations, environment()))
ms <- setNames(flights$median_ms, flights$what)
best <- names(flight_peers)[which.min(ms[names(flight_peers)])]
cat(sprintf(paste0("\nFlights: %g flights, %d hourly steps, 3 groups: Velmora %.1f ms, ",
                   "best peer (%s) %.1f ms, ratio %.1f\n"),
            n_flights, length(hours) - 1, ms[["velmora"]], best, ms[[best]],
            ms[[best]] / ms[["velmora"]]))
