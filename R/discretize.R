#' Totals of rectangular pulses on a grid of time steps
#'
#' `discretize()` adds up pulses of constant intensity on a regular grid of
#' time steps. Step `k` (counted from 1) covers the half-open interval
#' `[origin + (k - 1) * step, origin + k * step)`; its total is the sum over
#' the pulses of the intensity times the time for which the pulse covers the
#' step.
#'
#' Pulses are clipped to the grid, `[origin, origin + n_steps * step]`: what
#' lies outside counts nowhere. A pulse of length zero adds nothing. A pulse
#' that ends exactly on a step boundary touches no step after it, and one that
#' starts exactly on a boundary gives its first step its full share. An `NA`
#' or `NaN` intensity makes every step that its pulse covers `NA` or `NaN`, as
#' R's arithmetic does.
#'
#' The totals are accumulated by compiled code in pulse order and in a fixed
#' order of operations, so the same input always gives bit-identical totals.
#' On grids whose boundaries are whole numbers of time units (a whole `step`
#' and a whole `origin`), the boundaries are represented exactly; on other
#' grids the totals agree with exact overlap arithmetic to within rounding.
#'
#' @param start,end Start and end of each pulse: both numeric, both POSIXct
#'   (the time unit is the second) or both Date (the time unit is the day),
#'   of one length, finite, with no `end` before its `start`.
#' @param intensity Intensity of each pulse, as amount per time unit: numeric
#'   (or `NA`), of the length of `start` or of length 1.
#' @param step Length of one step, in time units: a single positive finite
#'   number. A difftime is converted to the time unit of `start`.
#' @param origin Where step 1 begins, of the same kind as `start`. By default
#'   0 for numbers; for date-times and dates the latest whole multiple of
#'   `step` since the epoch (1970-01-01 00:00:00 UTC) at or before the
#'   earliest start, so that hourly steps begin on the hour.
#' @param n_steps Number of steps: a single whole number from 0 to
#'   `.Machine$integer.max`. By default just enough steps to hold the latest
#'   end (0 when there are no pulses).
#'
#' @return A numeric vector of `n_steps` totals, without attributes. Totals
#'   are in intensity times time units.
#'
#' @seealso [plot_pulses()] to see the totals beside the pulses;
#'   [discretization()] and [discretization2()] for the native routines.
#' @examples
#' # A pulse from 0.5 to 2.25 with intensity 2, on unit steps
#' discretize(0.5, 2.25, 2)
#'
#' # Hourly totals of the example pulses
#' totals <- discretize(example_pulses$start, example_pulses$end,
#'                      example_pulses$intensity, step = 3600)
#' head(totals)
#'
#' # The same grid given with a difftime, over a fixed day
#' discretize(example_pulses$start, example_pulses$end,
#'            example_pulses$intensity, step = as.difftime(1, units = "hours"),
#'            origin = as.POSIXct("2026-03-02", tz = "UTC"), n_steps = 24)
#' @export
discretize <- function(start, end, intensity, step = 1, origin = NULL, n_steps = NULL) {
  grid <- check_pulses_and_grid(start, end, intensity, step, origin, n_steps)
  accumulate_on_grid(grid)
}

# Checks every argument and lays out the grid; returns the pulses as plain
# doubles in time units together with the grid.
check_pulses_and_grid <- function(start, end, intensity, step, origin, n_steps) {
  kind <- check_times(start, end)
  n <- length(start)
  check_intensity(intensity, n)
  step <- check_step(step, kind)
  start <- as.double(unclass(start))
  end <- as.double(unclass(end))
  check_finite_times(start, "start")
  check_finite_times(end, "end")
  if (n > 0L && any(end < start)) {
    pulse <- which(end < start)[[1]]
    stop(sprintf("`end` is before `start` at pulse %d.", pulse), call. = FALSE)
  }
  origin <- if (is.null(origin)) default_origin(start, step, kind) else check_origin(origin, kind)
  n_steps <- if (is.null(n_steps)) default_n_steps(end, origin, step) else check_n_steps(n_steps)
  if (is.logical(intensity)) intensity <- as.double(intensity)
  if (length(intensity) == 1L && n != 1L) intensity <- rep(intensity, n)
  list(start = start, end = end, intensity = intensity, step = step,
       origin = origin, n_steps = n_steps)
}

# Boundary k of the grid, as every placement computes it.
grid_boundary <- function(k, origin, step) origin + k * step

