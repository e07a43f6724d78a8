#' Totals of rectangular pulses on a grid of time steps
#'
#' `discretize()` adds up pulses of constant intensity on a grid of time
#' steps: a regular grid of `step`, a calendar grid (days, weeks, months, ...
#' in a time zone) or the boundaries given in `breaks`. Step `k` (counted
#' from 1) covers the half-open interval from its boundary `k` to boundary
#' `k + 1`; on a regular grid that is `[origin + (k - 1) * step, origin + k * step)`.
#' Its total is the sum over the pulses of the intensity times the time for
#' which the pulse covers the step.
#'
#' Pulses are clipped to the grid: what lies before its first boundary or
#' after its last counts nowhere. A pulse of length zero adds nothing. A pulse
#' that ends exactly on a step boundary touches no step after it, and one that
#' starts exactly on a boundary gives its first step its full share. An `NA`
#' or `NaN` intensity makes every step that its pulse covers `NA` or `NaN`, as
#' R's arithmetic does.
#'
#' The totals are accumulated by compiled code in pulse order and in a fixed
#' order of operations, so the same input always gives bit-identical totals.
#' On regular grids whose boundaries are whole numbers of time units (a whole
#' `step` and a whole `origin`), the boundaries are represented exactly. On
#' other grids times are measured in steps, each step one unit long; the
#' totals then agree with exact overlap arithmetic to within rounding, and a
#' pulse's totals do not depend on how the grid is given.
#'
#' @section Calendar steps:
#' For POSIXct and Date times, `step` may be a calendar unit that [seq()]
#' knows: `"sec"`, `"min"`, `"hour"`, `"day"`, `"week"`, `"month"`,
#' `"quarter"` or `"year"`, optionally with a count and a plural, such as
#' `"15 mins"` or `"3 months"`. The breaks are built in the time zone `tz`:
#' `"day"` and `"week"` are calendar days and weeks on the clock of that zone
#' (23 or 25 hours long across a clock change), weeks begin on Monday, and by
#' default the grid begins at the start of the unit that holds the earliest
#' start (midnight, Monday, the first of the month, ...). A count that divides
#' the next larger unit aligns the grid within it: `"15 mins"` begin on the
#' quarter hour, `"3 months"` in January, April, July and October.
#'
#' @param start,end Start and end of each pulse: both numeric, both POSIXct
#'   (the time unit is the second) or both Date (the time unit is the day),
#'   of one length, finite, with no `end` before its `start`.
#' @param intensity Intensity of each pulse, as amount per time unit: numeric
#'   (or `NA`), of the length of `start` or of length 1.
#' @param step Length of one step: a single positive finite number of time
#'   units, a difftime (converted to the time unit of `start`), or for
#'   date-times and dates a calendar unit (see "Calendar steps").
#' @param origin Where step 1 begins, of the same kind as `start`. By default
#'   0 for numbers; for date-times and dates with a numeric `step`, the latest
#'   whole multiple of `step` since the epoch (1970-01-01 00:00:00 UTC) at or
#'   before the earliest start, so that hourly steps begin on the hour; with a
#'   calendar `step`, the start of the unit that holds the earliest start.
#' @param n_steps Number of steps: a single whole number from 0 to
#'   `.Machine$integer.max`. By default just enough steps to hold the latest
#'   end (0 when there are no pulses).
#' @param breaks Instead of `step`, `origin` and `n_steps`: the boundaries of
#'   the steps, an increasing vector of the same kind as `start` (POSIXct in
#'   any time zone), with at least two elements. Step `k` covers
#'   `[breaks[k], breaks[k + 1])`.
#' @param by A grouping of the pulses (factor, character or integer, of the
#'   length of `start`, with no `NA`): when given, the result has one column
#'   of totals per group.
#' @param tz Time zone of a calendar grid. By default that of `start`.
#'
#' @return A numeric vector of totals, one per step, without attributes. With
#'   `by`, a numeric matrix with one row per step and one column per group,
#'   named by the levels of `factor(by)`; every column is, bit for bit, what
#'   `discretize()` gives for that group's pulses alone on the same grid.
#'   Totals are in intensity times time units.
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
#'
#' # Daily totals in Berlin across the change to summer time: a steady flow
#' # of 1 per second gives 86400 a day, but 82800 on the 23-hour day.
#' start <- as.POSIXct("2026-03-28 00:00", tz = "Europe/Berlin")
#' end <- as.POSIXct("2026-03-31 00:00", tz = "Europe/Berlin")
#' discretize(start, end, 1, step = "day")
#'
#' # Monthly totals of a daily rate over a year of dates
#' discretize(as.Date("2026-01-01"), as.Date("2027-01-01"), 1, step = "month")
#'
#' # Grouped series: one column per pump
#' pump <- rep(c("north", "south"), length.out = nrow(example_pulses))
#' daily <- discretize(example_pulses$start, example_pulses$end,
#'                     example_pulses$intensity, step = "day", by = pump)
#' daily
#'
#' # Steps of unequal length
#' discretize(0, 10, 1, breaks = c(0, 1, 5, 10))
#' @export
discretize <- function(start, end, intensity, step = 1, origin = NULL, n_steps = NULL,
                       breaks = NULL, by = NULL, tz = NULL) {
  pulses <- check_pulses(start, end, intensity)
  grid <- make_grid(pulses, step, origin, n_steps, breaks, tz,
                    grid_given = !missing(step) || !is.null(origin) || !is.null(n_steps))
  if (is.null(by)) return(accumulate_on_grid(pulses, grid))
  accumulate_by_group(pulses, grid, check_by(by, length(start)))
}

