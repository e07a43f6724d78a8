# The grid of a discretization: regular (`step`, `origin`, `n_steps`) or
# given by its boundaries (`breaks`, and calendar steps, which become breaks).

make_grid <- function(pulses, step, origin, n_steps, breaks, tz, grid_given) {
  kind <- pulses$kind
  if (!is.null(breaks)) {
    if (grid_given) {
      stop("`breaks` gives the grid, so `step`, `origin` and `n_steps` cannot be given with it.",
           call. = FALSE)
    }
    if (!is.null(tz)) stop("`tz` is used only with a calendar `step`.", call. = FALSE)
    return(breaks_grid(check_breaks(breaks, kind)))
  }
  if (!is.null(origin)) origin <- check_origin(origin, kind)
  if (!is.null(n_steps)) n_steps <- check_n_steps(n_steps)
  calendar <- parse_calendar_step(step)
  if (!is.null(calendar)) {
    tz <- check_tz(tz, pulses$tz)
    return(breaks_grid(calendar_breaks(calendar, kind, tz, pulses$earliest,
                                       pulses$latest, origin, n_steps)))
  }
  if (!is.null(tz)) stop("`tz` is used only with a calendar `step`.", call. = FALSE)
  step <- check_step(step, kind)
  if (is.null(origin)) origin <- default_origin(pulses$earliest, step, kind)
  if (is.null(n_steps)) n_steps <- default_n_steps(pulses$latest, origin, step)
  regular_grid(step, origin, n_steps)
}

regular_grid <- function(step, origin, n_steps) {
  span <- n_steps * step
  list(type = "regular", step = step, origin = origin, n_steps = as.integer(n_steps),
       first = origin, last = grid_boundary(n_steps, origin, step),
       # Boundaries that are whole numbers held by R's integers, counted from
       # the origin: placement on them is exact integer arithmetic.
       whole = step == trunc(step) && origin == trunc(origin) &&
         span <= .Machine$integer.max && abs(origin) + span < 2^53)
}

# Breaks of equal widths are a regular grid, which places pulses exactly when
# its boundaries are whole numbers.
breaks_grid <- function(breaks) {
  n_steps <- length(breaks) - 1L
  if (n_steps >= 1L) {
    step <- breaks[[2]] - breaks[[1]]
    # The last boundary settles most grids before all are compared.
    if (breaks[[n_steps + 1L]] == grid_boundary(n_steps, breaks[[1]], step) &&
        identical(breaks, grid_boundary(0:n_steps, breaks[[1]], step))) {
      return(regular_grid(step, breaks[[1]], n_steps))
    }
  }
  list(type = "breaks", breaks = breaks, n_steps = length(breaks) - 1L,
       first = breaks[[1]], last = breaks[[length(breaks)]], whole = FALSE)
}

# The boundaries of a grid, as numbers in the time unit of `start`.
grid_boundaries <- function(grid) {
  if (grid$type == "breaks") return(grid$breaks)
  grid_boundary(0:grid$n_steps, grid$origin, grid$step)
}

# Boundary k of a regular grid, as every placement computes it.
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
  if (n > .Machine$integer.max) stop_grid_too_long(n)
  as.integer(n)
}

stop_grid_too_long <- function(count) {
  stop(sprintf(paste0("The grid from `origin` to the latest `end` needs %.0f steps, ",
                      "more than R's integers count (%d); use a longer `step` or set ",
                      "`n_steps`."), count, .Machine$integer.max), call. = FALSE)
}

check_breaks <- function(breaks, kind) {
  if (!identical(time_kind(breaks), kind)) {
    stop(sprintf("`breaks` must be of the same kind as `start` (%s), not %s.", kind,
                 describe_class(breaks)), call. = FALSE)
  }
  values <- as.double(breaks)
  if (length(values) < 2L) {
    stop(sprintf("`breaks` must have at least two elements, not %d.", length(values)),
         call. = FALSE)
  }
  if (!all(is.finite(values))) {
    at <- which(!is.finite(values))[[1]]
    stop(sprintf("`breaks` must be finite, but is %s at element %d.", format(values[[at]]), at),
         call. = FALSE)
  }
  if (is.unsorted(values, strictly = TRUE)) {
    at <- which(diff(values) <= 0)[[1]] + 1L
    stop(sprintf("`breaks` must be increasing, but element %d is not after element %d.",
                 at, at - 1L), call. = FALSE)
  }
  if (length(values) - 1 > .Machine$integer.max) stop_grid_too_long(length(values) - 1)
  values
}

check_tz <- function(tz, start_tz) {
  if (is.null(tz)) return(if (is.null(start_tz)) "" else start_tz)
  if (!is.character(tz) || length(tz) != 1L || is.na(tz) ||
      !(tz %in% c("", OlsonNames()))) {
    stop(sprintf("`tz` must be the name of a time zone, such as \"Europe/Berlin\", not %s.",
                 describe_value(tz)), call. = FALSE)
  }
  tz
}
