# Benchmark of the stages around the native routines, seen from the verbs:
# - person-years, 1e6 Dates over 31 years by sex, table form
#   `step_totals(co, entry, exit, 1, breaks = years, by = sex)` against
#   counting entries and exits per day (tabulate(), cumsum(), rowsum()),
#   and the passes over the pulses that bound it (at the end);
# - the table form against the vector form, one `by` column;
# - `per = "hour"` against plain totals (time and memory), 3.5e6 cells;
# - `step_totals()` against `discretize()` on 3.5e6 rows (a year of quarter
#   hours times 100 stations).
# Usage, from the package root with the package installed:
#   Rscript bench/pipeline.R [--quick]
# One process; the expressions of a row are interleaved over the rounds and
# the medians of the rounds are compared.
suppressPackageStartupMessages({
  library(Velmora)
  library(bench)
})
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
n <- if (quick) 1e5 else 1e6
rounds <- if (quick) 3 else 7
source("bench/peers.R")

# Interleaved rounds: every expression once per round, after a collection;
# medians (ms), and the memory each allocates (MB) in a run of its own.
interleaved <- function(exprs, env = parent.frame()) {
  for (e in exprs) eval(e, env)
  ms <- matrix(NA_real_, rounds, length(exprs), dimnames = list(NULL, names(exprs)))
  for (r in seq_len(rounds)) {
    for (name in names(exprs)) {
      invisible(gc())
      # The result is dropped at once: a table kept alive from one run would
      # make the collections of the next dearer (its column of strings is
      # marked on each).
      ms[r, name] <- 1000 * system.time(eval(exprs[[name]], env))[["elapsed"]]
    }
  }
  mem <- vapply(names(exprs), function(name) {
    invisible(gc())
    as.numeric(bench::bench_memory(eval(exprs[[name]], env))$mem_alloc) / 2^20
  }, numeric(1))
  data.frame(what = names(exprs), median_ms = apply(ms, 2, median),
             low_ms = apply(ms, 2, min), high_ms = apply(ms, 2, max), mem_mb = mem,
             row.names = NULL)
}

report <- function(title, table, ratios) {
  cat("\n", title, "\n", sep = "")
  print(format(table, digits = 3), row.names = FALSE)
  ms <- setNames(table$median_ms, table$what)
  for (r in names(ratios)) {
    cat(sprintf("  %s: %.2f\n", r, ms[[ratios[[r]][[1]]]] / ms[[ratios[[r]][[2]]]]))
  }
}

set.seed(1)
cohort <- data.frame(entry = as.Date("1990-01-01") + sample(0:10956, n, replace = TRUE))
cohort$exit <- pmin(cohort$entry + 1 + round(rexp(n, 1 / 3000)), as.Date("2020-12-31"))
cohort$exit <- pmax(cohort$exit, cohort$entry + 1)
cohort$sex <- sample(c("female", "male"), n, replace = TRUE)
years <- seq(as.Date("1990-01-01"), as.Date("2021-01-01"), by = "year")
entry <- cohort$entry
exit <- cohort$exit
sex <- cohort$sex
stopifnot(isTRUE(all.equal(
  as.vector(peer_day_counts(entry, exit, years, sex)),
  step_totals(cohort, entry, exit, 1, breaks = years, by = sex)$total, tolerance = 0)))
py <- interleaved(list(
  day_counts = quote(peer_day_counts(entry, exit, years, sex)),
  table_form = quote(step_totals(cohort, entry, exit, 1, breaks = years, by = sex)),
  vector_form = quote(step_totals(entry, exit, 1, breaks = years, by = sex)),
  discretize = quote(discretize(entry, exit, 1, breaks = years, by = sex))
))
report(sprintf("Person-years, %g Dates, 31 years by sex (ms)", n), py,
       list(`day counts / table form (target >= 1.5)` = c("day_counts", "table_form"),
            `table form / vector form (target <= 1.15)` = c("table_form", "vector_form"),
            `vector form / discretize` = c("vector_form", "discretize")))

