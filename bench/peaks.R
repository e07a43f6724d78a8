# Benchmark of the largest level per step: peak kW per 15 minutes of a year
# of charging sessions at 1,000 stations against a data.table sweep (and,
# without the table of cells, the same maxima by a base R sweep and by
# Velmora), and the cost of `stats = c("mean", "max")` beside the plain
# totals on the flights of nycflights13 (aircraft in the air per carrier and
# hour).
# Usage, from the package root with the package installed (bench,
# data.table and nycflights13, see tools/install-deps.R):
#   Rscript bench/peaks.R            # 1e6 sessions, 5 rounds
#   Rscript bench/peaks.R --quick    # 1e5 sessions, 3 rounds
#   Rscript bench/peaks.R --save=DIR # also writes the results to DIR/*.rds
#   Rscript bench/peaks.R --check=DIR  # and compares them with those in DIR
# The expressions run in turn, round after round, in one process, each from
# a collected heap; medians per expression. data.table uses its default
# number of threads.
suppressPackageStartupMessages({
  library(Velmora)
  library(data.table)
})
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
rounds <- if (quick) 3L else 5L
option <- function(name) {
  given <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(given) > 0L) sub(sprintf("^--%s=", name), "", given[[1]])
}
save_dir <- option("save")
check_dir <- option("check")

source("bench/timing.R")
summarise <- function(times) {
  data.frame(what = colnames(times), median_ms = round(1000 * apply(times, 2, median)),
             min_ms = round(1000 * apply(times, 2, min)),
             max_ms = round(1000 * apply(times, 2, max)))
}
kept <- function(name, value) {
  if (!is.null(save_dir)) saveRDS(value, file.path(save_dir, paste0(name, ".rds")))
  if (!is.null(check_dir)) {
    before <- readRDS(file.path(check_dir, paste0(name, ".rds")))
    cat(sprintf("%s identical to the saved result: %s\n", name,
                identical(before, value, num.eq = FALSE)))
  }
}

# --- Peak kW per 15 minutes per charging station ---------------------------

source("bench/sessions.R")

# What the maxima alone cost in R, without the table of cells (no
# date-times, no groups' labels, the stations' codes given): the sweep
# above in base R, each level spread over the quarter hours it reaches and
# the largest per quarter hour, from the one entry of most quarter hours and
# by one radix sort of the others; and Velmora's own.
station_code <- match(station, sort(unique(station)))
base_r_sweep <- function() {
  origin <- as.numeric(year_start)
  time <- as.integer(c(as.numeric(plugged), as.numeric(unplugged)) - origin)
  code <- c(station_code, station_code)
  by_time <- order(code, time, method = "radix")
  time <- time[by_time]
  code <- code[by_time]
  level <- round(cumsum(c(kw, -kw)[by_time]), 9)
  # The last change of a station leaves nothing running, so the next change
  # of a running level is its station's; a level until a change at the same
  # instant lasts no time.
  running <- which(level > 0)
  start <- time[running]
  until <- time[running + 1L]
  first <- start %/% 900L
  reach <- ((until - 1L) %/% 900L - first + 1L) * (until > start)
  rm(start, until)
  cell <- rep.int(code[running], reach) * 40000L + sequence(reach, from = first)
  value <- rep.int(level[running], reach)
  k <- length(cell)
  opens <- which(c(TRUE, cell[-1L] != cell[-k]))
  size <- diff(c(opens, k + 1L))
  highest <- value[opens]
  shared <- which(size > 1L)
  entries <- sequence(size[shared], from = opens[shared])
  run <- rep.int(seq_along(shared), size[shared])
  by_size <- order(run, value[entries], method = "radix")
  highest[shared] <- value[entries[by_size[cumsum(size[shared])]]]
  list(station = cell[opens] %/% 40000L, quarter = cell[opens] %% 40000L, max = highest)
}

# Velmora's maxima on their own: the peaks of the same grid and stations,
# as steps and blocks, without the table of cells.
peak_inputs <- local({
  pulses <- Velmora:::new_pulse_table(plugged, unplugged, kw)
  grid <- Velmora:::build_grid(pulses, Velmora:::grid_settings("15 mins"), n_groups = n_stations)
  list(start = as.numeric(plugged), end = as.numeric(unplugged), intensity = kw,
       block = station_code - 1L, n_blocks = n_stations, grid = grid)
})
velmora_maxima <- function() {
  with(peak_inputs, Velmora:::step_peaks(start, end, intensity, block, n_blocks, grid,
                                         sparse = TRUE, lowest = FALSE))
}

