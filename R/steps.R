# step_breaks() and step_totals(): the boundaries of the grid that
# build_grid() builds, and the totals as a table with each step's boundaries,
# offset from UTC, length and statistics. Both verbs check what they alone
# take and hand one request on: step_totals() to the pipeline of every table
# (cell_values() and step_cells(), cells.R).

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
#' @param start,end The columns of `data` that hold the pulses' times, as
#'   for [step_totals()]; in the vector form, the times (see [discretize()]).
#' @return The `n_steps + 1` boundaries of the grid, of the class of `start`:
#'   numbers, POSIXct in the grid's time zone (`tz`, or that of `start`), or
#'   Date. Step `k` covers `[breaks[k], breaks[k + 1])`.
#' @seealso [step_totals()] for the totals with their steps.
#' @family pulses to totals
#' @examples
#' # The hours of a table of pulses
#' head(step_breaks(example_pulses, start, end, step = "hour"))
#'
#' start <- as.POSIXct("2026-03-28 20:00", tz = "Europe/Berlin")
#' end <- as.POSIXct("2026-03-30 04:00", tz = "Europe/Berlin")
#' # Calendar days in Berlin: the 29th is 23 hours long.
#' breaks <- step_breaks(start, end, step = "day")
#' breaks
#' diff(breaks)
#' identical(discretize(start, end, 1, breaks = breaks),
#'           discretize(start, end, 1, step = "day"))
#' @export
step_breaks <- function(data, start, end, step = 1, origin = NULL, n_steps = NULL, tz = NULL,
                        ...) {
  call <- environment()
  check_dots_empty(...names(), ...length(), "step_breaks", call)
  if (!missing(data) && is.data.frame(data)) {
    quos <- list(start = rlang::enquo(start), end = rlang::enquo(end))
    values <- given_arguments(call, c("step", "origin", "n_steps", "tz"), data, names(quos), call)
    given <- table_arguments(data, quos, values, call)
    return(do.call(step_breaks_of_pulses, c(given$values, list(columns = given$columns,
                                                                call = call))))
  }
  given <- vector_arguments(call, sys.call(), parent.frame(), step_breaks_names, call)
  do.call(step_breaks_of_pulses, c(given, list(call = call)))
}

step_breaks_names <- vector_form_names(step_breaks)

# The vector form of step_breaks().
step_breaks_of_pulses <- function(start, end, step = 1, origin = NULL, n_steps = NULL,
                                  tz = NULL, columns = NULL, call = rlang::caller_env()) {
  times <- pulse_times(start, if (!missing(end)) end, call = call)
  pulses <- new_pulse_table(times$start, times$end, NULL, columns, call = call)
  settings <- grid_settings(step, origin, n_steps, NULL, tz, step_missing = missing(step),
                            call = call)
  grid_times(build_grid(pulses, settings, call = call))
}