# Charging sessions of a year at 100 stations, on quarter hours: 35,040
# steps times 100 groups, 3.5e6 cells.
set.seed(2)
origin <- as.POSIXct("2026-01-01", tz = "UTC")
start <- origin + round(runif(n, 0, 365 * 86400 - 7200))
end <- start + round(runif(n, 600, 7200))
kw <- round(runif(n, 3, 22), 1)
station <- sample(sprintf("st%03d", 1:100), n, replace = TRUE)
sessions <- data.frame(start, end, kw, station)
breaks <- seq(origin, by = 900, length.out = 35041)
# The least R code for the table's columns once the totals are at hand:
# each step's columns repeated over the stations, the stations' repeated
# over the steps, and the mean; no checks, offsets known to be "+00:00".
least_table <- function() {
  totals <- discretize(start, end, kw, breaks = breaks, by = station)
  n_steps <- length(breaks) - 1L
  from <- unclass(breaks)[-length(breaks)]
  lengths <- diff(unclass(breaks))
  n_groups <- ncol(totals)
  dim(totals) <- NULL
  list(from = .POSIXct(rep.int(from, n_groups), "UTC"),
       to = .POSIXct(rep.int(from + lengths, n_groups), "UTC"),
       offset = rep.int(rep.int("+00:00", n_steps), n_groups),
       length = structure(rep.int(lengths / 60, n_groups), units = "mins", class = "difftime"),
       group = structure(rep(seq_len(n_groups), each = n_steps), levels = sprintf("st%03d", 1:100),
                         class = "factor"),
       total = totals, mean = totals / lengths)
}
cells <- interleaved(list(
  discretize = quote(discretize(start, end, kw, breaks = breaks, by = station)),
  least_table = quote(least_table()),
  discretize_per = quote(discretize(start, end, kw, breaks = breaks, by = station,
                                    per = "hour")),
  step_totals = quote(step_totals(start, end, kw, breaks = breaks, by = station)),
  step_totals_per = quote(step_totals(start, end, kw, breaks = breaks, by = station,
                                      per = "hour")),
  table_form = quote(step_totals(sessions, start, end, kw, breaks = breaks, by = station))
))
report(sprintf("%g sessions, 35,040 quarter hours x 100 stations (ms)", n), cells,
       list(`discretize per = "hour" / plain (target <= 1.15)` = c("discretize_per", "discretize"),
            `step_totals per = "hour" / plain (target <= 1.15)` =
              c("step_totals_per", "step_totals"),
            `step_totals / discretize (target <= 2.5)` = c("step_totals", "discretize"),
            `least code for the table / discretize` = c("least_table", "discretize"),
            `step_totals / least code for the table` = c("step_totals", "least_table"),
            `table form / discretize` = c("table_form", "discretize")))
cat(sprintf("\nMemory of per = \"hour\" over plain discretize(): %.2f\n",
            cells$mem_mb[cells$what == "discretize_per"] / cells$mem_mb[cells$what == "discretize"]))

# What bounds the table form of person-years: the passes over the million
# pulses that any placement of them by counting makes, timed alone on the
# same data (interleaved as above): the checks of the pulse table (earliest
# start, latest end, an end not after its start), the group codes from the
# strings, the days as integers and the check that they are whole (start
# and end), the days moved into the blocks of their groups, and the two
# tabulations.
# Their sum against the table form and the day counts shows how far the
# ratio of the two can go.
per_block <- as.integer(years[[length(years)]]) + 1L
codes <- vctrs::vec_match(sex, sort(unique(sex)))
block <- codes - 1L
start_day <- as.integer(entry)
end_day <- as.integer(exit)
n_cells <- per_block * 2L
passes <- interleaved(list(
  pulse_checks = quote({min(entry); max(exit); any(exit <= entry)}),
  group_codes = quote(vctrs::vec_match(sex, c("female", "male"))),
  days_as_integers = quote({as.integer(entry); as.integer(exit)}),
  whole_days = quote({all(start_day == entry); all(end_day == exit)}),
  into_blocks = quote({block * per_block + start_day; block * per_block + end_day}),
  tabulations = quote({tabulate(start_day, n_cells); tabulate(end_day, n_cells)}),
  table_form = quote(step_totals(cohort, entry, exit, 1, breaks = years, by = sex)),
  day_counts = quote(peer_day_counts(entry, exit, years, sex))
))
report(sprintf("The passes of counting %g Dates by sex, alone (ms)", n), passes, list())
ms <- setNames(passes$median_ms, passes$what)
least <- sum(ms[c("pulse_checks", "group_codes", "days_as_integers", "whole_days", "into_blocks", "tabulations")])
cat(sprintf(paste0("  the passes: %.1f ms of the table form's %.1f; day counts / the passes ",
                   "alone: %.2f (the most the ratio can reach)\n"),
            least, ms[["table_form"]], ms[["day_counts"]] / least))