ours <- velmora_peaks()
theirs <- data_table_peaks()
base <- base_r_sweep()
alone_agrees <- identical(velmora_maxima()$max, ours$max)
agree <- nrow(ours) == nrow(theirs) && identical(as.character(ours$group), theirs$station) &&
  identical(as.numeric(ours$from), as.numeric(theirs$from)) &&
  isTRUE(all.equal(ours$max, theirs$max, tolerance = 1e-12))
base_agrees <- identical(base$quarter, theirs$quarter) &&
  isTRUE(all.equal(base$max, theirs$max, tolerance = 1e-12))
kept("sessions_max", ours)
rm(ours, theirs, base)
peak_times <- interleaved(list(velmora = quote(velmora_peaks()),
                               data_table_sweep = quote(data_table_peaks())), rounds)
# The maxima without the table, in rounds of their own so that they leave
# the rounds above as they were.
alone_times <- interleaved(list(data_table_sweep = quote(data_table_peaks()),
                                base_r_sweep = quote(base_r_sweep()),
                                velmora_maxima_alone = quote(velmora_maxima())), rounds)
cat(sprintf(paste0("Peak kW per 15 minutes: %s sessions, %d stations; equal to the sweep: %s; ",
                   "the base R sweep equal to it: %s; Velmora's maxima alone identical: %s\n"),
            format(n_sessions, big.mark = ","), n_stations, agree, base_agrees, alone_agrees))
print(summarise(peak_times), row.names = FALSE)
ratios <- peak_times[, "data_table_sweep"] / peak_times[, "velmora"]
cat(sprintf("data.table sweep / step_totals(): median %.2f (rounds: %s)\n",
            median(ratios), paste(sprintf("%.2f", ratios), collapse = ", ")))
cat("Without the table of cells:\n")
print(summarise(alone_times), row.names = FALSE)
floor_ratios <- alone_times[, "data_table_sweep"] / alone_times[, "base_r_sweep"]
cat(sprintf("data.table sweep / base R sweep without a table: median %.2f (rounds: %s)\n",
            median(floor_ratios), paste(sprintf("%.2f", floor_ratios), collapse = ", ")))
alone_ratios <- alone_times[, "data_table_sweep"] / alone_times[, "velmora_maxima_alone"]
cat(sprintf("data.table sweep / Velmora's maxima without a table: median %.2f (rounds: %s)\n\n",
            median(alone_ratios), paste(sprintf("%.2f", alone_ratios), collapse = ", ")))
rm(plugged, unplugged, kw, station, station_code, peak_inputs)
invisible(gc())

# --- Aircraft in the air per carrier and hour ------------------------------

if (requireNamespace("nycflights13", quietly = TRUE)) {
  flights <- nycflights13::flights
  flights <- flights[!is.na(flights$dep_time) & !is.na(flights$air_time), ]
  takeoff <- as.POSIXct(sprintf("%d-%02d-%02d %02d:%02d", flights$year, flights$month,
                                flights$day, flights$dep_time %/% 100, flights$dep_time %% 100),
                        tz = "America/New_York")
  landing <- takeoff + 60 * flights$air_time
  carrier <- flights$carrier
  flight_exprs <- list(
    totals = quote(step_totals(takeoff, landing, 1, step = "hour", by = carrier)),
    mean_max = quote(step_totals(takeoff, landing, 1, step = "hour", by = carrier,
                                 stats = c("mean", "max"))),
    mean_max_at = quote(step_totals(takeoff, landing, 1, step = "hour", by = carrier,
                                    stats = c("mean", "max", "max_at")))
  )
  with_at <- tryCatch({ eval(flight_exprs$mean_max_at); TRUE }, error = function(e) FALSE)
  if (!with_at) flight_exprs$mean_max_at <- NULL
  kept("flights_mean_max", eval(flight_exprs$mean_max))
  flight_times <- interleaved(flight_exprs, if (quick) 3L else 7L)
  cat(sprintf("Aircraft in the air per carrier and hour: %s flights, %d carriers\n",
              format(length(takeoff), big.mark = ","), length(unique(carrier))))
  print(summarise(flight_times), row.names = FALSE)
  cost <- flight_times[, "mean_max"] / flight_times[, "totals"]
  cat(sprintf("stats = c(\"mean\", \"max\") / totals: median %.2f (rounds: %s)\n",
              median(cost), paste(sprintf("%.2f", cost), collapse = ", ")))
  if (with_at) {
    cat(sprintf("with \"max_at\" / totals: median %.2f\n",
                median(flight_times[, "mean_max_at"] / flight_times[, "totals"])))
  }
}