#' Totals per step, as a table
#'
#' `step_totals()` discretizes pulses as [discretize()] does and returns the
#' totals as a data frame, one row per step, with each step's boundaries,
#' length and mean. With `by` it has one row per group and step, all steps of
#' the first group first, in the order of the groups.
#'
#' @section A table of pulses:
#' The first argument, `data`, is the table of pulses, a data frame, a
#' tibble or a data.table, given first or by name (`data = sessions`), and
#' the arguments after it name its columns. So it goes in a pipe:
#' `sessions |> step_totals(start, end, kw, step = "15 mins", by = site)`.
#'
#' `start`, `end`, `intensity`, `amount`, `age` and `events` are evaluated
#' with the table as a data mask, as in dplyr's `mutate()`: a bare name is the
#' column, which wins over a variable of the caller of the same name; any
#' expression of the columns works (`kw * 1000`), `.data[[name]]` takes the
#' column whose name a variable holds and `.env$x` the caller's `x`. A column
#' may be forwarded from a function of one's own with `{{ }}`:
#' `f <- function(d, col) step_totals(d, start, end, {{ col }}, step = "hour")`.
#' A string names a column, as in data.table (`"kw"`, or a variable that holds
#' it); the columns of `time_since` may be named so too (`list(fu =
#' "dg_date")`). What an expression computes is a value, never a name, on
#' one row as on many: `events = tolower(cause)` gives the types of events.
#'
#' `by` selects columns as dplyr's `across()` and `pick()` do (tidyselect):
#' bare names, strings, `c(site, connector)`, helpers such as
#' `starts_with("site")`, and `all_of(names)` for names held in a variable; a
#' selection may rename (`c(place = site)`).
#'
#' The totals are those of the vector form on the columns, bit for bit, and
#' messages name the columns ("column `kw` must be numeric") and rows. A
#' table with two columns of one name is refused. The result comes back in
#' the class of the table: a tibble for a tibble, a data.table for a
#' data.table. A grouped tibble (`dplyr::group_by()`) is grouped by its groups
#' (before `by`) on one grid for all groups, which is what one call per group
#' would not give.
#'
#' Several groupings, `by = c(site, connector)` (or `by = c("site",
#' "connector")`, or in the vector form a named list or data frame of
#' vectors), give one column per grouping variable, named and typed as the
#' variable: a factor keeps its levels and their order, character and
#' numbers their values, sorted. The groups are the combinations that occur,
#' completed with every level of the factors among them. A single vector in
#' the vector form gives the column `group`, a factor, as before.
#'
#' @section Amounts and units:
#' With `amount` instead of `intensity` each pulse holds an amount (energy
#' in kWh, a dose, a cost) that is spread evenly over its duration: a step
#' gets the share of the amount for the time that the pulse covers it, and a
#' pulse of length zero puts its whole amount in the step that holds its
#' instant (where a step begins, it is that step's; at the grid's last
#' boundary, outside). The shares of a pulse add up exactly to its amount,
#' and the totals of a group to the sum of the amounts of its pulses wholly
#' inside the grid when these are whole numbers; otherwise each share is
#' within 2^-54 of the group's summed absolute amounts of the exact share.
#'
#' `per` is the time unit of the totals and means: with an intensity in kW
#' and `per = "hour"` the totals are kWh and the means kW; with amounts the
#' totals stay amounts and the means are per `per`. With an intensity of 1
#' on Dates, `per = "year"` gives person-years: a year is 365.25 days, as
#' epidemiology counts it, on dates and date-times alike. By default the time
#' unit is that of the times, the second or the day. `unit` is a label of the
#' totals' unit, such as `"kWh"`, that [autoplot()][autoplot.velmora_steps]
#' writes on its axis.
#'
#' The table is a data frame (of class `velmora_steps` in front of the
#' class of the data frame, for [autoplot()][autoplot.velmora_steps]), so it
#' goes as it is to a join, [aggregate()], [reshape()], dplyr's verbs or
#' `data.table::setDT()`; [as.data.frame()] drops the extra class. It prints
#' with a header line that says its size, step, time zone and units. The
#' class and what it records (groups, units) last as long as they are true:
#' filtering rows, arranging, adding columns and binding tables of the same
#' units and zone (`dplyr::bind_rows()`, `vctrs::vec_rbind()`) keep them;
#' dropping `from`, `to`, a group column or every value (total, mean, max,
#' min, events), summarising, or binding tables whose units, zone or groups
#' differ gives a plain table. `[` and data.table's `dt[i, j, by]` do the same.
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
#' @section More time scales, open bands and labels:
#' `time_since = list(fu = entry)` with `time_since_breaks = list(fu = c(0, 1,
#' 5, 10))` adds a time scale `fu`, counted in anniversaries of its origin as
#' ages are of birth (time units for numbers); any number of scales may be
#' given, and `age =` with `age_breaks =` is the short form of `time_since =
#' list(age = birth)`. A pulse is cut where it enters a band of any scale, and
#' the rows are in the order of group, the bands of each scale (age first,
#' then `time_since` in its order) and step. `Inf` as the last break of a
#' scale makes an open top band ("85+").
#'
#' With any scale the table has, beside each scale's numeric bounds
#' (`age_from`, `age_to`), a factor of its bands (`age_band`, "0-4", ...,
#' "85+": whole bands `[a, b)` read "a-(b-1)"), and `period`, a factor of
#' the steps ("1990" for calendar years, "1990-1994" for five of them,
#' "1990-03" for months), levels in their order, ready for [glm()].
#'
#' Time, amounts and events that fall outside the grid (given breaks, an
#' `origin` or `n_steps`) or outside the bands of a scale count nowhere, and
#' one warning of class `velmora_warning_left_out` (also
#' `velmora_warning_outside_grid` or `velmora_warning_outside_bands`, where
#' they apply) says how much, in the table's units ("22 kWh after the grid",
#' "3 events below the first age band"). Its field `left_out` is the ledger,
#' a data frame of `reason`, `total` and `events`: each piece of a pulse is
#' under one reason (the grid first, then each scale in its order), so that
#' the table's totals and events plus the ledger's are what was given, time
#' weighted by intensity in the units of the totals (exactly so for whole
#' times and intensities). See [velmora-conditions].
#'
#' @section Expected counts:
#' `expected` takes a table of reference rates: a column `rate` (per unit of
#' the totals, so per `per`) and the columns of the result it is given on,
#' such as `age_band`, `period` and `sex`; values are matched as labels, so
#' a period `1990` matches "1990". The column `expected` is each cell's
#' total times its rate, the denominator of an observed-over-expected ratio.
#' A cell that has time or events and no rate is an error that names it;
#' cells that nothing reaches expect 0.
#'
#' @section Events:
#' `events` are counted at the ends of the pulses, in the cell that holds a
#' pulse's last instant, where its time at risk ended: a pulse that ends
#' exactly on a step boundary or on a birthday counts in the cell before it,
#' and a pulse of length zero in the cell that holds its instant. An event
#' whose pulse ends outside the grid or the bands is counted nowhere.
#'
#' `events` may also be the type of each pulse's event, a factor or character
#' vector with `NA` for no event (death from cancer or from another cause,
#' the states of a multi-state model): then a column `events_<type>` per
#' type, in the order of the factor's levels (sorted values for character),
#' and `events`, their sum.
#'
#' A pulse of length zero with an event (diagnosed and died the same day)
#' counts its event with no time, and a message of class
#' `velmora_message_zero_length` says how many. They are kept by default:
#' the events happened, and a register's counts include them. With
#' `drop_zero = TRUE` pulses of length zero are dropped, with their events,
#' as `Epi::splitLexis()` and `popEpi::splitMulti()` drop follow-up shorter
#' than their tolerance, so that the tables agree.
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
#' pulse runs, and a `NaN` intensity `NaN`; as in [max()], `NA` wins over
#' `NaN`, at one instant and within a step.
#'
#' `"max_at"` is the instant at which each step first reaches its largest
#' level: the step's start where that level holds from there, `NA` where the
#' largest level is `NA` or `NaN`. The busiest moment of each group is then
#' read off with its ties, the rows whose `max` is the group's largest.
#'
#' @section Levels within each step:
#' From the same sweep of the summed intensity of each group, with the same
#' rules (half-open pulses, all the changes at one instant applied together,
#' a level that lasts no time never seen, `NA` and `NaN` as [max()] treats
#' them: `NA` or `NaN` in every cell where such a level holds), a step gives
#' more of its level:
#'
#' * `above = 150` gives `time_above`, the time within each step during
#'   which the level is strictly above 150, in the unit of the table's
#'   `length` (a difftime for dates and date-times); `below` gives
#'   `time_below`, strictly below. Several levels give a column each,
#'   `time_above_150`, `time_above_200`. Time during which nothing runs is at
#'   level 0.
#' * `probs = c(0.5, 0.95)` gives the quantiles of the level over time, `q50`
#'   and `q95` (`q99.9` for 0.999): the smallest level `L` such that the
#'   level is at most `L` for at least the share `p` of the step's length.
#'   It is always a level that occurs in the step (0 counts where nothing
#'   runs for a while), never an interpolation between two; `probs = 0` and
#'   `1` give `min` and `max`.
#' * `stats = "census"` gives the level at each step's start (`from`): the
#'   sum of the pulses with `start <= from < end`, the patients present at
#'   midnight for Dates and calendar days (midnight on the clock of the
#'   grid's zone).
#' * `stats = "starts"` counts the pulses that start in each step, and
#'   `"running"` those that run in it: that cover some of its time, or (of
#'   length zero) whose instant lies in it. With further time scales a pulse
#'   runs in every band that it covers, and starts in the band of its start.
#'
#' On whole times (whole seconds, whole days) and whole intensities every
#' one of them is exact. `stats = NULL` gives none of the totals and means,
#' only the columns asked for with `above`, `below` and `probs`. In
#' [discretize_chunks()] the census and the counts add up across chunks;
#' the times and quantiles need chunks that partition the groups.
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
#' @param start,end,intensity,amount,by The columns of `data` that hold the
#'   pulses (see "A table of pulses"); in the vector form, the pulses as
#'   vectors (see [discretize()]). `amount` gives the
#'   totals and means of one time scale only: it cannot be combined with
#'   `age`, `events`, `stats` other than `"total"` and `"mean"`, or
#'   `all_cells = FALSE` (an error says so); give `intensity` for those.
#' @param unit A label of the unit of the totals, such as `"kWh"`, for plots
#'   ([autoplot()][autoplot.velmora_steps] reads the means' unit from it and
#'   `per`: kWh per hour is kW).
#' @param age The origin of each pulse's second time scale (length 1 or that
#'   of `start`): Dates for Date pulses; POSIXct or Date for date-times;
#'   numbers for numbers. Needs `age_breaks`.
#' @param age_breaks The bands of age: increasing numbers, at least two;
#'   whole years (from -1000 to 1000) for Dates and date-times, time units
#'   for numbers; `Inf` last for an open top band. Band `k` is
#'   `[age_breaks[k], age_breaks[k + 1])`.
#' @param events Events at the end of each pulse: logical, or whole numbers
#'   of 0 or more, or their types (a factor or character, `NA` for none);
#'   length 1 or that of `start`. Adds a column `events` (and, with types, one
#'   per type).
#' @param time_since A named list of the origins of further time scales, such
#'   as `list(fu = entry)` (each as `age`: length 1 or that of `start`); in the
#'   table form, columns of the table, each named as `start` is (bare, as a
#'   string, `{{ }}` or `.data[[ ]]`): `list(fu = "entry")`, `c(fu = "entry")`.
#' @param time_since_breaks A named list of the bands of each scale of
#'   `time_since`, as `age_breaks`.
#' @param expected A data frame of reference rates (see "Expected counts"):
#'   adds a column `expected`.
#' @param drop_zero Whether to drop pulses of length zero (and their events)
#'   rather than count their events with no time (see "Events").
#' @param stats Which of `"total"`, `"mean"`, `"max"`, `"min"`, `"max_at"`,
#'   `"census"`, `"starts"` and `"running"` to give (see "Largest and
#'   smallest level" and "Levels within each step"), in any order; the
#'   columns come in that order. A mean is a total over a length, so
#'   `"mean"` gives `total` too; `"max"`, `"min"` and `"max_at"` alone place
#'   no totals. `NULL` for none of them, with `above`, `below` or `probs`.
#' @param above,below Levels (numbers) with which to compare the summed
#'   intensity: adds the time of each step above (below) each of them (see
#'   "Levels within each step").
#' @param probs Shares from 0 to 1: adds the quantiles of the level over the
#'   time of each step, a level that occurs (see "Levels within each step").
#' @param all_cells Whether to give every cell (step, band and group), or
#'   only those that the pulses reach: that some pulse covers for some time,
#'   or that holds the instant of a pulse of length zero. By default all
#'   cells on one time scale, and the cells reached on more.
#' @return A data frame (of the class of the table given, with the class
#'   `velmora_steps` in front) with columns
#'   * `from`, `to`: the step's boundaries, of the class of `start` (POSIXct in
#'     the grid's time zone);
#'   * `offset` (date-times only): the offset of the grid's clock from UTC at
#'     `from`, such as `"+02:00"`, which tells the two 02:00 of a fall-back
#'     night apart (the next row's `from` is this row's `to`);
#'   * `length`: the step's length, a difftime in one unit for the table:
#'     seconds, minutes or hours by the shortest step (so days of 23 and 25
#'     hours show) and days from steps of a week; days for Dates, numbers for
#'     numbers;
#'   * `period` (only with `age` or `time_since`): the step as a factor;
#'   * `age_from`, `age_to`, `age_band` (only with `age`): the band's bounds, in
#'     years of age (time units for numbers; `Inf` for an open band), and its
#'     label; the same for each scale of `time_since` (`fu_from`, `fu_to`,
#'     `fu_band`);
#'   * the groups (only with `by`): `group`, a factor whose levels are those
#'     of `by` (all levels of a factor, used or not), or one column per
#'     grouping variable. No two columns share a name: a grouping or a scale
#'     of `time_since` named like another column of the result (`by = c(total
#'     = site)`, a column `period` or `age_band` beside `age`) is an error of
#'     class `velmora_error_column`; rename it, as in `by = c(site_total = total)`;
#'   * `total`: the step's total, identical bit for bit to
#'     `as.vector(discretize(...))` with the same arguments (on two time
#'     scales, the total of the cell);
#'   * `mean`: the total divided by the step's length in units of `per` (by
#'     default the time unit: seconds for POSIXct, days for Date), so a
#'     steady intensity of 1 gives a mean of 1 in every step that it covers
#'     wholly; computed so on every table, so the same bits whatever else
#'     `stats` asks;
#'   * `max`, `max_at`, `min` (when asked for in `stats`): the largest level
#'     within the step, the instant it is first reached (of the class of
#'     `from`), and the smallest level;
#'   * `time_above`, `time_below`, `q50`, ... (with `above`, `below`,
#'     `probs`), `census`, `starts`, `running` (when asked for in `stats`):
#'     see "Levels within each step";
#'   * `events` (only with `events`): the events counted in the cell, and
#'     `events_<type>` for each type;
#'   * `expected` (only with `expected`): the cell's total times its rate.
#'
#'   With `age`, `time_since`, `events` or `stats`, rows are in the order of
#'   group, bands and step.
#' @examples
#' x <- example_pulses
#' hourly <- step_totals(x, start, end, intensity, step = "hour")
#' head(hourly)
#'
#' # Grouped, in the long form that plots and joins take
#' x$pump <- rep(c("north", "south"), length.out = nrow(x))
#' daily <- step_totals(x, "start", "end", "intensity", step = "day", by = "pump")
#' daily
#'
#' # Back to one column per group with base R
#' reshape(as.data.frame(daily)[c("from", "pump", "total")], idvar = "from",
#'         timevar = "pump", direction = "wide")
#'
#' # Energy of charging sessions in kWh, per hour across the fall-back night:
#' # the two rows of 02:00 differ in their offset.
#' at <- function(x) as.POSIXct(x, tz = "Europe/Amsterdam")
#' sessions <- data.frame(
#'   start = at(c("2026-10-25 00:30", "2026-10-25 01:10")),
#'   end = at(c("2026-10-25 03:30", "2026-10-25 01:10")),
#'   kwh = c(24, 3)
#' )
#' step_totals(sessions, start, end, amount = kwh, step = "hour",
#'             per = "hour", unit = "kWh")
#'
#' # Person-years (years of 365.25 days) and events by calendar year and band
#' # of age (see "A worked example"), and the rate per 1,000 person-years
#' cells <- step_totals(as.Date(c("1999-03-01", "1998-05-10")),
#'                      as.Date(c("2001-01-01", "2000-08-01")), 1, step = "year",
#'                      by = c("female", "male"),
#'                      age = as.Date(c("1950-07-01", "1949-02-28")),
#'                      age_breaks = c(45, 50, 55), events = c(TRUE, FALSE),
#'                      per = "year", unit = "person-years")
#' cells$rate <- 1000 * cells$events / cells$total
#' cells
#'
#' # A third time scale (years since entry), open top bands, labelled bands
#' # and a type of event
#' entry <- as.Date(c("1999-03-01", "1998-05-10"))
#' exit <- as.Date(c("2001-01-01", "2000-08-01"))
#' cells <- step_totals(entry, exit, 1, step = "year",
#'                      age = as.Date(c("1950-07-01", "1949-02-28")),
#'                      age_breaks = c(45, 50, Inf), time_since = list(fu = entry),
#'                      time_since_breaks = list(fu = c(0, 1, Inf)),
#'                      events = factor(c("cancer", NA)), per = "year")
#' cells[c("period", "age_band", "fu_band", "total", "events", "events_cancer")]
#'
#' # The most machines running at once in each hour, beside the mean
#' running <- step_totals(x$start, x$end, 1, step = "hour",
#'                        stats = c("mean", "max"))
#' head(running)
#'
#' # Minutes above 150 kW, the median and 95th percentile of the load over
#' # time, the load at the start of each quarter hour, and the sessions that
#' # start and that charge in it
#' site <- data.frame(
#'   start = as.POSIXct("2026-06-01 08:00", tz = "Europe/Berlin") + 60 * c(0, 5, 20, 40),
#'   end = as.POSIXct("2026-06-01 09:00", tz = "Europe/Berlin") + 60 * c(10, -25, 5, 0),
#'   kw = c(75, 50, 150, 22)
#' )
#' step_totals(site, start, end, kw, step = "15 mins", stats = c("census", "starts", "running"),
#'             above = 150, probs = c(0.5, 0.95))
#' @seealso [autoplot()][autoplot.velmora_steps] to draw the table;
#'   [velmora-conditions] for the classes of its errors and warnings;
#'   `vignette("rates")` and `vignette("load-profiles")` for whole jobs.
#' @family pulses to totals
#' @export
step_totals <- function(data, start, end, intensity, step = 1, origin = NULL, n_steps = NULL,
                        breaks = NULL, by = NULL, tz = NULL, amount = NULL, per = NULL,
                        unit = NULL, age = NULL, age_breaks = NULL, events = NULL,
                        stats = c("total", "mean"), all_cells = is.null(age) && is.null(time_since),
                        time_since = NULL, time_since_breaks = NULL, expected = NULL,
                        drop_zero = FALSE, above = NULL, below = NULL, probs = NULL,
                        ...) {
  call <- environment()
  check_dots_empty(...names(), ...length(), "step_totals", call)
  if (!missing(data) && is.data.frame(data)) {
    quos <- list(start = rlang::enquo(start), end = rlang::enquo(end),
                 intensity = rlang::enquo(intensity), amount = rlang::enquo(amount),
                 age = rlang::enquo(age), events = rlang::enquo(events),
                 time_since = rlang::enquo(time_since), by = rlang::enquo(by))
    values <- given_arguments(call, c("step", "origin", "n_steps", "breaks", "tz", "per", "unit",
                                      "age_breaks", "stats", "all_cells", "time_since_breaks",
                                      "expected", "drop_zero", "above", "below", "probs"),
                              data, names(quos), call)
    given <- table_arguments(data, quos, values, call)
    result <- do.call(step_totals_of_pulses, c(given$values, list(columns = given$columns,
                                                                   call = call)))
    return(restore_class(result, data))
  }
  given <- vector_arguments(call, sys.call(), parent.frame(), step_totals_names, call)
  do.call(step_totals_of_pulses, c(given, list(call = call)))
}

