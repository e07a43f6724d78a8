#' The boundaries of a grid of time steps
#'
#' `step_breaks()` gives the boundaries of exactly the grid that
#' [discretize()] builds from the same arguments: regular and calendar steps,
#' with the same defaults, checks and errors. Passing them back as `breaks`
#' gives the same totals, bit for bit, which is how two tables (two periods,
#' two sources) are put on one grid: compute the breaks once, from the pulses
#' of both or from a fixed `origin` and `n_steps`, and pass them to both.
#'
#' @inheritParams discretize
#' @return The `n_steps + 1` boundaries of the grid, of the class of `start`:
#'   numbers, POSIXct in the grid's time zone (`tz`, or that of `start`), or
#'   Date. Step `k` covers `[breaks[k], breaks[k + 1])`.
#' @seealso [step_totals()] for the totals with their steps.
#' @examples
#' start <- as.POSIXct("2026-03-28 20:00", tz = "Europe/Berlin")
#' end <- as.POSIXct("2026-03-30 04:00", tz = "Europe/Berlin")
#' # Calendar days in Berlin: the 29th is 23 hours long.
#' breaks <- step_breaks(start, end, step = "day")
#' breaks
#' diff(breaks)
#' identical(discretize(start, end, 1, breaks = breaks),
#'           discretize(start, end, 1, step = "day"))
#' @export
step_breaks <- function(start, end, step = 1, origin = NULL, n_steps = NULL, tz = NULL) {
  pulses <- check_pulses(start, end, NULL)
  grid <- make_grid(pulses, step, origin, n_steps, NULL, tz, step_missing = missing(step))
  grid_times(grid)
}

