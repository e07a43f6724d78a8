# Benchmark of the two-scale rate table of a cohort and of peak loads, each
# against what users run today, starting from the columns as a user has
# them, and the checks that the fast results are the right ones.
# Usage, from the package root with the package installed (survival, bench
# and data.table, see tools/install-deps.R):
#   Rscript bench/cohort-peaks.R            # the full run (a few minutes)
#   Rscript bench/cohort-peaks.R --quick    # a smaller, faster run
# Medians of repeated runs in one R process; compare the ratios, since
# absolute times move by 30 % and more between runs on shared machines.
suppressPackageStartupMessages({
  library(Velmora)
  library(bench)
  library(survival)
  library(data.table)
})
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
iterations <- if (quick) 3 else 7
peer_iterations <- if (quick) 2 else 5
source("bench/timing.R")

# Medians of runs that each start from a collected heap. With the packages
# of this benchmark loaded a full collection costs some 0.2 s, and in
# consecutive runs whether one falls into a run depends mostly on the
# garbage of the run before it; collecting before each run times each
# expression from the same state, for both sides alike.
time_collected <- function(expr_list, iterations, env) {
  for (name in names(expr_list)) eval(expr_list[[name]], env)
  rows <- lapply(names(expr_list), function(name) {
    times <- vapply(seq_len(iterations), function(i) {
      invisible(gc())
      started <- proc.time()[["elapsed"]]
      eval(expr_list[[name]], env)
      proc.time()[["elapsed"]] - started
    }, numeric(1))
    data.frame(what = name, collected_median_ms = median(times) * 1000)
  })
  do.call(rbind, rows)
}

# --- Person-time and events by age band, calendar year and sex ------------

set.seed(19)
n_subjects <- if (quick) 1e5 else 1e6
birth <- as.Date("1920-01-01") + sample(0:as.integer(as.Date("2000-12-31") - as.Date("1920-01-01")),
                                        n_subjects, replace = TRUE)
entry <- as.Date("1990-01-01") + sample(0:as.integer(as.Date("2015-12-31") - as.Date("1990-01-01")),
                                        n_subjects, replace = TRUE)
entry <- pmax(entry, birth)
exit <- pmin(entry + 1 + round(rexp(n_subjects, 1 / (8 * 365.25))), as.Date("2020-12-31"))
event <- runif(n_subjects) < 0.1
sex <- sample(c("female", "male"), n_subjects, replace = TRUE)
age_breaks <- seq(0, 110, by = 5)
years <- seq(as.Date("1990-01-01"), as.Date("2021-01-01"), by = "year")

velmora_table <- function() {
  step_totals(entry, exit, 1, breaks = years, by = sex, age = birth, age_breaks = age_breaks,
              events = event)
}
# The same table with survival: follow-up, age and calendar time at entry in
# days, cut by tcut() at ages of 365.25-day years and at the calendar years.
pyears_table <- function() {
  follow_up <- as.numeric(exit - entry)
  age_at_entry <- as.numeric(entry - birth)
  date_at_entry <- as.numeric(entry)
  pyears(Surv(follow_up, event) ~ tcut(age_at_entry, age_breaks * 365.25) +
           tcut(date_at_entry, as.numeric(years)) + factor(sex), scale = 1)
}
here <- environment()
cohort_times <- time_of(list(velmora = quote(velmora_table())), iterations, here)
cohort_times <- rbind(cohort_times,
                      time_of(list(survival_pyears = quote(pyears_table())), peer_iterations,
                              here))
cohort_collected <- rbind(
  time_collected(list(velmora = quote(velmora_table())), iterations, here),
  time_collected(list(survival_pyears = quote(pyears_table())), peer_iterations, here))
cells <- velmora_table()

