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
#' @inheritParams discretize
#' @return A data frame with columns
#'   * `from`, `to`: the step's boundaries, of the class of `start` (POSIXct in
#'     the grid's time zone);
#'   * `group` (only with `by`): the group, a factor whose levels are those of
#'     `by` (all levels of a factor, used or not);
#'   * `total`: the step's total, identical bit for bit to
#'     `as.vector(discretize(...))` with the same arguments;
#'   * `mean`: the total divided by the step's length in time units (seconds
#'     for POSIXct, days for Date), so a steady intensity of 1 gives a mean of
#'     1 in every step that it covers wholly.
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