#' Totals per step, as a table
#'
#' `step_totals()` discretizes pulses as [discretize()] does and returns the
#' totals as a data frame, one row per step, with each step's boundaries and
#' its mean intensity. With `by` it has one row per group and step, all steps
#' of the first group first, in the order of the groups' levels.
#'
#' The data frame is a plain `data.frame`, so it goes as it is to a join,
#' [aggregate()], [reshape()] or a plot, and to tibbles and data.table with
#' their usual conversions (`tibble::as_tibble()`, `data.table::setDT()`).
#'
#' @section Two time scales:
#' With `age`, each pulse also ages from an origin of its own (a birth date, a
#' diagnosis date, a hire date), and the table has a row per step, band of
#' age (`age_breaks`) and group. A pulse is cut where it enters a new band;
#' each piece counts in its band, on the grid, as a pulse would. Time before
#' the first band or after the last counts nowhere, like time outside the
#' grid.
#'
#' For Dates and date-times, ages are whole years on the calendar: age `a`
#' begins on the `a`-th birthday, the day with the month and day of the
#' origin, `a` years later. Born on 29 February, one turns a year older on 1
#' March in years without 29 February. For date-times the birthday begins at
#' the origin's time of day on the clock of the grid's time zone (at local
#' midnight for a Date origin), at the first instant the clock reads it, as
#' calendar steps do. For numbers, age is the time since the origin, in the
#' time unit. With Dates and whole intensities every cell is an exact count
#' of days times the intensity, and the cells of a pulse add up exactly to
#' its time within the grid and the bands.
#'
#' @section Events:
#' `events` are counted at the ends of the pulses, in the cell that holds a
#' pulse's last instant, where its time at risk ended: a pulse that ends
#' exactly on a step boundary or on a birthday counts in the cell before it,
#' and a pulse of length zero in the cell that holds its instant. An event
#' whose pulse ends outside the grid or the bands is counted nowhere.
#'
#' @section Largest and smallest level:
#' `"max"` and `"min"` are the largest and smallest value of the summed
#' intensity (per group) over the instants of each step; 0 in a step that
#' no pulse touches, and 0 counts where a step is idle for a while. Pulses
#' are half-open: one that ends at `t` and one that starts at `t` never run
#' together, so a level that lasts no time is never a peak. They are exact
#' where the intensities are whole numbers (and their sums stay below 2^53);
#' otherwise each level is the exact sum rounded once, plus at most about
#' `n * A * S * 2^-104` (`n` changes of level, at most `A` pulses running at
#' once, `S` the sum of the absolute intensities), and it is exactly 0
#' wherever nothing runs. An `NA` intensity makes the level `NA` where its
#' pulse runs.
#'
#' @section A worked example:
#' One person, born 1950-07-01, followed from 1999-03-01 to 2001-01-01 (the
#' day of exit is not at risk) with an event at the end, on calendar years
#' and 5-year bands of age: she turns 50 on 2000-07-01. In 1999 she has 306
#' days at 48 (March to December); in 2000, 182 days at 49 (January to June)
#' and 184 days at 50; her event is on her last day at risk, 2000-12-31, in
#' the cell of 2000 and 50-55. A second pulse, of a machine that draws 2 kW
#' from 0.5 to 1.5 beside one of 3 kW from 1 to 3, has on unit steps the
#' largest levels 2, 5, 3 and smallest 0, 3, 3:
#' ```
#' step_totals(as.Date("1999-03-01"), as.Date("2001-01-01"), 1, step = "year",
#'             age = as.Date("1950-07-01"), age_breaks = c(45, 50, 55),
#'             events = TRUE)
#' step_totals(c(0.5, 1), c(1.5, 3), c(2, 3), stats = c("max", "min"))
#' ```
#'
#' @inheritParams discretize
#' @param age The origin of each pulse's second time scale (length 1 or that
#'   of `start`): Dates for Date pulses; POSIXct or Date for date-times;
#'   numbers for numbers. Needs `age_breaks`.
#' @param age_breaks The bands of age: increasing numbers, at least two;
#'   whole years (from -1000 to 1000) for Dates and date-times, time units
#'   for numbers. Band `k` is `[age_breaks[k], age_breaks[k + 1])`.
#' @param events Events at the end of each pulse: logical, or whole numbers
#'   of 0 or more (length 1 or that of `start`); adds a column `events`.
#' @param stats Which of `"total"`, `"mean"`, `"max"` and `"min"` to give
#'   (see "Largest and smallest level").
#' @param all_cells Whether to give every cell (step, band and group), or
#'   only those that the pulses reach: that some pulse covers for some time,
#'   or that holds the instant of a pulse of length zero. By default all
#'   cells on one time scale, and the cells reached on two.
#' @return A data frame with columns
#'   * `from`, `to`: the step's boundaries, of the class of `start` (POSIXct in
#'     the grid's time zone);
#'   * `age_from`, `age_to` (only with `age`): the band's bounds, in years of
#'     age (time units for numbers);
#'   * `group` (only with `by`): the group, a factor whose levels are those of
#'     `by` (all levels of a factor, used or not);
#'   * `total`: the step's total, identical bit for bit to
#'     `as.vector(discretize(...))` with the same arguments (on two time
#'     scales, the total of the cell);
#'   * `mean`: the total divided by the step's length in time units (seconds
#'     for POSIXct, days for Date), so a steady intensity of 1 gives a mean of
#'     1 in every step that it covers wholly;
#'   * `max`, `min` (when asked for in `stats`): the largest and smallest
#'     level within the step;
#'   * `events` (only with `events`): the events counted in the cell.
#'
#'   Rows are in the order of group, band and step.
#' @examples
#' x <- example_pulses
#' hourly <- step_totals(x$start, x$end, x$intensity, step = "hour")
#' head(hourly)
#'
#' # Grouped, in the long form that plots and joins take
#' pump <- rep(c("north", "south"), length.out = nrow(x))
#' daily <- step_totals(x$start, x$end, x$intensity, step = "day", by = pump)
#' daily
#'
#' # Back to one column per group with base R
#' reshape(daily[c("from", "group", "total")], idvar = "from", timevar = "group",
#'         direction = "wide")
#'
#' # Person-days and events by calendar year and band of age (see "A worked
#' # example"), and the rate per 1,000 person-years
#' cells <- step_totals(as.Date(c("1999-03-01", "1998-05-10")),
#'                      as.Date(c("2001-01-01", "2000-08-01")), 1, step = "year",
#'                      by = c("female", "male"),
#'                      age = as.Date(c("1950-07-01", "1949-02-28")),
#'                      age_breaks = c(45, 50, 55), events = c(TRUE, FALSE))
#' cells$rate <- 1000 * cells$events / (cells$total / 365.25)
#' cells
#'
#' # The most machines running at once in each hour, beside the mean
#' running <- step_totals(x$start, x$end, 1, step = "hour",
#'                        stats = c("mean", "max"))
#' head(running)
#' @export
step_totals <- function(start, end, intensity, step = 1, origin = NULL, n_steps = NULL,
                        breaks = NULL, by = NULL, tz = NULL, age = NULL, age_breaks = NULL,
                        events = NULL, stats = c("total", "mean"), all_cells = is.null(age)) {
  if (!is.null(age) || !is.null(age_breaks) || !is.null(events) ||
      !identical(stats, c("total", "mean")) || !identical(all_cells, TRUE)) {
    return(step_cells(start, end, intensity, step, origin, n_steps, breaks, by, tz, age,
                      age_breaks, events, stats, all_cells, step_missing = missing(step)))
  }
  result <- discretize_on_grid(start, end, intensity, step, origin, n_steps, breaks, by, tz,
                               step_missing = missing(step))
  steps_table(result$grid, result$totals, result$by)
}

steps_table <- function(grid, totals, by) {
  boundaries <- grid_boundaries(grid)
  n_steps <- grid$n_steps
  lengths <- diff(boundaries)
  from <- as_time_kind(boundaries[-(n_steps + 1L)], grid$kind, grid$tz)
  to <- as_time_kind(boundaries[-1L], grid$kind, grid$tz)
  totals <- as.vector(totals)
  if (is.null(by)) {
    return(data.frame(from = from, to = to, total = totals, mean = totals / lengths))
  }
  groups <- levels(by)
  n_groups <- length(groups)
  rows <- rep.int(seq_len(n_steps), n_groups)
  group <- structure(rep(seq_len(n_groups), each = n_steps), levels = groups, class = "factor")
  data.frame(from = from[rows], to = to[rows], group = group, total = totals,
             mean = totals / lengths[rows])
}
