# Benchmark of rate tables on a cohort of a million subjects against
# survival::pyears() with one tcut() per time scale: the two-scale table
# (age x calendar year x sex, with events) and the three-scale table (age x
# calendar year x time since entry x sex) with two types of events, on Dates
# and on the same times as numbers of days (bands of whole days: 365 a
# year) and as date-times at midnight UTC. One R process; the methods run interleaved, round after round, each
# from a collected heap; medians of the rounds. Memory is what R allocates
# during one run (bench::bench_memory()), and the peak resident memory
# (VmHWM) that one call adds to a fresh process holding the data, each
# method in a process of its own (Linux).
# Usage, from the package root with the package installed (survival, bench):
#   Rscript bench/rates.R            # 1e6 subjects, 3 rounds
#   Rscript bench/rates.R --quick    # 1e5 subjects
suppressPackageStartupMessages({
  library(Velmora)
  library(survival)
})
arguments <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% arguments
# `--peak NAME`: run method NAME once in this process and print the peak
# resident memory it adds (MB).
peak_of <- if ("--peak" %in% arguments) arguments[[match("--peak", arguments) + 1L]]
rounds <- 3
set.seed(27)
n <- if (quick) 1e5 else 1e6
day <- function(x) as.Date(x)
birth <- day("1920-01-01") + sample(0:as.integer(day("2000-12-31") - day("1920-01-01")), n, TRUE)
entry <- pmax(day("1990-01-01") + sample(0:as.integer(day("2015-12-31") - day("1990-01-01")), n, TRUE),
              birth)
exit <- pmin(entry + 1 + round(rexp(n, 1 / (8 * 365.25))), day("2020-12-31"))
cause <- factor(ifelse(runif(n) < 0.1, sample(c("cancer", "other"), n, TRUE), NA),
                levels = c("cancer", "other"))
died <- !is.na(cause)
sex <- sample(c("female", "male"), n, TRUE)
age_breaks <- c(seq(0, 100, by = 5), Inf)
fu_breaks <- c(0, 1, 5, 10, Inf)
years <- seq(day("1990-01-01"), day("2021-01-01"), by = "year")

two_scales <- function() {
  step_totals(entry, exit, 1, breaks = years, by = sex, age = birth, age_breaks = age_breaks,
              events = died, per = 365.25)
}
three_scales <- function() {
  step_totals(entry, exit, 1, breaks = years, by = sex, age = birth, age_breaks = age_breaks,
              time_since = list(fu = entry), time_since_breaks = list(fu = fu_breaks),
              events = cause, per = 365.25)
}
# The same times as numbers of days; bands of 365 days a year.
entry_days <- as.numeric(entry)
exit_days <- as.numeric(exit)
birth_days <- as.numeric(birth)
in_days <- function(breaks) replace(breaks * 365, is.infinite(breaks), Inf)
three_scales_numeric <- function() {
  step_totals(entry_days, exit_days, 1, breaks = as.numeric(years), by = sex, age = birth_days,
              age_breaks = in_days(age_breaks), time_since = list(fu = entry_days),
              time_since_breaks = list(fu = in_days(fu_breaks)), events = cause, per = 365.25)
}
# The same times as date-times at midnight UTC.
at_midnight <- function(d) as.POSIXct(as.numeric(d) * 86400, origin = "1970-01-01", tz = "UTC")
entry_utc <- at_midnight(entry)
exit_utc <- at_midnight(exit)
birth_utc <- at_midnight(birth)
three_scales_utc <- function() {
  step_totals(entry_utc, exit_utc, 1, breaks = at_midnight(years), by = sex, age = birth_utc,
              age_breaks = age_breaks, time_since = list(fu = entry_utc),
              time_since_breaks = list(fu = fu_breaks), events = cause, per = 365.25 * 86400)
}
# survival: follow-up and each scale at entry in days, cut by tcut() at
# years of 365.25 days and at the calendar years. One event per call: the
# two types take a call each, or one call counts events of any type.
# tcut() takes no Inf: the open bands end at 200 years there.
follow_up <- as.numeric(exit - entry)
closed <- function(breaks) replace(breaks, is.infinite(breaks), 200)
pyears_two <- function() {
  pyears(Surv(follow_up, died) ~ tcut(as.numeric(entry - birth), closed(age_breaks) * 365.25) +
           tcut(as.numeric(entry), as.numeric(years)) + factor(sex), scale = 365.25)
}
pyears_three <- function(event = died) {
  pyears(Surv(follow_up, event) ~ tcut(as.numeric(entry - birth), closed(age_breaks) * 365.25) +
           tcut(as.numeric(entry), as.numeric(years)) + tcut(rep(0, n), closed(fu_breaks) * 365.25) +
           factor(sex), scale = 365.25)
}
pyears_three_types <- function() {
  list(cancer = pyears_three(cause %in% "cancer"), other = pyears_three(cause %in% "other"))
}
methods <- list(two_velmora = two_scales, two_pyears = pyears_two,
                three_velmora = three_scales, three_velmora_numeric = three_scales_numeric,
                three_velmora_utc = three_scales_utc,
                three_pyears_one_call = pyears_three, three_pyears_per_type = pyears_three_types)
