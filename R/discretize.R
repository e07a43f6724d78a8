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
  # A few passes that every valid table needs anyway; the checks that find
  # the first bad pulse run only when one of these fails. The times keep
  # their class until they are placed, which saves copying them here.
  earliest <- Inf
  latest <- -Inf
  has_zero_length <- FALSE
  if (n > 0L) {
    # min() and max() are NA or NaN when any element is.
    earliest <- as.double(min(start))
    latest <- as.double(max(end))
    if (!is.finite(earliest) || !is.finite(latest) || any(end < start)) {
      stop_bad_times(as.double(start), as.double(end))
    }
    has_zero_length <- any(end == start)
  }
  origin <- if (is.null(origin)) default_origin(earliest, step, kind) else check_origin(origin, kind)
  n_steps <- if (is.null(n_steps)) default_n_steps(latest, origin, step) else check_n_steps(n_steps)
  if (is.logical(intensity)) intensity <- as.double(intensity)
  if (length(intensity) == 1L && n != 1L) intensity <- rep(intensity, n)
  list(start = start, end = end, intensity = intensity, step = step,
       origin = origin, n_steps = n_steps, earliest = earliest, latest = latest,
       has_zero_length = has_zero_length)
}

stop_bad_times <- function(start, end) {
  check_finite_times(start, "start")
  check_finite_times(end, "end")
  pulse <- which(end < start)[[1]]
  stop(sprintf("`end` is before `start` at pulse %d.", pulse), call. = FALSE)
}

# Boundary k of the grid, as every placement computes it.
grid_boundary <- function(k, origin, step) origin + k * step

# The latest whole multiple of `step` at or before the earliest start.
default_origin <- function(earliest, step, kind) {
  if (kind == "numeric" || !is.finite(earliest)) return(0)
  multiple <- floor(earliest / step)
  # The division may round across a whole number; settle on the boundary.
  if (multiple * step > earliest) multiple <- multiple - 1
  if ((multiple + 1) * step <= earliest) multiple <- multiple + 1
  multiple * step
}

# Just enough steps to hold the latest end.
default_n_steps <- function(latest, origin, step) {
  if (!is.finite(latest) || latest <= origin) return(0L)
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
  high <- grid_boundary(n_steps, origin, step)
  clip <- grid$earliest < origin || grid$latest > high
  span <- n_steps * step
  exact_grid <- step == trunc(step) && origin == trunc(origin) &&
    span <= .Machine$integer.max && abs(origin) + span < 2^53
  if (exact_grid) {
    pulses <- clip_pulses(relative_times(grid$start, origin), relative_times(grid$end, origin),
                          grid$intensity, 0, span, clip, grid$has_zero_length)
    if (length(pulses$start) == 0L) return(numeric(n_steps))
    accumulate_on_whole_grid(pulses, n_steps, step)
  } else {
    pulses <- clip_pulses(as.double(grid$start), as.double(grid$end), grid$intensity,
                          origin, high, clip, grid$has_zero_length)
    if (length(pulses$start) == 0L) return(numeric(n_steps))
    accumulate_in_step_units(pulses, n_steps, origin, step)
  }
}

# Times as plain numbers, counted from `origin`. Written as one expression so
# that the subtraction can reuse the copy that unclass() makes of date-times.
# Attributes that remain (a time zone, names) do not matter to the routines.
relative_times <- function(x, origin) {
  if (origin == 0) unclass(x) else unclass(x) - origin
}

# Keeps the parts of the pulses inside [low, high], and drops pulses left
# with no length, which add nothing. Most tables need neither.
clip_pulses <- function(start, end, intensity, low, high, clip, has_zero_length) {
  if (clip) {
    start[start < low] <- low
    end[end > high] <- high
  }
  if (clip || has_zero_length) {
    keep <- start < end
    start <- start[keep]
    end <- end[keep]
    intensity <- intensity[keep]
  }
  list(start = start, end = end, intensity = intensity)
}

# Times relative to the origin, boundaries k * step: all whole numbers that
# R's integers hold, so every placement is exact integer arithmetic. A start
# belongs to the step that it begins and an end to the step that it
# finishes, so a pulse on boundaries gets whole steps and no piece of length
# 0 on the other side of a boundary.
accumulate_on_whole_grid <- function(pulses, n_steps, step) {
  start <- pulses$start
  end <- pulses$end
  # Times lie in [0, n_steps * step] here, so truncation is floor(). For an
  # end on a whole unit, the last unit that the pulse covers is the one
  # before it; its step is the end's step, since boundaries are whole units.
  # (Nested calls let R reuse their temporary vectors for the results.)
  end_floor <- as.integer(end)
  if (step == 1) {
    start_step <- as.integer(start)
    end_step <- end_floor - (end_floor == end)
    start_boundary <- start_step + 1L
    end_boundary <- end_step
  } else {
    whole_step <- as.integer(step)
    start_step <- as.integer(start) %/% whole_step
    end_step <- (end_floor - (end_floor == end)) %/% whole_step
    start_boundary <- (start_step + 1L) * whole_step
    end_boundary <- end_step * whole_step
  }
  discretization2(start, end, pulses$intensity, n_steps, length(start),
                  start_step, end_step, start_boundary, end_boundary, step)
}

# Any other grid: times in step units, where every step is one long, and the
# totals scaled back to time units. Steps are found by comparing times with
# the boundaries computed in time units, so that a pulse that starts or ends
# on a boundary gives no piece to the step on the other side.
accumulate_in_step_units <- function(pulses, n_steps, origin, step) {
  start <- pulses$start
  end <- pulses$end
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
