# discretize(): the pipeline of every table (cell_values(), cells.R) asked
# for the totals of one time scale (one_scale_values()), shaped as a vector
# or a matrix of a column per group. The totals of checked pulses on their
# grid (pulse_totals()) are in placement.R, groups in groups.R.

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
#' after its last counts nowhere. When every pulse lies outside given
#' `breaks`, so that every total is 0, a warning of class
#' `velmora_warning_outside_grid` says so (grids from `step`, `origin` and
#' `n_steps` do not warn here; [step_totals()] and [discretize_chunks()] say
#' in one warning of class `velmora_warning_left_out` what any grid leaves
#' out). A pulse of length zero adds nothing (with
#' `amount`, it puts its amount in the step that holds its instant). A pulse
#' that ends exactly on a step boundary touches no step after it, and one that
#' starts exactly on a boundary gives its first step its full share. An `NA`
#' or `NaN` intensity makes every step that its pulse covers `NA` or `NaN`, as
#' R's arithmetic does.
#'
#' The totals are accumulated by compiled code in pulse order and in a fixed
#' order of operations, so the same input always gives bit-identical totals.
#'
#' The pulses come as a table (`data`, a data frame, tibble or data.table)
#' and its columns, as for [step_totals()]: `discretize(sessions, start, end,
#' kw, step = "hour")`, or `discretize(data = sessions, ...)`. They may also
#' come as vectors, given first: `discretize(start, end, intensity, step =
#' 1)`; or as intervals (a lubridate `Interval` or an ivs `iv`) followed by
#' the intensities, with `end` left out.
#'
#' @section Exactness:
#' On *whole grids*, whose boundaries are whole numbers of time units that R's
#' integers hold (from -(2^31 - 1) to 2^31 - 1), or, for a grid that begins
#' at 0 or later, that span at most 2^31 - 1 units (a whole `step` and
#' `origin`, or whole `breaks`, within those limits; every calendar grid of
#' Dates; calendar grids of date-times that lie between 1901-12-13 20:45:53
#' and 2038-01-19 03:14:07 UTC, or that begin after 1970 and span at most
#' about 68 years), and whose steps have at most eight different lengths (as
#' days, weeks, months and years do), every pulse
#' gives every step its intensity times its overlap with the step, the
#' overlap computed from the times and boundaries as they are (exactly when
#' the times are whole numbers) and the product rounded once; these
#' contributions are added in pulse order. A total is therefore exact
#' whenever its contributions are whole numbers and their sum stays below
#' 2^53 (day or second counts with a whole intensity, for instance), and
#' otherwise has only the rounding of that sum.
#'
#' On other grids (fractional steps, breaks that are not whole numbers, grids
#' beyond those limits, such as years of date-times from 1900 to 2100) each
#' piece of a pulse in a step that it covers in part is its intensity times
#' the difference of its time and the boundary, and the steps that it covers
#' wholly are counted and multiplied by their lengths. With whole times,
#' boundaries and intensities every one of these numbers is whole, so the
#' totals are exact there too while they stay below 2^53. Otherwise the
#' errors are bounded by the rounding of the times and boundaries
#' themselves, a few units in the last place of each piece and of each step
#' length, never by the width of a step: a narrow pulse keeps its
#' precision on a wide step, and an infinite intensity makes every step that
#' its pulse covers infinite. Grids of any size up to the range of doubles
#' work; a regular grid whose last boundary would lie beyond it is an error.
#'
#' @section Calendar steps:
#' For POSIXct and Date times, `step` may be a calendar unit: `"sec"`,
#' `"min"`, `"hour"`, `"day"` (also `"DSTday"`), `"week"`, `"month"`,
#' `"quarter"` or `"year"`, optionally with a count and a plural, such as
#' `"15 mins"` or `"3 months"`, on the clock of the time zone `tz` (by
#' default that of `start`).
#'
#' Steps of seconds, minutes and hours keep their length: by default the
#' grid begins at the start of the unit that holds the earliest start on the
#' local clock, and a count that divides the next larger unit aligns it
#' within that unit (`"15 mins"` begin on the quarter hour, `"6 hours"` at
#' local midnight, 06:00, ...). Across a clock change they go on in fixed
#' lengths: an hour is always an hour, and the fall-back day has 25 of them.
#'
#' Days, weeks (from Monday), months and years are calendar periods: each
#' step begins at the first instant at which the local clock reads its date's
#' midnight, so a day is 23 or 25 hours long across a clock change. Where a
#' zone skips midnight, the day begins when the clock jumps past it; where
#' midnight occurs twice, at the first of the two; a day that a zone skips
#' altogether is no step at all. By default the grid begins at the start of
#' the period that holds the earliest start (midnight, Monday, the first of
#' the month, the first of January; `"3 months"` begin in January, April,
#' July and October). With an `origin`, step 1 begins exactly there, and for
#' date-times every later step at the origin's time of day (the first instant
#' the clock reads it); for Dates the later steps begin on whole days. Months
#' counted from the 29th to the 31st take the month's last day where the
#' month is shorter: from 31 January the steps begin on 28 (or 29) February,
#' 31 March, 30 April, and so on. Calendar steps take times from year
#' -99,999,999 to 99,999,999.
#'
#' A numeric or difftime `step` on date-times is a fixed length too. By
#' default the grid begins on the latest whole multiple of `step` counted
#' from midnight of 1970-01-01 on the local clock, with the offset from UTC
#' in force at the earliest start: hourly steps begin on the local hour in
#' every zone (half-hour offsets included), and `step = 86400` at local
#' midnight of the first day, though it drifts off local midnight after a
#' clock change. Use `step = "day"` for calendar days.
#'
#' @section Times and steps of other packages:
#' A lubridate Period of one unit is the calendar step of that unit
#' (`minutes(15)` is `"15 mins"`, `months(3)` is `"3 months"`, whole weeks
#' such as `weeks(1)` are weeks from Monday); one of hours, minutes and
#' seconds together is the sub-day step of its length in minutes or
#' seconds. A clock duration is the calendar step of its precision
#' (`duration_minutes(15)`, `duration_days(1)`), finer than seconds a fixed
#' length. A lubridate Duration and an hms are fixed lengths, as a difftime
#' is. Units may also be spelt `"15 minutes"`, `"30 seconds"` or `"6 hrs"`.
#'
#' One rule holds for every spelling on Dates, whose time unit is the day: a
#' fixed length (a number, difftime, Duration or hms) is read in days and
#' must be whole days (`hms::hms(hours = 48)` is `step = 2`), and a step
#' finer than a day is refused, whether it is written `"30 mins"`,
#' `minutes(30)`, `dminutes(30)`, `as.difftime(30, units = "mins")` or
#' `0.5`.
#'
#' Times may be clock's `sys_time` (instants in UTC) and `zoned_time` (in
#' their zone, which the grid takes); a `naive_time` is a reading of a clock
#' in no zone and is refused. A lubridate `Interval` or an ivs `iv` may hold
#' the pulses, start and end in one object: give it as `start` and leave
#' `end` out (`discretize(spans, kw, step = "hour")`). These packages are
#' needed only by their own objects.
#'
#' @section Local times that a clock change repeats:
#' Where a clock falls back, an hour of local readings occurs twice, and
#' `as.POSIXct("2026-10-25 02:30", tz = "Europe/Amsterdam")` gives the
#' first of the two instants for every such text: the pulses of the second
#' pass land an hour early, and their ends may come before their starts.
#' Read such text with its offset or in UTC instead (`as.POSIXct(text, tz =
#' "UTC")`, then set `attr(x, "tzone")` to the zone), or with clock, which
#' asks what is meant: `clock::as_zoned_time(clock::naive_time_parse(text),
#' zone, ambiguous = "latest", nonexistent = "roll-forward")`, or an
#' `ambiguous` that takes the earlier or later instant per row. The
#' `offset` column of [step_totals()] tells the two steps of the repeated
#' hour apart.
#'
#' @section Size of the grid:
#' Date-times need a `step` (or `breaks`): there is no default that would
#' suit seconds and years alike. When `n_steps` is not given the grid holds
#' just enough steps to reach the latest end, and a grid derived this way
#' that would give more than 1e8 totals (steps times groups), or a calendar
#' grid of days or longer steps with more than 1e7 steps, stops with an
#' error that names the pulse with the latest end, since a typo in one time is
#' the likelier cause; give `n_steps` (or `breaks`) to confirm a grid that
#' large. An `origin` after every pulse then gives an empty grid; with
#' `n_steps` it gives that many steps of zeros.
#'
#' @param data A table of pulses (a data frame, tibble or data.table), whose
#'   columns the other arguments name (see "A table of pulses" in
#'   [step_totals()]). In the vector form the pulses' starts (or intervals)
#'   come first instead, unnamed, and every argument moves one place along:
#'   `discretize(start, end, intensity)`.
#' @param start,end Start and end of each pulse: both numeric, both
#'   date-times (POSIXct, or POSIXlt as `strptime()` gives, which is
#'   converted; the time unit is the second, and the grid takes the zone of
#'   `start`) or both Date (the time unit is the day), of one length, finite,
#'   with no `end` before its `start`; also clock's `sys_time` and
#'   `zoned_time` (see "Times and steps of other packages" in [discretize()]).
#' @param intensity Intensity of each pulse, as amount per time unit: numeric
#'   (or `NA`), of the length of `start` or of length 1. Give `intensity` or
#'   `amount`.
#' @param amount Instead of `intensity`: the amount of each pulse (numeric,
#'   of the length of `start` or of length 1), spread evenly over its
#'   duration; see "Amounts and units" in [step_totals()]. The totals are
#'   amounts.
#' @param per The time unit of the totals of intensities: `"hour"`, `"day"`,
#'   `"min"`, `"sec"`, `"week"` or `"year"` (with a count, which may have a
#'   fraction: `"15 mins"`, `"365.25 days"`), a number of time units or a
#'   difftime; by default the time unit of `start`. `per = "hour"` turns kW
#'   into kWh. A year is 365.25 days, as person-years are counted: `per =
#'   "year"` on Dates is `per = 365.25`.
#' @param step Length of one step: a single positive finite number of time
#'   units, a difftime (converted to the time unit of `start`), or for
#'   date-times and dates a calendar unit (see "Calendar steps" in
#'   [discretize()]), a lubridate
#'   Period or Duration, an hms, or a clock duration. On dates every step is
#'   whole days, however it is spelt. Needed for
#'   date-times; numbers default to steps of 1 and dates to steps of a day.
#' @param origin Where step 1 begins, of the same kind as `start` (POSIXlt is
#'   converted). By default 0 for numbers; for dates with a numeric `step`,
#'   the latest whole multiple of `step` since 1970-01-01 at or before the
#'   earliest start; for date-times the same on the local clock (see
#'   "Calendar steps" in [discretize()]); with a calendar `step`, the start of the unit that
#'   holds the earliest start.
#' @param n_steps Number of steps: a single whole number from 0 to
#'   `.Machine$integer.max`. By default just enough steps to hold the latest
#'   end (0 when there are no pulses; see "Size of the grid" in [discretize()]).
#' @param breaks Instead of `step`, `origin` and `n_steps`: the boundaries of
#'   the steps, an increasing vector of the same kind as `start` (POSIXct in
#'   any time zone, or POSIXlt), with at least one element (a single boundary
#'   is a grid of no steps). Step `k` covers
#'   `[breaks[k], breaks[k + 1])`. [step_breaks()] gives those of any grid.
#' @param by A grouping of the pulses (factor, character or numeric, of the
#'   length of `start`, with no `NA`): when given, the result has one column
#'   of totals per group: one per level of a factor, used or not, and one per
#'   distinct value of anything else, sorted, as [factor()] gives them.
#'   Several groupings go in a named list or data frame of such vectors: one
#'   group per combination that occurs, completed with every level of the
#'   factors among them, named as `interaction()` names them (`"north.ccs"`).
#' @param tz Time zone of a calendar grid, by name (`""`, the session's
#'   zone whichever it is, is refused: name it). By default that of `start`.
#' @param ... Nothing: an argument that the function does not take (`age`
#'   in `discretize()`, say, which [step_totals()] takes) is an error that
#'   names it.
#'
#' @return A numeric vector of totals, one per step, without attributes. With
#'   `by`, a numeric matrix with one row per step and one column per group,
#'   named by the groups (also when there is one); every column is, bit for
#'   bit, what `discretize()` gives for that group's pulses alone on the same
#'   grid. Totals are in intensity times time units.
#'
#' @seealso [step_totals()] for the totals as a table with their steps,
#'   [step_breaks()] for the grid alone, [plot_pulses()] to see the totals
#'   beside the pulses;
#'   [discretization()] and [discretization2()] for the native routines;
#'   [velmora-conditions] for the classes of its errors and warnings.
#' @family pulses to totals
#' @examples
#' # Hourly totals of a table of pulses, its columns named bare
#' discretize(example_pulses, start, end, intensity, step = "hour")
#'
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
discretize <- function(data, start, end, intensity, step = 1, origin = NULL, n_steps = NULL,
                       breaks = NULL, by = NULL, tz = NULL, amount = NULL, per = NULL, ...) {
  call <- environment()
  check_dots_empty(...names(), ...length(), "discretize", call)
  if (!missing(data) && is.data.frame(data)) {
    quos <- list(start = rlang::enquo(start), end = rlang::enquo(end),
                 intensity = rlang::enquo(intensity), amount = rlang::enquo(amount),
                 by = rlang::enquo(by))
    values <- given_arguments(call, c("step", "origin", "n_steps", "breaks", "tz", "per"), data,
                              names(quos), call)
    given <- table_arguments(data, quos, values, call)
    return(do.call(discretize_pulses, c(given$values, list(columns = given$columns, call = call))))
  }
  given <- vector_arguments(call, sys.call(), parent.frame(), discretize_names, call)
  do.call(discretize_pulses, c(given, list(call = call)))
}