if (!is.null(peak_of)) {
  high_water <- function() {
    line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) / 1024
  }
  invisible(gc())
  before <- high_water()
  invisible(suppressWarnings(methods[[peak_of]]()))
  cat(high_water() - before, "\n")
  quit(save = "no")
}
# One run each first, so that no method pays for growing the heap.
for (f in methods) invisible(suppressWarnings(f()))
times <- matrix(NA_real_, rounds, length(methods), dimnames = list(NULL, names(methods)))
for (round in seq_len(rounds)) {
  for (name in names(methods)) {
    invisible(gc())
    started <- proc.time()[["elapsed"]]
    invisible(suppressWarnings(methods[[name]]()))
    times[round, name] <- proc.time()[["elapsed"]] - started
  }
}
memory <- vapply(methods, function(f) {
  invisible(gc())
  as.numeric(bench::bench_memory(suppressWarnings(f()))$mem_alloc) / 2^20
}, numeric(1))
# Each method's peak in a process of its own, where /proc tells it.
peak <- vapply(names(methods), function(name) {
  if (!file.exists("/proc/self/status")) return(NA_real_)
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c("bench/rates.R", if (quick) "--quick", "--peak", name), stdout = TRUE)
  as.numeric(out[[length(out)]])
}, numeric(1))
result <- data.frame(method = names(methods), median_s = apply(times, 2, median),
                     mem_mb = memory, peak_mb = peak, row.names = NULL)
cat(sprintf("%d subjects, medians of %d interleaved rounds\n", n, rounds))
print(result, digits = 3)
ratio <- function(a, b) result$median_s[result$method == b] / result$median_s[result$method == a]
memory_ratio <- function(a, b) result$mem_mb[result$method == a] / result$mem_mb[result$method == b]
cat(sprintf("two scales: %.1fx faster than pyears(), memory %.2f of its\n",
            ratio("two_velmora", "two_pyears"), memory_ratio("two_velmora", "two_pyears")))
peak_ratio <- function(a, b) result$peak_mb[result$method == a] / result$peak_mb[result$method == b]
cat(sprintf(paste0("three scales, two event types: %.1fx faster than one pyears() call ",
                   "(%.1fx than a call per type), memory %.2f of one call's, ",
                   "peak memory %.2f of its (target <= 0.5)\n"),
            ratio("three_velmora", "three_pyears_one_call"),
            ratio("three_velmora", "three_pyears_per_type"),
            memory_ratio("three_velmora", "three_pyears_one_call"),
            peak_ratio("three_velmora", "three_pyears_one_call")))
cat(sprintf(paste0("three scales, numbers of days: %.1fx faster than one pyears() call ",
                   "(target >= 5), memory %.2f of its\n"),
            ratio("three_velmora_numeric", "three_pyears_one_call"),
            memory_ratio("three_velmora_numeric", "three_pyears_one_call")))
cat(sprintf(paste0("three scales, date-times at midnight UTC: %.1fx faster than one pyears() ",
                   "call, memory %.2f of its\n"),
            ratio("three_velmora_utc", "three_pyears_one_call"),
            memory_ratio("three_velmora_utc", "three_pyears_one_call")))

# The tables agree: person-years and events per cell of age, year and
# time since entry (pyears' cells are by its cuts, ours by birthdays, so
# the totals agree over each year of calendar time and sex).
ours <- suppressWarnings(three_scales())
theirs <- pyears_three()
numeric <- suppressWarnings(three_scales_numeric())
cat(sprintf("person-years: %.2f here (%.2f on numbers of days), %.2f by pyears(); events %d and %d\n",
            sum(ours$total), sum(numeric$total), sum(theirs$pyears), as.integer(sum(ours$events)),
            as.integer(sum(theirs$event))))
