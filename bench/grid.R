# Benchmark of the passes that discretize() makes in R around the native
# routines, against the bounds and the peers that set its targets:
# - person-years, 1e6 Dates over 31 yearly steps in 2 and 100 groups, with
#   `breaks =` and `step = "year"`, against counting entries and exits per
#   day (tabulate(), cumsum(), rowsum() into years, exact here because the
#   intensity is constant) and the fastest general peer (findInterval() with
#   grouped sums, or a data.table join);
# - 1e6 sorted short pulses on unit steps, against the bare native call, the
#   memory-touch bound of bench/touch.cpp, and the least R code that gives
#   the same totals (the checks every call needs and the location of the
#   pulses, then the routine);
# - 10,000 groups against the ungrouped call plus allocating the result.
# Usage, from the package root with the package installed:
#   Rscript bench/grid.R              # the full run (about two minutes)
#   Rscript bench/grid.R --quick      # a smaller, faster run
#   Rscript bench/grid.R --profile    # also the top entries of Rprof
# Medians of repeated runs in one R process; compare the ratios.
suppressPackageStartupMessages({
  library(Velmora)
  library(bench)
})
arguments <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% arguments
profile <- "--profile" %in% arguments
n <- if (quick) 1e5 else 1e6
iterations <- if (quick) 5 else 11
peer_iterations <- if (quick) 3 else 5
has_data_table <- requireNamespace("data.table", quietly = TRUE)
Rcpp::sourceCpp("bench/touch.cpp")
source("bench/peers.R")
source("bench/timing.R")

set.seed(1)
entry <- as.Date("1990-01-01") + sample(0:10956, n, replace = TRUE)
exit <- pmin(entry + 1 + round(rexp(n, 1 / 3000)), as.Date("2020-12-31"))
exit <- pmax(exit, entry + 1)
sex <- sample(c("female", "male"), n, replace = TRUE)
centre <- sample(sprintf("centre %03d", 1:100), n, replace = TRUE)
years <- seq(as.Date("1990-01-01"), as.Date("2021-01-01"), by = "year")

person_years <- function(groups) {
  group <- if (groups == 2) sex else centre
  exprs <- list(
    breaks = quote(discretize(entry, exit, 1, breaks = years, by = group)),
    year = quote(discretize(entry, exit, 1, step = "year", by = group)),
    day_counts = quote(peer_day_counts(entry, exit, years, group))
  )
  peers <- list(find_interval = quote(peer_findinterval_groups(entry, exit, 1, years, group)))
  if (has_data_table) peers$data_table_join <- quote(peer_dt_join(entry, exit, 1, years, group))
  here <- environment()
  # Timed before the peers' large temporaries grow the heap, then checked:
  # every result equals Velmora's.
  # A first round settles the heap after the section before; only the second
  # counts (otherwise the first expression timed pays for it).
  invisible(time_of(exprs, 3, here))
  times <- rbind(time_of(exprs, iterations, here), time_of(peers, peer_iterations, here))
  ours <- eval(exprs$breaks)
  stopifnot(identical(eval(exprs$year), ours))
  for (e in c(exprs["day_counts"], peers)) {
    stopifnot(isTRUE(all.equal(as.vector(eval(e)), as.vector(ours), tolerance = 0)))
  }
  ms <- setNames(times$median_ms, times$what)
  best <- names(peers)[which.min(ms[names(peers)])]
  data.frame(groups = groups, breaks_ms = ms[["breaks"]], year_ms = ms[["year"]],
             day_counts_ms = ms[["day_counts"]], peer = best, peer_ms = ms[[best]],
             counts_over_breaks = ms[["day_counts"]] / ms[["breaks"]],
             counts_over_year = ms[["day_counts"]] / ms[["year"]],
             peer_over_breaks = ms[[best]] / ms[["breaks"]],
             peer_over_year = ms[[best]] / ms[["year"]], row.names = NULL)
}
cat(sprintf("Person-years: %g Dates, %d yearly steps (medians in ms)\n", n, length(years) - 1))
print(format(do.call(rbind, lapply(c(2, 100), person_years)), digits = 3), row.names = FALSE)

