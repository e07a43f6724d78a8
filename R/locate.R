# Locate: which step of the grid, and which block of the result (a band of
# a further time scale within a group), holds a time. Every stage that asks
# (placement, amounts, events, peaks, ages, chunks, what is left out) asks
# here, under the rule of what the time is:
# - "start" (a pulse's start) and "point" (an instant: a pulse of length
#   zero, an amount or event at it): a time on a boundary belongs to the
#   step (or band) that it begins;
# - "end" (a pulse's end, its last instant): a time on a boundary belongs to
#   the step that it finishes, the step of the instant just before it.
# Steps count from 1: 0 before the grid and `n_steps + 1` after it.
#
# Whole grids (boundaries that are whole units held by R's integers) have a
# fast branch, integer arithmetic on the times counted from the grid's frame
# (locate_steps()); whole breaks read their steps from tables of a regular
# sub-grid (locate_whole_breaks()); others search the breaks
# (locate_times()). All give the same steps.

# --- Steps: any grid -----------------------------------------------------------

# Whole breaks are located in a table of the step of each unit (day or
# second) while the table is no longer than this, or than a few times the
# times located: it costs a pass over the units, a search of the breaks a
# pass over the times for each halving.
max_day_table_units <- 1e7

# The step of the grid that holds each time, by `rule`. Regular grids find
# it by arithmetic on the boundaries as the placement computes them, grids
# of whole days in a table of the days, others by locate_times() on the
# breaks.
locate_on_grid <- function(t, grid, rule = c("start", "end", "point")) {
  rule <- match.arg(rule)
  left_open <- rule == "end"
  n_steps <- grid$n_steps
  if (grid$type == "regular") {
    origin <- grid$origin
    step <- grid$step
    # Steps counted from 0, within one step either side of the grid.
    k <- floor(pmin(pmax((t - origin) / step, -1), n_steps + 1))
    # Division rounds: settle on the boundaries themselves.
    k <- k - (if (left_open) grid_boundary(k, origin, step) >= t
              else grid_boundary(k, origin, step) > t)
    k <- k + (if (left_open) grid_boundary(k + 1, origin, step) < t
              else grid_boundary(k + 1, origin, step) <= t)
    return(as.integer(pmin(pmax(k + 1, 0), n_steps + 1)))
  }
  breaks <- grid$breaks
  first <- grid$first
  units <- grid$last - first
  if (grid$whole && units <= max(max_day_table_units, 4 * length(t))) {
    widths <- diff(breaks)
    step_of_unit <- c(0L, rep.int(seq_len(n_steps), widths), n_steps + 1L)
    unit <- if (left_open) ceiling(t) - first else floor(t) - first + 1
    unit <- pmin(pmax(unit, 0), units + 1)
    return(step_of_unit[unit + 1L])
  }
  locate_times(t, breaks, rule)
}

# The step of each pulse's end, its last instant, or for a pulse of length
# zero (`zero`) the step of its instant: where its event counts.
locate_ends <- function(end, zero, grid) {
  step <- locate_on_grid(end, grid, "end")
  if (any(zero)) step[zero] <- locate_on_grid(end[zero], grid, "point")
  step
}

# The steps of each time both ways: `from`, the step that holds it as a
# start, and whether it lies after the start of that step (`inside`: not on
# a boundary of the grid). On a regular grid of whole boundaries, whole
# times divide exactly: the quotient's floor is the step from 0, and a whole
# quotient is a boundary. With `offsets`, the times are whole offsets (R's
# integers) from the grid's origin, as the sweep of levels sorts them.
locate_both <- function(t, grid, offsets = FALSE) {
  n_steps <- grid$n_steps
  if (offsets) {
    size <- as.integer(grid$step)
    step <- t %/% size
    from <- step + 1L
    if (min(from) < 0L) from <- pmax(from, 0L)
    if (max(from) > n_steps + 1L) from <- pmin(from, n_steps + 1L)
    return(list(from = from, inside = t != step * size))
  }
  if (grid$type == "regular" && grid$whole && length(t) > 0L) {
    quotient <- (t - grid$origin) / grid$step
    step <- floor(quotient)
    lowest <- min(t)
    highest <- max(t)
    if (all(t == round(t)) && abs(lowest - grid$origin) < 2^52 &&
        abs(highest - grid$origin) < 2^52) {
      from <- as.integer(pmin(pmax(step + 1, 0), n_steps + 1))
      before <- from - (quotient == step & step >= 0 & step <= n_steps)
      return(list(from = from, inside = before == from))
    }
  }
  from <- locate_on_grid(t, grid, "start")
  list(from = from, inside = locate_on_grid(t, grid, "end") == from)
}