# Exact counts of days and events by plain integer arithmetic: the age in
# completed years on each day by the calendar (born on 29 February: 1 March
# in other years), the calendar year, and each event on the day before exit.
completed_age <- function(day, born) {
  d <- as.POSIXlt(day)
  b <- as.POSIXlt(born)
  years <- d$year - b$year
  # Before this year's birthday: a month before, or the month and an earlier
  # day; 29 February counts as reached on 1 March in other years.
  leap <- (d$year + 1900) %% 4 == 0 & ((d$year + 1900) %% 100 != 0 | (d$year + 1900) %% 400 == 0)
  b_mon <- b$mon
  b_day <- b$mday
  moved <- b_mon == 1L & b_day == 29L & !leap
  b_mon[moved] <- 2L
  b_day[moved] <- 1L
  years - (d$mon < b_mon | (d$mon == b_mon & d$mday < b_day))
}
cell_key <- function(age, day, sex) {
  paste(findInterval(age, age_breaks), findInterval(as.numeric(day), as.numeric(years)), sex)
}
ours_key <- paste(match(cells$age_from, age_breaks), match(cells$from, years), cells$group)

sample_rows <- sample(n_subjects, if (quick) 500 else 2000)
days <- unlist(lapply(sample_rows, function(i) seq(as.numeric(entry[[i]]), as.numeric(exit[[i]]) - 1)))
who <- rep(sample_rows, as.integer(exit[sample_rows] - entry[sample_rows]))
days <- as.Date(days, origin = "1970-01-01")
exact_days <- table(cell_key(completed_age(days, birth[who]), days, sex[who]))
sample_cells <- step_totals(entry[sample_rows], exit[sample_rows], 1, breaks = years,
                            by = sex[sample_rows], age = birth[sample_rows],
                            age_breaks = age_breaks)
sample_key <- paste(match(sample_cells$age_from, age_breaks), match(sample_cells$from, years),
                    sample_cells$group)
days_exact <- identical(sample_cells$total, as.double(exact_days[sample_key])) &&
  setequal(sample_key, names(exact_days))

last_day <- exit[event] - 1
exact_events <- table(cell_key(completed_age(last_day, birth[event]), last_day, sex[event]))
events_exact <- sum(cells$events) == sum(event) &&
  identical(cells$events[cells$events > 0], as.double(exact_events[ours_key[cells$events > 0]]))

one_scale <- step_totals(entry, exit, 1, breaks = years, by = sex)
per_period <- aggregate(total ~ from + group, data = cells, FUN = sum)
per_period <- per_period[order(per_period$group, per_period$from), ]
periods_equal <- identical(per_period$total, one_scale$total[one_scale$total > 0])

person_years <- pyears_table()
cat(sprintf("Cohort: %s subjects, %d age bands x %d calendar years x 2 sexes, %d cells reached\n",
            format(n_subjects, big.mark = ","), length(age_breaks) - 1, length(years) - 1,
            nrow(cells)))
print(format(cbind(cohort_times, cohort_collected[-1]), digits = 3), row.names = FALSE)
cat(sprintf("survival::pyears() / step_totals(): %.1f (%.1f from a collected heap)\n",
            cohort_times$median_ms[[2]] / cohort_times$median_ms[[1]],
            cohort_collected$collected_median_ms[[2]] / cohort_collected$collected_median_ms[[1]]))
cat(sprintf(paste0("Whole days: %s; days equal to integer arithmetic on %d subjects: %s; ",
                   "events equal to an exact count: %s; per-period totals equal to the ",
                   "one-scale table: %s\n"),
            all(cells$total == round(cells$total)), length(sample_rows), days_exact,
            events_exact, periods_equal))
cat(sprintf(paste0("Person-years in all: %.1f here, %.1f by pyears(); events %d and %d; the ",
                   "largest difference of one cell (365.25-day ages against birthdays): ",
                   "%.1f person-years\n\n"),
            sum(cells$total) / 365.25, sum(person_years$pyears) / 365.25, sum(cells$events),
            sum(person_years$event),
            local({
              # pyears() cells in the order age band, year, sex.
              theirs <- as.vector(person_years$pyears)
              ours <- numeric(length(theirs))
              n_age <- length(age_breaks) - 1
              n_year <- length(years) - 1
              index <- match(cells$age_from, age_breaks) +
                n_age * (match(cells$from, years) - 1) +
                n_age * n_year * (as.integer(cells$group) - 1)
              ours[index] <- cells$total
              max(abs(ours - theirs)) / 365.25
            })))
