# Benchmark of the levels within each step: on a year of charging sessions
# at 1,000 stations per 15 minutes (bench/sessions.R), the minutes above
# 22 kW, the quantiles 0.5 and 0.95 of the load over time, the load at the
# start of each quarter hour (the census) and the sessions that start and
# run in each, each by Velmora and by a data.table sweep that gives the same
# values on the same cells (those that sessions reach); and the same job on
# a hospital's stays, per day and ward over 5 years.
# Usage, from the package root with the package installed (bench and
# data.table, see tools/install-deps.R):
#   Rscript bench/levels.R           # 1e6 sessions, 3 rounds
#   Rscript bench/levels.R --quick   # 1e5 sessions
# The expressions run in turn, round after round, in one process, each from
# a collected heap; medians per expression. Memory is what R allocates
# (bench::mark, one run each). data.table uses its default number of
# threads.
suppressPackageStartupMessages({
  library(Velmora)
  library(data.table)
})
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
rounds <- 3L

source("bench/timing.R")
memory_of <- function(exprs, env = parent.frame()) {
  vapply(exprs, function(e) {
    invisible(gc())
    as.numeric(bench::mark(exprs = list(e), env = env, iterations = 1, check = FALSE,
                           filter_gc = FALSE)$mem_alloc) / 2^20
  }, numeric(1))
}

source("bench/sessions.R")
origin <- as.numeric(year_start)
seconds <- 900

# --- Velmora ----------------------------------------------------------------

velmora <- function(...) {
  step_totals(plugged, unplugged, kw, step = "15 mins", by = station, all_cells = FALSE, ...)
}
velmora_above <- function() velmora(stats = NULL, above = 22)
velmora_quantiles <- function() velmora(stats = NULL, probs = c(0.5, 0.95))
velmora_census <- function() velmora(stats = "census")
velmora_counts <- function() velmora(stats = c("starts", "running"))

# --- data.table ---------------------------------------------------------------
# The changes of each station in time order, merged at equal instants, the
# level as a running sum per station (rounded, to drop the residues of
# adding fractional kW), each level until the station's next change: the
# levels that run, which the pieces and the census both start from.
dt_running_levels <- function() {
  changes <- data.table(station = c(station, station),
                        time = c(as.numeric(plugged), as.numeric(unplugged)) - origin,
                        kw = c(kw, -kw))
  changes <- changes[, .(kw = sum(kw)), keyby = .(station, time)]
  changes[, `:=`(level = round(cumsum(kw), 9), until = shift(time, type = "lead")),
          by = station]
  changes[level != 0]
}
# The levels that run, each cut at the quarter hours that it reaches: the
# pieces of each cell, with their time. Quarter hours of a year in Berlin are whole multiples of 900 s from
# its first midnight, clock changes or not.
dt_pieces <- function() {
  running <- dt_running_levels()
  first <- as.integer(running$time %/% seconds)
  last <- as.integer(ceiling(running$until / seconds)) - 1L
  reach <- last - first + 1L
  q <- sequence(reach, from = first)
  low <- pmax(q * seconds, rep(running$time, reach))
  high <- pmin((q + 1) * seconds, rep(running$until, reach))
  data.table(station = rep(running$station, reach), quarter = q,
             level = rep(running$level, reach), time = high - low, low = low)
}
# The cells that sessions reach, as Velmora gives them.
dt_cells <- function() {
  first <- as.integer((as.numeric(plugged) - origin) %/% seconds)
  last <- as.integer(ceiling((as.numeric(unplugged) - origin) / seconds)) - 1L
  last[last < first] <- first[last < first]
  reach <- last - first + 1L
  unique(data.table(station = rep(station, reach), quarter = sequence(reach, from = first)))
}
with_from <- function(x) x[, from := .POSIXct(origin + seconds * x$quarter, tz = "Europe/Berlin")]
dt_above <- function() {
  pieces <- dt_pieces()
  above <- pieces[, .(time_above = sum(time[level > 22]) / 60), keyby = .(station, quarter)]
  cells <- dt_cells()
  setkey(cells, station, quarter)
  result <- above[cells]
  result[is.na(time_above), time_above := 0]
  with_from(result)
}
dt_quantiles <- function() {
  pieces <- dt_pieces()[, .(station, quarter, level, time)]
  idle <- pieces[, .(level = 0, time = seconds - sum(time)), by = .(station, quarter)][time > 0]
  entries <- rbind(pieces, idle)
  setkey(entries, station, quarter, level)
  entries[, reached := cumsum(time), by = .(station, quarter)]
  result <- entries[, .(q50 = level[which.max(reached >= 0.5 * seconds)],
                        q95 = level[which.max(reached >= 0.95 * seconds)]),
                    keyby = .(station, quarter)]
  with_from(result)
}
# The census: each level over the quarter hours whose start it holds, on
# the cells that the levels reach (those of its spans, merged where two
# spans share a quarter hour).
dt_census <- function() {
  running <- dt_running_levels()
  first <- as.integer(ceiling(running$time / seconds))
  last <- as.integer(ceiling(running$until / seconds)) - 1L
  reach <- pmax(last - first + 1L, 0L)
  at_start <- data.table(station = rep(running$station, reach),
                         quarter = sequence(reach, from = first),
                         census = rep(running$level, reach))
  low <- as.integer(running$time %/% seconds)
  reach <- last - low + 1L
  cells <- unique(data.table(station = rep(running$station, reach),
                             quarter = sequence(reach, from = low)))
  result <- at_start[cells, on = .(station, quarter)]
  result[is.na(census), census := 0]
  setkey(result, station, quarter)
  with_from(result)
}
dt_counts <- function() {
  first <- as.integer((as.numeric(plugged) - origin) %/% seconds)
  last <- as.integer(ceiling((as.numeric(unplugged) - origin) / seconds)) - 1L
  last[last < first] <- first[last < first]
  reach <- last - first + 1L
  spread <- data.table(station = rep(station, reach), quarter = sequence(reach, from = first),
                       starts = sequence(reach) == 1L)
  result <- spread[, .(starts = sum(starts), running = .N), keyby = .(station, quarter)]
  with_from(result)
}