# --- Steps: searching the breaks -----------------------------------------------

# findInterval() is fast on sorted times and on few breaks; beyond this many
# breaks, shuffled times are looked up in the order of their starts.
max_breaks_unsorted_search <- 64L

# The step (from 1) of boundaries `breaks` that holds each time, by `rule`.
# `order` is an order of the times, or NULL: findInterval() is fast on
# sorted times and on few breaks, and shuffled times on many breaks are
# looked up in that order.
locate_times <- function(time, breaks, rule = c("start", "end", "point"), order = NULL) {
  rule <- match.arg(rule)
  left_open <- rule == "end"
  if (is.null(order)) return(findInterval(time, breaks, left.open = left_open))
  index <- integer(length(time))
  index[order] <- findInterval(time[order], breaks, left.open = left_open)
  index
}

# An order in which to look up times on `breaks` (see locate_times()), or
# NULL where they are best looked up as they are.
lookup_order <- function(time, breaks) {
  if (length(breaks) > max_breaks_unsorted_search && is.unsorted(time)) {
    order(time, method = "radix")
  }
}

# The step (from 1) that holds each start and the step that holds each end.
# Times lie within the breaks.
locate_pulses <- function(start, end, breaks) {
  # Ends are looked up in the order of their starts, in which they are
  # nearly sorted too.
  by_start <- lookup_order(start, breaks)
  list(start = locate_times(start, breaks, "start", by_start),
       end = locate_times(end, breaks, "end", by_start))
}

# --- Steps: whole grids, by integer arithmetic ---------------------------------

# The step that holds each start and the step that holds each end, counted
# from `from` (0 for the routines, 1 for indexing tables) in steps of
# `width` time units from `base`, on a whole grid with times counted from
# its frame. A start belongs to the step that it begins and an end to the
# step that it finishes, so a pulse on boundaries gets whole steps and no
# piece of length 0 on the other side of a boundary.
locate_steps <- function(start, end, base, width, from = 0L) {
  if (base == 0) {
    # Times lie in [0, last] within R's integers, so truncation is floor().
    # For an end on a whole unit, the last unit that the pulse covers is the
    # one before it; its step is the end's step, since boundaries are whole
    # units. (Nested calls let R reuse their temporary vectors.)
    end_floor <- as.integer(end)
    if (width == 1) {
      if (from == 0L) return(list(start = as.integer(start), end = end_floor - (end_floor == end)))
      return(list(start = as.integer(start) + from, end = end_floor + (end_floor != end)))
    }
    width <- as.integer(width)
    start_step <- as.integer(start) %/% width
    end_step <- (end_floor - (end_floor == end)) %/% width
  } else {
    # Times counted from 0 may be negative, and a grid across 0 may span
    # more units than R's integers hold: units from the base are counted in
    # doubles, exact as whole numbers below 2^53.
    end_floor <- floor(end)
    start_step <- floor(start) - base
    end_step <- end_floor - (end_floor == end) - base
    if (width != 1) {
      start_step <- start_step %/% width
      end_step <- end_step %/% width
    }
  }
  if (from != 0L) return(list(start = start_step + from, end = end_step + from))
  list(start = start_step, end = end_step)
}

# Whole breaks find their steps in tables of a regular sub-grid while the
# tables are at most this many units, or twice the pulses: beyond that,
# building the tables costs more than a search.
max_table_units <- 1e6
table_units_per_pulse <- 2

# The steps (from 0) that hold each start and each end on whole breaks, and
# the boundaries after the start's step and before the end's. The breaks lie
# on a regular sub-grid of whole units (days, or hours of a zone's clock), so
# tables of the step and boundaries of each unit of the sub-grid find them
# with the arithmetic of a regular grid, when the tables are not much larger
# than the pulses.
locate_whole_breaks <- function(start, end, breaks, grid) {
  boundaries <- as.integer(breaks)
  widths <- grid$widths
  unit <- grid$unit
  units <- (breaks[[length(breaks)]] - breaks[[1]]) / unit
  if (units > max(max_table_units, table_units_per_pulse * length(start))) {
    index <- locate_pulses(start, end, breaks)
    return(list(start_step = index$start - 1L, end_step = index$end - 1L,
                start_boundary = boundaries[-1L][index$start],
                end_boundary = boundaries[index$end]))
  }
  per_step <- widths / unit
  # The units of the sub-grid count from 1, for indexing the tables.
  unit_of <- locate_steps(start, end, boundaries[[1]], unit, from = 1L)
  step_of_unit <- rep.int(seq_along(widths) - 1L, per_step)
  list(start_step = step_of_unit[unit_of$start],
       end_step = step_of_unit[unit_of$end],
       start_boundary = rep.int(boundaries[-1L], per_step)[unit_of$start],
       end_boundary = rep.int(boundaries[-length(boundaries)], per_step)[unit_of$end])
}