# Checks the pulse table; returns it with times as they came (they keep their
# class until they are placed, which saves copying them here), intensities
# recycled, and what the grid defaults and placement need to know.
check_pulses <- function(start, end, intensity) {
  kind <- check_times(start, end)
  n <- length(start)
  check_intensity(intensity, n)
  # A few passes that every valid table needs anyway; the checks that find
  # the first bad pulse run only when one of these fails.
  earliest <- Inf
  latest <- -Inf
  has_zero_length <- FALSE
  if (n > 0L) {
    # min() and max() are NA or NaN when any element is.
    earliest <- as.double(min(start))
    latest <- as.double(max(end))
    if (!is.finite(earliest) || !is.finite(latest)) {
      stop_bad_times(as.double(start), as.double(end))
    }
    # One pass finds the pulses that are empty or reversed.
    has_zero_length <- any(end <= start)
    if (has_zero_length && any(end < start)) stop_bad_times(as.double(start), as.double(end))
  }
  if (is.logical(intensity)) intensity <- as.double(intensity)
  if (length(intensity) == 1L && n != 1L) intensity <- rep(intensity, n)
  list(start = start, end = end, intensity = intensity, kind = kind,
       tz = if (kind == "POSIXct") attr(start, "tzone") else NULL,
       earliest = earliest, latest = latest, has_zero_length = has_zero_length)
}

stop_bad_times <- function(start, end) {
  check_finite_times(start, "start")
  check_finite_times(end, "end")
  pulse <- which(end < start)[[1]]
  stop(sprintf("`end` is before `start` at pulse %d.", pulse), call. = FALSE)
}

check_by <- function(by, n) {
  if (!(is.factor(by) || is.character(by) || (is.numeric(by) && !is.object(by)))) {
    stop(sprintf("`by` must be a factor, a character or an integer vector, not %s.",
                 describe_class(by)), call. = FALSE)
  }
  if (length(by) != n) {
    stop(sprintf("`by` must have the length of `start` (%d), not %d.", n, length(by)),
         call. = FALSE)
  }
  if (anyNA(by)) {
    stop(sprintf("`by` is NA at pulse %d.", which(is.na(by))[[1]]), call. = FALSE)
  }
  # The levels of factor(by), in order, and each pulse's group among them:
  # what factor() gives, with one sort of the distinct values only.
  if (is.integer(by) && length(by) > 0L) {
    counted <- count_groups(by)
    if (!is.null(counted)) return(counted)
  }
  if (is.factor(by)) {
    used <- tabulate(by, nlevels(by)) > 0L
    groups <- levels(by)[used]
    codes <- if (all(used)) as.integer(by) else cumsum(used)[as.integer(by)]
  } else {
    values <- sort(unique(by))
    groups <- as.character(values)
    codes <- match(by, values)
  }
  structure(codes, levels = groups, class = "factor")
}

# Integer groups by counting, for values within a range that a table of
# counts holds: one pass instead of a hash and a sort. NULL otherwise.
count_groups <- function(by) {
  lowest <- min(by)
  highest <- max(by)
  if (lowest == -.Machine$integer.max || as.double(highest) - lowest >= 1e7) return(NULL)
  codes <- by - (lowest - 1L)
  used <- tabulate(codes, highest - lowest + 1L) > 0L
  if (!all(used)) codes <- cumsum(used)[codes]
  # Set in place: the codes are a fresh vector.
  attr(codes, "levels") <- as.character(which(used) + (lowest - 1L))
  class(codes) <- "factor"
  codes
}