rm(birth, entry, exit, event, sex, cells, days, who, one_scale, per_period, person_years)
invisible(gc())

# --- Peak kW per 15 minutes per charging station ---------------------------

source("bench/sessions.R")
peak_times <- rbind(time_of(list(velmora = quote(velmora_peaks())), iterations, here),
                    time_of(list(data_table_sweep = quote(data_table_peaks())),
                            peer_iterations, here))
peak_collected <- rbind(
  time_collected(list(velmora = quote(velmora_peaks())), iterations, here),
  time_collected(list(data_table_sweep = quote(data_table_peaks())), peer_iterations, here))
ours <- velmora_peaks()
theirs <- data_table_peaks()
quarters <- as.integer((as.numeric(ours$from) - as.numeric(year_start)) / 900)
peaks_agree <- nrow(ours) == nrow(theirs) &&
  identical(as.character(ours$group), theirs$station) && identical(quarters, theirs$quarter) &&
  identical(as.numeric(ours$from), as.numeric(theirs$from)) &&
  isTRUE(all.equal(ours$max, theirs$max, tolerance = 1e-12))

# A brute-force check on a small fixture: the level at every instant where a
# level begins inside each step (the step's start and each pulse boundary in
# it), the largest per step and station.
small <- sample(n_sessions, 300)
small_station <- match(station[small], unique(station[small])) %% 3
fixture <- step_totals(plugged[small], unplugged[small], kw[small], step = "15 mins",
                       by = small_station, stats = "max")
brute <- unlist(lapply(sort(unique(small_station)), function(g) {
  rows <- small[small_station == g]
  s <- as.numeric(plugged[rows])
  e <- as.numeric(unplugged[rows])
  from <- as.numeric(fixture$from[fixture$group == g])
  to <- as.numeric(fixture$to[fixture$group == g])
  vapply(seq_along(from), function(k) {
    instants <- c(from[[k]], s[s > from[[k]] & s < to[[k]]], e[e > from[[k]] & e < to[[k]]])
    max(vapply(instants, function(t) sum(kw[rows][s <= t & t < e]), numeric(1)))
  }, numeric(1))
}))
brute_agrees <- isTRUE(all.equal(fixture$max, brute, tolerance = 1e-12))

cat(sprintf("Peak kW per 15 minutes: %s sessions, %d stations in Europe/Berlin over 2026, %s cells reached\n",
            format(n_sessions, big.mark = ","), n_stations, format(nrow(ours), big.mark = ",")))
print(format(cbind(peak_times, peak_collected[-1]), digits = 3), row.names = FALSE)
cat(sprintf("data.table sweep / step_totals(): %.1f (%.1f from a collected heap)\n",
            peak_times$median_ms[[2]] / peak_times$median_ms[[1]],
            peak_collected$collected_median_ms[[2]] / peak_collected$collected_median_ms[[1]]))
cat(sprintf(paste0("Equal to the data.table sweep: %s; to the brute force on a fixture of %d ",
                   "sessions: %s; levels where nothing runs exactly 0: %s\n\n"),
            peaks_agree, length(small), brute_agrees, all(fixture$max[fixture$max < 1] == 0)))
rm(plugged, unplugged, kw, station, ours, theirs)
invisible(gc())

# --- Peak concurrent machines per hour on the shipped machine log ----------

log <- read.csv(system.file("extdata", "machine-log.csv", package = "Velmora"))
log$started <- as.POSIXct(log$started, tz = "Europe/Berlin")
log$stopped <- as.POSIXct(log$stopped, tz = "Europe/Berlin")
machines <- step_totals(log$started, log$stopped, 1, step = "hour", stats = c("mean", "max"))
cat(sprintf("Machine log: %d runs, %d hours; busiest hour %s with %d machines at once (%.2f on average)\n",
            nrow(log), nrow(machines), format(machines$from[which.max(machines$max)]),
            max(machines$max), machines$mean[which.max(machines$max)]))
machine_times <- time_of(list(velmora = quote(step_totals(log$started, log$stopped, 1,
                                                           step = "hour",
                                                           stats = c("mean", "max")))),
                         iterations, environment())
print(format(machine_times, digits = 3), row.names = FALSE)