default_origin <- function(start, step, kind) {
  if (kind == "numeric" || length(start) == 0L) return(0)
  earliest <- min(start)
  multiple <- floor(earliest / step)
  # The division may round across a whole number; settle on the boundary.
  if (multiple * step > earliest) multiple <- multiple - 1
  if ((multiple + 1) * step <= earliest) multiple <- multiple + 1
  multiple * step
}

default_n_steps <- function(end, origin, step) {
  if (length(end) == 0L) return(0L)
  latest <- max(end)
  if (latest <= origin) return(0L)
  n <- ceiling((latest - origin) / step)
  if (n > 1 && grid_boundary(n - 1, origin, step) >= latest) n <- n - 1
  if (grid_boundary(n, origin, step) < latest) n <- n + 1
  if (n > .Machine$integer.max) {
    stop(sprintf(paste0("The grid from `origin` to the latest `end` needs %.0f steps, ",
                        "more than R's integers count (%d); use a longer `step` or set ",
                        "`n_steps`."), n, .Machine$integer.max), call. = FALSE)
  }
  as.integer(n)
}

accumulate_on_grid <- function(grid) {
  n_steps <- grid$n_steps
  if (n_steps == 0L || length(grid$start) == 0L) return(numeric(n_steps))
  step <- grid$step
  origin <- grid$origin
  span <- n_steps * step
  exact_grid <- step == trunc(step) && origin == trunc(origin) &&
    span <= .Machine$integer.max && abs(origin) + span < 2^53
  if (exact_grid) {
    accumulate_on_whole_grid(grid$start - origin, grid$end - origin,
                             grid$intensity, n_steps, step)
  } else {
    accumulate_in_step_units(grid$start, grid$end, grid$intensity, n_steps,
                             origin, step)
  }
}

# Keeps the parts of the pulses inside [low, high]; drops pulses left with no
# length, which add nothing.
clip_pulses <- function(start, end, intensity, low, high) {
  if (min(start) < low || max(end) > high) {
    start[start < low] <- low
    end[end > high] <- high
  }
  keep <- start < end
  if (!all(keep)) {
    start <- start[keep]
    end <- end[keep]
    intensity <- intensity[keep]
  }
  list(start = start, end = end, intensity = intensity)
}

# Times relative to the origin, boundaries k * step: all whole numbers that
# R's integers hold, so every comparison with a boundary is exact.
accumulate_on_whole_grid <- function(start, end, intensity, n_steps, step) {
  pulses <- clip_pulses(start, end, intensity, 0, n_steps * step)
  start <- pulses$start
  end <- pulses$end
  if (length(start) == 0L) return(numeric(n_steps))
  # A quotient rounds to the nearest double, which is monotonic: floor() can
  # only come out one too high and ceiling() one too low. The products are
  # exact, so one correction each settles them.
  start_step <- floor(start / step)
  start_step <- start_step - (start_step * step > start)
  end_ceiling <- ceiling(end / step)
  end_step <- end_ceiling - 1 + (end_ceiling * step < end)
  discretization2(start, end, pulses$intensity, n_steps, length(start),
                  as.integer(start_step), as.integer(end_step),
                  as.integer((start_step + 1) * step), as.integer(end_step * step),
                  step)
}

# Any other grid: times in step units, where every step is one long, and the
# totals scaled back to time units. Steps are found by comparing times with
# the boundaries computed in time units, so that a pulse that starts or ends
# on a boundary gives no piece to the step on the other side.
accumulate_in_step_units <- function(start, end, intensity, n_steps, origin, step) {
  pulses <- clip_pulses(start, end, intensity, origin,
                        grid_boundary(n_steps, origin, step))
  start <- pulses$start
  end <- pulses$end
  if (length(start) == 0L) return(numeric(n_steps))
  start_units <- (start - origin) / step
  end_units <- (end - origin) / step

  start_step <- pmin(floor(start_units), n_steps - 1)
  start_step <- start_step - (grid_boundary(start_step, origin, step) > start)
  start_step <- start_step + (grid_boundary(start_step + 1, origin, step) <= start)
  end_step <- pmax(ceiling(end_units) - 1, 0)
  end_step <- end_step + (grid_boundary(end_step + 1, origin, step) < end)
  end_step <- end_step - (grid_boundary(end_step, origin, step) >= end)

  totals <- discretization(start_units, end_units, pulses$intensity, n_steps,
                           length(start), as.integer(start_step),
                           as.integer(end_step), as.integer(start_step + 1))
  totals * step
}
