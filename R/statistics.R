# The statistics of the cells: the one place where the columns of values
# (total, mean, the levels, the events) are made from what placement gives,
# for every table (one scale, cells of further scales, the cells reached,
# the sums over chunks). Each column is made from its own inputs only, so it
# holds the same bits whatever else is asked.

stat_names <- c("total", "mean", "max", "min")
# The level at each step's start and the counts of pulses (see levels.R).
count_stat_names <- c("census", "starts", "running")
step_stat_names <- c(stat_names, "max_at", count_stat_names)

# The order of the columns of values in a table. A new statistic of the
# levels takes its place here and in step_stat_names, and comes from the
# placement beside the levels (`peaks`); `instant_stats` are instants.
statistic_order <- c("total", "mean", "max", "max_at", "min", "events")
instant_stats <- "max_at"

# The statistics that a call computes, in their order: a mean is a total
# over a length, so asking for the mean gives the total too.
stats_computed <- function(stats, allowed = step_stat_names, call = rlang::caller_env()) {
  stats <- check_stats(stats, allowed, call = call)
  allowed[allowed %in% c(stats, if ("mean" %in% stats) "total")]
}

# Whether the totals are placed at all: a table of levels alone needs none.
wants_totals <- function(stats) any(c("total", "mean") %in% stats)

# The columns of values per cell. `total` is each cell's total in the units
# of the table (already divided by `per` for intensities, amounts as they
# are), `per` the time unit of the totals as a number of time units (NULL
# for the time unit itself); `peaks` the levels of step_peaks() (one per
# cell, or per cell reached), `events` the columns of count_events(). With
# `cells` (indices from 1) the values made per cell of the whole grid are
# gathered on the cells reached.
step_statistics <- function(stats, grid, total = NULL, per = NULL, peaks = NULL, events = NULL,
                            cells = NULL) {
  columns <- list()
  if (!is.null(total)) {
    columns$total <- total
    # One formula on every path: the total over the step's length in units
    # of `per`.
    if ("mean" %in% stats) columns$mean <- step_means(total, grid, per)
  }
  columns <- c(columns, events)
  if (!is.null(cells) && length(columns) > 0L) columns <- lapply(columns, function(x) x[cells])
  # The levels come per cell reached already; those that are instants are
  # times of the grid's kind.
  for (name in intersect(stats, setdiff(names(peaks), c("step", "block")))) {
    columns[[name]] <- if (name %in% instant_stats) as_time_kind(peaks[[name]], grid$kind, grid$tz)
                       else peaks[[name]]
  }
  columns[c(intersect(statistic_order, names(columns)),
            grep("^events_", names(columns), value = TRUE))]
}

# Each cell's mean per unit of `per`: its total over its step's length in
# those units, the lengths recycled over the blocks.
step_means <- function(totals, grid, per = NULL) {
  lengths <- grid_widths(grid)
  totals / (if (is.null(per)) lengths else lengths / per)
}

# Chunks sum their cells and give no `max_at`.
check_stats <- function(stats, allowed = stat_names, call = rlang::caller_env()) {
  if (!is.character(stats) || length(stats) == 0L || anyNA(stats) ||
      !all(stats %in% allowed) || anyDuplicated(stats)) {
    names <- encodeString(allowed, quote = "\"")
    message <- sprintf("`stats` must name some of %s and %s, not %s.",
                       paste(names[-length(names)], collapse = ", "), names[[length(names)]],
                       if (is.character(stats) && length(stats) > 1L)
                         encodeString(paste(stats, collapse = ", "), quote = "\"")
                       else describe_value(stats))
    stop_velmora(message, "bad_argument", argument = "stats", call = call)
  }
  stats
}