# --- Same values --------------------------------------------------------------

same <- function(v, d, column, scale = 1) {
  ok <- nrow(v) == nrow(d) && isTRUE(all.equal(as.numeric(v[[column]]) * scale,
                                               as.numeric(d[[column]]), tolerance = 1e-9))
  cat(sprintf("%-12s same cells and values as data.table: %s\n", column, ok))
}
same(velmora_above(), dt_above(), "time_above")
qv <- velmora_quantiles()
qd <- dt_quantiles()
same(qv, qd, "q50")
same(qv, qd, "q95")
same(velmora_census(), dt_census(), "census")
cv <- velmora_counts()
cd <- dt_counts()
same(cv, cd, "starts")
same(cv, cd, "running")
rm(qv, qd, cv, cd)

exprs <- alist(velmora_above = velmora_above(), data.table_above = dt_above(),
               velmora_quantiles = velmora_quantiles(), data.table_quantiles = dt_quantiles(),
               velmora_census = velmora_census(), data.table_census = dt_census(),
               velmora_counts = velmora_counts(), data.table_counts = dt_counts(),
               velmora_peaks = velmora(stats = "max"))
cat(sprintf("\n%s sessions at %s stations per 15 minutes over a year; %d rounds; load %s\n",
            format(n_sessions, big.mark = ","), format(n_stations, big.mark = ","), rounds,
            paste(readLines("/proc/loadavg"), collapse = "")))
times <- interleaved(exprs, rounds)
result <- data.frame(what = colnames(times), median_ms = round(1000 * apply(times, 2, median)),
                     mem_mb = round(memory_of(exprs)))
print(result, row.names = FALSE)
ratio <- function(job) {
  result$median_ms[result$what == paste0("data.table_", job)] /
    result$median_ms[result$what == paste0("velmora_", job)]
}
for (job in c("above", "quantiles", "census", "counts")) {
  cat(sprintf("%-10s data.table / Velmora: %.1f\n", job, ratio(job)))
}

# --- A hospital: 2e5 stays over 5 years, per day and ward ---------------------

set.seed(35)
n_stays <- 2e5
first_day <- as.POSIXct("2022-01-01", tz = "Europe/Berlin")
span <- as.numeric(as.POSIXct("2027-01-01", tz = "Europe/Berlin")) - as.numeric(first_day)
admitted <- first_day + round(runif(n_stays, 0, span - 30 * 86400), -1)
discharged <- admitted + round(rlnorm(n_stays, log(3 * 86400), 0.8), -1)
ward <- sprintf("ward %02d", sample(15, n_stays, replace = TRUE))
hospital <- function() {
  step_totals(admitted, discharged, 1, step = "day", by = ward,
              stats = c("census", "starts", "running"), above = 40, probs = 0.95)
}
times <- interleaved(alist(hospital = hospital()), rounds)
cat(sprintf("\nhospital, 2e5 stays over 5 years per day and ward (%s cells), all levels: %d ms\n",
            format(nrow(hospital()), big.mark = ","), round(1000 * median(times))))