# Times that R's integers hold as integers (the unit of time that each
# begins), NULL when one is not whole.
locate_units <- function(x) {
  units <- as.integer(x)
  if (all(units == x)) units
}

# --- Blocks --------------------------------------------------------------------

# Step indices (or units) moved into the blocks of their groups: `block`
# holds each pulse's block from 0 (NULL without groups), each of
# `n_per_block` indices. The offsets are made afresh for every vector of
# indices, so that the sum takes their place: a multiplication costs less
# than allocating another vector of the pulses' length.
in_blocks <- function(index, block, n_per_block) {
  if (is.null(block)) index else block * n_per_block + index
}

# The cell (from 1) of each whole unit of time in a table of `per_block`
# units a block, `shift` units on (see count_on_units()).
locate_unit_cells <- function(unit, block, per_block, shift) {
  if (shift == 0L) in_blocks(unit, block, per_block) else in_blocks(unit, block, per_block) + shift
}

# The band (from 1; 0 before the first band, and the number of breaks at or
# after the last) of a further time scale that holds the times `t` of the
# pulses `rows` (all when NULL), by `rule`: the number of band starts,
# anniversaries at `breaks` of each origin (see age_scale()), at or before
# `t`; for an end, the band of the instant just before `t`, the number of
# band starts before it.
locate_bands <- function(scale, t, rows, breaks, rule = c("start", "end", "point")) {
  left_open <- match.arg(rule) == "end"
  if (scale$kind == "Date") {
    # Completed years by the calendar, from the code of the day that holds
    # the instant (or the instant just before it).
    # Truncation serves as floor() for the table's days, which are positive.
    day <- if (left_open) ceiling(t) - 1 else t
    code <- if (is.null(rows)) scale$code else scale$code[rows]
    return(band_of_code_difference(day_codes(day) - code, breaks))
  }
  rows <- rows %||% seq_along(t)
  if (scale$kind == "POSIXct") {
    local_day <- floor(local_clock(t, scale$tz) / 86400)
    years <- (day_codes(local_day) - scale$code[rows]) %/% 366L
    # Years before the first break less one, or after the last, are in no
    # band either way: the anniversary below settles only years next to a
    # break, and stays within the table of codes.
    years <- pmin(pmax(years, as.integer(breaks[[1L]]) - 1L), as.integer(breaks[[length(breaks)]]))
    # The count of days holds but on the anniversary itself, before the
    # time of day of the origin (or at it, for the instant before).
    this_year <- anniversary(scale, years, rows)
    years <- years - (if (left_open) this_year >= t else this_year > t)
    return(band_of_years(years, breaks))
  }
  band <- findInterval(t - scale$origin[rows], breaks, left.open = left_open)
  # The band's start computed as the split computes it settles a time that
  # rounding placed on the wrong side of it.
  low <- which(band >= 1L)
  start_of <- anniversary(scale, breaks[band[low]], rows[low])
  low <- low[if (left_open) start_of >= t[low] else start_of > t[low]]
  band[low] <- band[low] - 1L
  high <- which(band < length(breaks))
  end_of <- anniversary(scale, breaks[band[high] + 1L], rows[high])
  high <- high[if (left_open) end_of < t[high] else end_of <= t[high]]
  band[high] <- band[high] + 1L
  band
}

# The band of whole years of age, from a table of the years in their range.
band_of_years <- function(years, breaks) {
  if (length(years) == 0L) return(integer())
  low <- min(years)
  high <- max(years)
  if (high - low > 1e6) return(findInterval(years, breaks))
  findInterval(seq(low, high), breaks)[years - (low - 1L)]
}

# The band of the completed years between days of codes that differ by
# `difference`, from a table of the differences in their range.
band_of_code_difference <- function(difference, breaks) {
  if (length(difference) == 0L) return(integer())
  low <- min(difference)
  high <- max(difference)
  if (high - low > 1e7) return(findInterval(difference %/% 366L, breaks))
  code_band_table(low, high, breaks)[difference - (low - 1L)]
}

# The band of each difference of codes of days from `low` to `high` (see
# age_scale()), `per_year` codes a year of the bands (1 for whole numbers,
# their own codes): the table that the paths on codes of days index.
code_band_table <- function(low, high, breaks, per_year = 366L) {
  findInterval(if (per_year == 1L) seq(low, high) else seq(low, high) %/% per_year, breaks)
}