# The arguments of the vector form of discretize().
discretize_names <- vector_form_names(discretize)

# The vector form of discretize().
discretize_pulses <- function(start, end, intensity, step = 1, origin = NULL, n_steps = NULL,
                              breaks = NULL, by = NULL, tz = NULL, amount = NULL, per = NULL,
                              columns = NULL, call = rlang::caller_env()) {
  given <- pulse_arguments(start, if (!missing(end)) end, if (!missing(intensity)) intensity,
                           amount, call = call)
  settings <- grid_settings(step, origin, n_steps, breaks, tz, step_missing = missing(step),
                            call = call)
  one_scale_values(given, settings, by, per, columns, call = call)$totals
}

# The pipeline of every table (cell_values()) asked for the totals of one
# time scale as discretize() and plot_pulses() give them (a vector, or a
# matrix of a column per group): no ledger, but a warning where given breaks
# miss every pulse.
one_scale_values <- function(given, settings, by, per = NULL, columns = NULL,
                             call = rlang::caller_env()) {
  times <- pulse_times(given$start, given$end, call = call)
  request <- list(by = by, per = per, amount = given$amount, stats = "total", all_cells = TRUE,
                  drop_zero = FALSE, ledger = FALSE, by_column = TRUE)
  found <- cell_values(times, given$intensity, settings, request, columns, call = call)
  if (!is.null(settings$breaks)) warn_outside_grid(found$pulses, found$grid)
  found
}