step_totals_names <- vector_form_names(step_totals)

# The vector form of step_totals().
step_totals_of_pulses <- function(start, end, intensity, step = 1, origin = NULL,
                                  n_steps = NULL, breaks = NULL, by = NULL, tz = NULL,
                                  amount = NULL, per = NULL, unit = NULL, age = NULL,
                                  age_breaks = NULL, events = NULL,
                                  stats = c("total", "mean"),
                                  all_cells = is.null(age) && is.null(time_since),
                                  time_since = NULL, time_since_breaks = NULL, expected = NULL,
                                  drop_zero = FALSE, above = NULL, below = NULL, probs = NULL,
                                  columns = NULL,
                                  call = rlang::caller_env()) {
  given <- pulse_arguments(start, if (!missing(end)) end, if (!missing(intensity)) intensity,
                           amount, call = call)
  times <- pulse_times(given$start, given$end, call = call)
  if (!is.null(unit) && (!is.character(unit) || length(unit) != 1L || is.na(unit))) {
    stop_velmora(sprintf("`unit` must be a single string, such as \"kWh\", not %s.",
                         describe_value(unit)), "bad_argument", argument = "unit", call = call)
  }
  about <- list(per = NULL, unit = unit, amount = !is.null(given$amount))
  # The limits and shares of the levels, for the figures.
  about$above <- above
  about$below <- below
  # What is computed depends on which statistics are asked, not their order;
  # a mean comes with its total.
  stats <- if (is.null(stats)) character() else stats_computed(stats, step_stat_names, call = call)
  request <- list(by = by, age = age, age_breaks = age_breaks, time_since = time_since,
                  time_since_breaks = time_since_breaks, events = events, stats = stats,
                  all_cells = all_cells, per = per, expected = expected, drop_zero = drop_zero,
                  above = above, below = below, probs = probs, amount = given$amount)
  check_amount_request(request, call = call)
  if (!is.null(per)) about$per <- per_label(per, time_kind(times$start))
  settings <- grid_settings(step, origin, n_steps, breaks, tz, step_missing = missing(step),
                            call = call)
  found <- cell_values(times, given$intensity, settings, request, columns, call = call)
  step_cells(found, request, about, call = call)
}

# Amounts are spread over the steps of one time scale, for totals and means
# alone.
check_amount_request <- function(request, call = rlang::caller_env()) {
  if (is.null(request$amount)) return(invisible())
  one_scale <- is.null(request$age) && is.null(request$age_breaks) && is.null(request$events) &&
    is.null(request$time_since) && is.null(request$time_since_breaks) &&
    is.null(request$expected) && identical(request$drop_zero, FALSE) &&
    all(request$stats %in% c("total", "mean")) && length(request$stats) > 0L &&
    identical(request$all_cells, TRUE) &&
    is.null(request$above) && is.null(request$below) && is.null(request$probs)
  if (!one_scale) {
    stop_velmora(paste0("`amount` gives the totals of one time scale only: with `age`, ",
                        "`events` or `stats`, give `intensity`."),
                 "bad_argument", argument = "amount", call = call)
  }
}