# Sorted short pulses (mean length 0.5 steps) on a million unit steps.
set.seed(2)
n_steps <- as.integer(n)
start <- sort(runif(n, 0, n_steps))
end <- pmin(start + rexp(n, 2), n_steps)
intensity <- round(runif(n, 0.5, 2), 3)
a <- as.integer(start)
b <- pmax(as.integer(ceiling(end)) - 1L, a)
# The least that R must do before the routine for the same totals: the
# checks that every call needs (no pulse reversed or empty, finite times)
# and the step of each start and end with the boundary after the start.
# Without the checks, the same location alone.
locate_only <- function(start, end, intensity, n_steps) {
  start_step <- as.integer(start)
  end_floor <- as.integer(end)
  end_step <- end_floor - (end_floor == end)
  discretization2(start, end, intensity, n_steps, length(start), start_step, end_step,
                  start_step + 1L, end_step, 1)
}
check_and_locate <- function(start, end, intensity, n_steps) {
  if (any(end <= start) || !is.finite(min(start)) || !is.finite(max(end))) stop("bad pulses")
  locate_only(start, end, intensity, n_steps)
}
stopifnot(identical(check_and_locate(start, end, intensity, n_steps),
                    discretize(start, end, intensity, n_steps = n_steps)))
unit <- time_of(list(
  discretize = quote(discretize(start, end, intensity, n_steps = n_steps)),
  check_and_locate = quote(check_and_locate(start, end, intensity, n_steps)),
  locate_only = quote(locate_only(start, end, intensity, n_steps)),
  native = quote(discretization(start, end, intensity, n_steps, length(start), a, b, a + 1L)),
  touch = quote(touch_pulse_table(start, end, intensity, n_steps, length(start), a, b, a + 1L))
), iterations, environment())
ms <- setNames(unit$median_ms, unit$what)
cat(sprintf(paste0("\nSorted short pulses on unit steps: discretize %.1f ms, native %.1f ms, ",
                   "touch %.1f ms; discretize / native %.2f, discretize / touch %.2f\n"),
            ms[["discretize"]], ms[["native"]], ms[["touch"]], ms[["discretize"]] / ms[["native"]],
            ms[["discretize"]] / ms[["touch"]]))
cat(sprintf(paste0("The least R code for the same totals: checks and location %.1f ms ",
                   "(%.2f x native), location alone %.1f ms (%.2f x native)\n"),
            ms[["check_and_locate"]], ms[["check_and_locate"]] / ms[["native"]],
            ms[["locate_only"]], ms[["locate_only"]] / ms[["native"]]))

# 10,000 groups on calendar days in Europe/Berlin over three years, 2e5
# sorted pulses of about a day.
set.seed(3)
n_groups <- 10000L
t0 <- as.POSIXct("2026-01-01", tz = "Europe/Berlin")
g_start <- t0 + sort(runif(n / 5, 0, 3 * 365 * 86400))
g_end <- g_start + rexp(n / 5, 1 / 86400)
g_intensity <- runif(n / 5, 0.5, 2)
group <- sample(sprintf("g%05d", seq_len(n_groups)), n / 5, replace = TRUE)
group_steps <- length(step_breaks(g_start, g_end, step = "day")) - 1L
grouped <- time_of(list(
  grouped = quote(discretize(g_start, g_end, g_intensity, step = "day", by = group)),
  ungrouped = quote(discretize(g_start, g_end, g_intensity, step = "day")),
  allocation = quote(rep.int(0, group_steps * n_groups))
), iterations, environment())
ms <- setNames(grouped$median_ms, grouped$what)
cat(sprintf(paste0("\n10,000 groups on %d calendar days: grouped %.1f ms, ungrouped %.1f ms, ",
                   "allocation %.1f ms; grouped / (ungrouped + allocation) %.2f\n"),
            group_steps, ms[["grouped"]], ms[["ungrouped"]], ms[["allocation"]],
            ms[["grouped"]] / (ms[["ungrouped"]] + ms[["allocation"]])))

if (profile) {
  top_entries <- function(expr, label, runs = 20) {
    file <- tempfile()
    Rprof(file, interval = 0.002)
    for (i in seq_len(runs)) eval(expr)
    Rprof(NULL)
    summary <- summaryRprof(file)
    cat(sprintf("\nProfile, %s (%d runs): top entries by self time\n", label, runs))
    print(head(summary$by.self[, c("self.pct", "total.pct")], 10))
  }
  top_entries(quote(discretize(entry, exit, 1, breaks = years, by = sex)),
              "person-years, breaks, 2 groups")
  top_entries(quote(discretize(entry, exit, 1, step = "year", by = centre)),
              "person-years, step = \"year\", 100 groups")
  top_entries(quote(discretize(start, end, intensity, n_steps = n_steps)),
              "sorted short pulses on unit steps", runs = 50)
  top_entries(quote(discretize(g_start, g_end, g_intensity, step = "day", by = group)),
              "10,000 groups on calendar days")
}
