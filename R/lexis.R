# A second time scale: each pulse also ages, from an origin of its own (a
# birth date, a diagnosis date), and the table counts time per step of the
# grid and per band of age. Pulses are split where they cross the start of
# an age band, and the pieces go through the one grouped placement, with the
# age band folded into the group: every cell is then exactly what the
# pieces of that band give on the grid.

# The cells of a table of steps, age bands, groups, events and statistics:
# what step_totals() returns beyond the one-scale totals.
step_cells <- function(start, end, intensity, step, origin, n_steps, breaks, by, tz, age,
                       age_breaks, events, stats, all_cells, step_missing, per = NULL,
                       about = list()) {
  stats <- check_stats(stats, step_stat_names)
  check_all_cells(all_cells)
  pulses <- new_pulse_table(start, end, intensity)
  n <- length(pulses$start)
  # One intensity for all becomes a value per pulse only where a path needs it.
  delayedAssign("pulse_intensity", per_pulse_intensity(pulses))
  if (!is.null(by)) {
    check_groups(by, n)
    by <- new_groups(by)
  }
  if (!is.null(events)) events <- check_events(events, n)
  if (is.null(age) != is.null(age_breaks)) {
    stop_velmora(if (is.null(age)) "`age_breaks` needs `age`, the origin of each pulse's age."
                 else "`age` needs `age_breaks`, the bands of age.",
                 "bad_argument", argument = c("age", "age_breaks"))
  }
  if (!is.null(age_breaks)) age_breaks <- check_age_breaks(age_breaks, pulses$kind)
  n_bands <- if (is.null(age_breaks)) 1L else length(age_breaks) - 1L
  n_groups <- if (is.null(by)) 1L else nlevels(by)
  grid <- make_grid(pulses, step, origin, n_steps, breaks, tz, step_missing = step_missing,
                    n_groups = n_groups * n_bands)
  if (!is.null(breaks)) warn_outside_grid(pulses, grid)
  per <- check_per(per, pulses$kind)
  boundaries <- grid_boundaries(grid)
  # The group of each pulse from 0, made when a path needs it.
  delayedAssign("group", if (is.null(by)) 0L else as.integer(by) - 1L)
  start_time <- as_plain_times(pulses$start)
  end_time <- as_plain_times(pulses$end)
  n_blocks <- n_groups * n_bands
  n_cells <- grid$n_steps * n_blocks
  uniform <- !is.null(pulses$scale) ||
    (length(intensity) == 1L && n > 0L && isTRUE(pulses$intensity[[1]] == 1)) ||
    isTRUE(all(pulse_intensity == 1))
  want_totals <- any(c("total", "mean") %in% stats)
  want_peaks <- any(c("max", "min", "max_at") %in% stats)
  totals <- NULL
  if (is.null(age)) {
    pieces <- list(start = start_time, end = end_time,
                   block = if (is.null(by)) integer(n) else group, count = NULL,
                   end_band = integer(n), has_zero_length = pulses$has_zero_length)
  } else {
    # Dates of whole days make pieces of whole days (anniversaries are);
    # with one intensity, their totals need no pieces but their ends.
    day_totals <- want_totals && !want_peaks && uniform && pulses$kind == "Date" &&
      !pulses$has_zero_length
    if (day_totals) {
      # Most cohorts: every pulse within the bands, days in tables of a
      # modest size.
      telescoped <- cohort_day_totals(start_time, end_time, check_age(age, pulses$kind, n),
                                      age_breaks, by, n_bands, grid, n_blocks,
                                      pulses$earliest, pulses$latest)
      if (!is.null(telescoped)) {
        totals <- telescoped$totals
        pieces <- list(end_band = telescoped$end_band, has_zero_length = FALSE)
      }
    }
    if (is.null(totals)) {
      ages <- age_scale(age, pulses$kind, grid$tz %||% "", n, age_breaks)
      if (day_totals && all(trunc(start_time) == start_time) &&
          all(trunc(end_time) == end_time)) {
        telescoped <- telescoped_split_totals(start_time, end_time, ages, age_breaks,
                                              group * n_bands, grid, n_blocks, FALSE)
        if (!is.null(telescoped)) {
          totals <- telescoped$totals
          pieces <- list(end_band = telescoped$end_band, has_zero_length = FALSE)
        }
      }
    }
    if (is.null(totals)) {
      pieces <- split_at_birthdays(start_time, end_time, ages, age_breaks, group * n_bands,
                                   pulses$has_zero_length)
    }
  }
  # The intensity of each piece, made when a placement needs it.
  piece_intensity <- function() {
    if (is.null(pieces$count)) pulse_intensity
    else if (uniform) rep.int(1, length(pieces$start))
    else rep.int(pulse_intensity, pieces$count)
  }

  columns <- list()
  covered <- NULL
  if (want_totals) {
    # Without a second scale the totals are those of the one-scale table,
    # bit for bit.
    if (is.null(age)) {
      # On the pulses, groups and grid built above.
      totals <- as.vector(pulse_totals(pulses, grid, by))
    } else {
      if (is.null(totals)) {
        totals <- piece_totals(pieces, piece_intensity(), pulses$earliest, pulses$latest, grid,
                               n_blocks)
      }
      # With one intensity for all, the totals before scaling are times,
      # positive exactly where a piece covers some time.
      if (uniform) covered <- totals > 0
      scale <- pulses$scale
      if (!is.null(scale)) totals <- if (scale < 0) totals * scale + 0 else totals * scale
    }
    if ("total" %in% stats) columns$total <- if (is.null(per)) totals else totals / per
    if ("mean" %in% stats) columns$mean <- totals / rep.int(diff(boundaries), n_blocks)
  }
  peaks <- NULL
  if (want_peaks) {
    levels <- if (is.null(pulses$scale)) piece_intensity() else piece_intensity() * pulses$scale
    peaks <- step_peaks(pieces$start, pieces$end, levels, pieces$block, n_blocks, grid,
                        sparse = !all_cells, lowest = "min" %in% stats,
                        at = "max_at" %in% stats)
  }
  if (!is.null(events)) {
    columns$events <- count_events(pulses, pieces$end_band, events, by, n_bands, grid)
  }
  cells <- NULL
  if (!all_cells) {
    zero <- zero_length_cells(pieces, grid)
    if (!is.null(peaks) && length(zero) == 0L) {
      # The cells that the levels reach, as they come.
      cells <- peaks[c("step", "block")]
    } else {
      cells <- if (!is.null(peaks)) union_cells(peaks$step + peaks$block * grid$n_steps, zero)
               else if (!is.null(covered)) union_cells(which(covered), zero)
               else reached_cells(pieces, grid, n_blocks, zero)
      if (!is.null(peaks)) {
        # Cells that only pulses of length zero reach have no level but 0,
        # from their start.
        at <- match(cells, peaks$step + peaks$block * grid$n_steps)
        for (name in intersect(c("max", "min", "max_at"), names(peaks))) {
          x <- peaks[[name]][at]
          x[is.na(at)] <- if (name != "max_at") 0
                          else boundaries[(cells[is.na(at)] - 1L) %% grid$n_steps + 1L]
          peaks[[name]] <- x
        }
      }
    }
    if (length(columns) > 0L) {
      index <- if (is.list(cells)) cells$step + cells$block * grid$n_steps else cells
      columns <- lapply(columns, function(x) x[index])
    }
  }
  if ("max" %in% stats) columns$max <- peaks$max
  if ("min" %in% stats) columns$min <- peaks$min
  if ("max_at" %in% stats) columns$max_at <- as_time_kind(peaks$max_at, grid$kind, grid$tz)
  cells_table(grid, cells, n_cells, by, age_breaks,
              columns[intersect(c("total", "mean", "max", "max_at", "min", "events"),
                                names(columns))],
              about)
}

as_plain_times <- function(x) {
  x <- as.double(unclass(x))
  attributes(x) <- NULL
  x
}

# Totals of the pieces of pulses on the grid, the age band folded into the
# group as blocks of one result.
piece_totals <- function(pieces, intensity, earliest, latest, grid, n_blocks) {
  # Pieces lie within their pulses, so the pulses' range serves the
  # placement's choice to clip.
  placed <- list(start = pieces$start, end = pieces$end, intensity = intensity,
                 earliest = earliest, latest = latest,
                 has_zero_length = pieces$has_zero_length %||% any(pieces$end <= pieces$start))
  blocks <- structure(pieces$block + 1L, levels = as.character(seq_len(n_blocks)),
                      class = "factor")
  as.vector(accumulate_by_group(placed, grid, blocks))
}

# The cells (from 1, block by block) that a piece covers for some time, or
# that holds the instant of a piece of length zero (`zero`), in order.
reached_cells <- function(pieces, grid, n_blocks, zero) {
  n_steps <- grid$n_steps
  if (n_steps == 0L) return(integer())
  n_cells <- n_steps * n_blocks
  timed <- which(pieces$start < pieces$end)
  first <- pmax(step_index(pieces$start[timed], grid), 1L)
  last <- pmin(step_index(pieces$end[timed], grid, left_open = TRUE), n_steps)
  inside <- first <= last
  offset <- pieces$block[timed][inside] * n_steps
  # Covered steps by a running count of ranges begun less ranges ended.
  runs <- cumsum(tabulate(first[inside] + offset, n_cells + 1L) -
                   tabulate(last[inside] + offset + 1L, n_cells + 1L))
  union_cells(which(runs[-(n_cells + 1L)] > 0L), zero)
}

zero_length_cells <- function(pieces, grid) {
  if (isFALSE(pieces$has_zero_length)) return(integer())
  zero <- which(pieces$start == pieces$end)
  if (length(zero) == 0L) return(integer())
  step <- step_index(pieces$start[zero], grid)
  inside <- step >= 1L & step <= grid$n_steps
  step[inside] + pieces$block[zero][inside] * grid$n_steps
}

union_cells <- function(x, y) {
  if (length(y) == 0L) return(x)
  sort(unique(c(x, y)))
}

# The steps of each time both ways: `from`, the step [b[k], b[k + 1]) that
# holds it, and `before`, the step (b[k], b[k + 1]] that holds the instant
# just before it (see step_index()). On a regular grid of whole boundaries,
# whole times divide exactly: the quotient's floor is the step from 0, and a
# whole quotient is a boundary.
step_index_both <- function(t, grid) {
  if (grid$type == "regular" && grid$whole && length(t) > 0L) {
    quotient <- (t - grid$origin) / grid$step
    step <- floor(quotient)
    lowest <- min(t)
    highest <- max(t)
    if (all(t == round(t)) && abs(lowest - grid$origin) < 2^52 &&
        abs(highest - grid$origin) < 2^52) {
      n_steps <- grid$n_steps
      from <- as.integer(pmin(pmax(step + 1, 0), n_steps + 1))
      before <- from - (quotient == step & step >= 0 & step <= n_steps)
      return(list(from = from, before = before))
    }
  }
  list(from = step_index(t, grid), before = step_index(t, grid, left_open = TRUE))
}

# The step (from 1) of the grid that holds each time, [b[k], b[k + 1]): 0
# before the grid and `n_steps + 1` from its last boundary on. With
# `left_open`, the step (b[k], b[k + 1]] that holds it, which is the step of
# the instant just before it. Regular grids find it by arithmetic on the
# boundaries as the placement computes them, grids of whole days in a table
# of the days, others by search.
step_index <- function(t, grid, left_open = FALSE) {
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
  if (grid$whole && units <= max(1e7, 4 * length(t))) {
    widths <- diff(breaks)
    step_of_unit <- c(0L, rep.int(seq_len(n_steps), widths), n_steps + 1L)
    unit <- if (left_open) ceiling(t) - first else floor(t) - first + 1
    unit <- pmin(pmax(unit, 0), units + 1)
    return(step_of_unit[unit + 1L])
  }
  findInterval(t, breaks, left.open = left_open)
}

# The table of the cells, all (`cells` NULL) or those given (as indices, or
# as their steps and blocks), in the order of group, age band and step.
cells_table <- function(grid, cells, n_cells, by, age_breaks, columns, about = list()) {
  n_steps <- grid$n_steps
  boundaries <- grid_boundaries(grid)
  if (is.list(cells)) {
    step <- cells$step
    block <- cells$block
  } else {
    if (is.null(cells)) cells <- seq_len(n_cells)
    step <- (cells - 1L) %% n_steps + 1L
    block <- (cells - 1L) %/% n_steps
  }
  # The columns of the steps, as the table of one time scale has them.
  steps <- steps_table(grid, numeric(n_steps), NULL)
  table <- lapply(unclass(steps)[setdiff(names(steps), c("total", "mean"))], gather_column,
                  rows = step)
  n_bands <- 1L
  if (!is.null(age_breaks)) {
    n_bands <- length(age_breaks) - 1L
    band <- block %% n_bands + 1L
    table$age_from <- age_breaks[band]
    table$age_to <- age_breaks[band + 1L]
  }
  groups <- character()
  if (!is.null(by)) {
    group <- if (n_bands == 1L) block + 1L else block %/% n_bands + 1L
    values <- attr(by, "columns")
    values <- if (is.null(values)) {
      list(group = structure(group, levels = levels(by), class = "factor"))
    } else {
      lapply(values, function(v) v[group])
    }
    groups <- names(values)
    table <- c(table, values)
  }
  if (length(step) == 0L) columns <- lapply(columns, function(x) x[0L])
  table <- structure(c(table, columns), class = c(steps_class, "data.frame"),
                     row.names = .set_row_names(length(step)))
  attr(table, "steps") <- c(list(groups = groups, kind = grid$kind), about)
  table
}

# --- The age of a pulse ------------------------------------------------------

# What the anniversaries of each pulse's origin need. Dates and date-times
# count ages on the calendar through a code of each day, its year times 366
# plus its day in the year as a leap year counts it (1 March is day 60 in
# every year, and 29 February day 59 where there is one): the completed
# years between two days are then the difference of their codes divided by
# 366, and the code of an anniversary is the origin's code plus 366 per
# year. For date-times the days are those of the clock of the grid's zone,
# and the origin keeps its time of day. For numbers, the origin itself.
age_scale <- function(age, kind, tz, n, breaks) {
  age <- check_age(age, kind, n)
  if (length(age) == 1L && n != 1L) age <- rep(age, n)
  if (kind == "numeric" || n == 0L) return(list(kind = "numeric", origin = as_plain_times(age)))
  if (inherits(age, "Date")) {
    day <- floor(as_plain_times(age))
    time_of_day <- 0
  } else {
    local <- local_clock(as_plain_times(age), tz)
    day <- floor(local / 86400)
    time_of_day <- local - day * 86400
  }
  code <- day_codes(day)
  # The days of the codes of every anniversary that a band starts on.
  low <- min(code) + 366L * as.integer(min(breaks))
  high <- max(code) + 366L * as.integer(max(breaks))
  list(kind = kind, tz = tz, code = code, code_index = code + (1L - low),
       time_of_day = time_of_day, low = low, code_days = code_days(low, high))
}

# The code of each day (see age_scale()), looked up in a table of the days
# from the earliest to the latest.
day_codes <- function(day) {
  if (length(day) == 0L) return(integer())
  low <- floor(min(day))
  tabled <- max(day) - low <= 1e7
  if (!tabled) day <- floor(day)
  days <- if (tabled) seq(low, max(day)) else day
  year <- as.integer(civil_date(days)$year)
  day_of_year <- as.integer(days - civil_days(year, 1, 1))
  # After February a year without 29 February skips day 59.
  skipped <- day_of_year >= 59L & !is_leap_year(year)
  codes <- year * 366L + day_of_year + skipped
  if (tabled) codes[as.integer(day - (low - 1))] else codes
}

# The day of each code from `low` to `high`: a code of 29 February in a year
# without it is 1 March.
code_days <- function(low, high) {
  code <- seq(low, high)
  year <- code %/% 366L
  day_of_year <- code - year * 366L
  day_of_year <- day_of_year - (day_of_year >= 60L & !is_leap_year(year))
  civil_days(year, 1, 1) + day_of_year
}

is_leap_year <- function(year) year %% 4L == 0L & (year %% 100L != 0L | year %% 400L == 0L)

# The `years`-th anniversary of the origin of the pulses `rows`, in the time
# unit of the pulses. A year of age begins on the calendar anniversary; one
# born on 29 February has it on 1 March in years without that day. For
# date-times it begins at the origin's time of day on the clock of the
# grid's zone (the first instant the clock reads it, as calendar steps do);
# for a Date origin at local midnight.
anniversary <- function(scale, years, rows) {
  if (scale$kind == "numeric") return(scale$origin[rows] + years)
  day <- scale$code_days[scale$code[rows] + 366L * as.integer(years) + (1L - scale$low)]
  if (scale$kind == "Date") return(day)
  time_of_day <- scale$time_of_day
  if (length(time_of_day) > 1L) time_of_day <- time_of_day[rows]
  first_instant(day * 86400 + time_of_day, scale$tz)
}

# The anniversaries that begin the bands of the pulses: with `count`, the
# bands from `band` on, `count` of each pulse in turn; otherwise the band
# `band` of the pulses `rows` (all by default). Dates look up the codes of
# the anniversaries in one pass.
anniversaries <- function(scale, breaks, band, count, rows = NULL) {
  if (scale$kind == "Date") {
    offset <- 366L * as.integer(breaks)
    if (is.null(count)) {
      base <- if (is.null(rows)) scale$code_index else scale$code_index[rows]
      return(scale$code_days[base + offset[band]])
    }
    widths <- diff(offset)
    if (all(widths == widths[[1]])) {
      # Bands of equal widths: the codes step by a fixed amount.
      index <- sequence(count, from = scale$code_index + offset[band], by = widths[[1]])
    } else {
      index <- rep.int(scale$code_index, count) + offset[sequence(count, from = band)]
    }
    return(scale$code_days[index])
  }
  if (!is.null(count)) {
    rows <- rep.int(seq_along(band), count)
    band <- sequence(count, from = band)
  }
  anniversary(scale, breaks[band], rows %||% seq_along(band))
}

# The age band (from 1; 0 before the first band, and the number of breaks
# at or after the last) of the pulses `rows` at the times `t`: the number of
# band starts, anniversaries at `breaks`, at or before `t`. With
# `left_open`, the band of the instant just before `t`: the number of band
# starts before it.
age_band <- function(scale, t, rows, breaks, left_open = FALSE) {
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
  findInterval(seq(low, high) %/% 366L, breaks)[difference - (low - 1L)]
}

# The pulses cut at the anniversaries that start their age bands. A pulse
# gives a piece to each band from the one that holds its start to the one
# that holds its last instant; the pieces between begin and end on
# anniversaries. Time before the first band and after the last counts
# nowhere, like time outside the grid; a pulse of length zero is one piece,
# in the band that holds its instant. Returns the pieces, pulse by pulse,
# with their block (`block_base` of their pulse plus their band, from 0),
# the number of pieces of each pulse, and the band (from 0) of the piece
# that holds each pulse's end (NA when it lies outside the bands).
split_at_birthdays <- function(start, end, scale, breaks, block_base, has_zero_length) {
  bands <- pulse_bands(start, end, scale, breaks, has_zero_length)
  first <- bands$first
  count <- bands$count
  band_start <- anniversaries(scale, breaks, first, count)
  m <- length(band_start)
  # Each piece but a pulse's last ends where the next begins.
  piece_end <- band_start[seq.int(2L, length.out = m)]
  last_piece <- cumsum(count)
  first_piece <- last_piece - (count - 1L)
  if (bands$clipped) {
    used <- which(count > 0L)
    start <- start[used]
    end <- end[used]
    first_piece <- first_piece[used]
    last_piece <- last_piece[used]
    end <- pmin(end, anniversaries(scale, breaks, bands$last[used] + 1L, NULL, used))
    start <- pmax(start, band_start[first_piece])
  }
  band_start[first_piece] <- start
  piece_end[last_piece] <- end
  # Anniversaries of dates and date-times strictly increase, so only a
  # pulse of length zero gives a piece of length zero; numbers may round.
  list(start = band_start, end = piece_end,
       block = sequence(count, from = block_base + (first - 1L)), count = count,
       end_band = bands$end_band, has_zero_length = if (scale$kind == "numeric") NULL
                                                    else has_zero_length)
}

# The bands (from 1) of each pulse's first piece and last piece, their
# count (0 for a pulse outside the bands), the band (from 0) that holds its
# end (NA outside the bands), and whether any pulse reaches beyond the
# bands, where its first or last piece is cut at their ends.
pulse_bands <- function(start, end, scale, breaks, has_zero_length) {
  n_breaks <- length(breaks)
  first <- age_band(scale, start, NULL, breaks)
  last <- age_band(scale, end, NULL, breaks, left_open = TRUE)
  if (has_zero_length) {
    zero <- which(start == end)
    last[zero] <- first[zero]
  }
  end_band <- last - 1L
  # Most tables lie within the bands: then no pulse is cut at their ends.
  clipped <- length(first) > 0L && (min(first) < 1L || max(last) >= n_breaks)
  if (clipped) {
    end_band[last < 1L | last >= n_breaks] <- NA_integer_
    first[first < 1L] <- 1L
    last[last >= n_breaks] <- n_breaks - 1L
  }
  count <- last - first + 1L
  if (clipped) count[count < 0L] <- 0L
  list(first = first, last = last, count = count, end_band = end_band, clipped = clipped)
}

# Totals of Dates of whole days and one intensity on two time scales, from
# the days where pieces begin and end, without making the pieces. A piece
# [s, e) is the pulse [s, T) less the pulse [e, T), for a T after the grid,
# so all that begin or end on one day in one block make one pulse to T
# whose intensity is how many more begin than end there: the grouped
# placement takes a pulse per day and block where that count changes
# instead of one per piece, and every total is the same sum of whole
# numbers, exactly (below 2^53). A pulse begins a piece at its start and
# ends one at its end, and on each birthday that starts a band it ends a
# piece in the band before and begins one in the band. Returns the totals
# and the band of each pulse's end; NULL when the table of days would be
# large.
telescoped_split_totals <- function(start, end, scale, breaks, block_base, grid, n_blocks,
                                    has_zero_length) {
  bands <- pulse_bands(start, end, scale, breaks, has_zero_length)
  first <- bands$first
  count <- bands$count
  if (bands$clipped) {
    used <- which(count > 0L)
    end <- pmin(end[used], anniversaries(scale, breaks, bands$last[used] + 1L, NULL, used))
    start <- pmax(start[used], anniversaries(scale, breaks, first[used], NULL, used))
    first <- first[used]
    count <- count[used]
    block_base <- if (length(block_base) == 1L) block_base else block_base[used]
    crossing_scale <- scale
    crossing_scale$code_index <- scale$code_index[used]
  } else {
    crossing_scale <- scale
  }
  if (length(start) == 0L || !grid$whole) return(NULL)
  low <- min(start)
  n_days <- max(end) - low + 1
  if (n_days * n_blocks > 5e7) return(NULL)
  n_keys <- as.integer(n_days * n_blocks)
  days <- as.integer(n_days)
  first_block <- block_base + (first - 1L)
  net <- tabulate(start + (first_block * days + as.integer(1 - low)), n_keys) -
    tabulate(end + ((first_block + (count - 1L)) * days + as.integer(1 - low)), n_keys)
  # On each birthday inside a pulse: a piece begins in its band's block and
  # one ends in the block before, `days` keys lower.
  crossings <- count - 1L
  if (max(crossings) > 0L) {
    birthday <- anniversaries(crossing_scale, breaks, first + 1L, crossings)
    block <- sequence(crossings, from = first_block + 1L)
    begun <- tabulate(birthday + (block * days + as.integer(1 - low)), n_keys)
    net <- net + begun - c(begun[-seq_len(days)], integer(days))
  }
  at <- which(net != 0L)
  block <- (at - 1L) %/% days
  beyond <- max(end, grid$last) + 1
  placed <- list(start = low + ((at - 1L) - block * n_days), end = rep.int(beyond, length(at)),
                 intensity = as.double(net[at]), earliest = low, latest = beyond,
                 has_zero_length = FALSE)
  blocks <- structure(block + 1L, levels = as.character(seq_len(n_blocks)), class = "factor")
  list(totals = as.vector(accumulate_by_group(placed, grid, blocks)), end_band = bands$end_band)
}

# The totals of telescoped_split_totals() when no pulse reaches beyond the
# bands, in fewer passes over the pulses. The codes of days (see
# age_scale()) come from tables of the days that the starts, ends and
# origins span, the band of each end of a pulse from a table of the
# differences of codes, and the net count of pieces begun is kept per code
# of a day and block rather than per day: a band begins on the code of its
# anniversary, the origin's code plus 366 per year, so the birthdays inside
# the pulses need no days. A code of 29 February in a year without it
# holds no day: what begins there runs from 1 March, the next code. A pulse
# ends its last piece on the code after that of its last day, which is the
# code of the day after. The running count of pieces, summed over the
# codes of days, gives each total as a difference of two sums of whole
# numbers (below 2^53), so exactly. Returns NULL where this path does not
# serve: a time that is not a whole day, a pulse beyond the bands, large
# tables.
cohort_day_totals <- function(start, end, age, breaks, by, n_bands, grid, n_blocks, earliest,
                              latest) {
  n <- length(start)
  n_steps <- grid$n_steps
  if (n == 0L || n_steps == 0L || !grid$whole) return(NULL)
  origin <- as_plain_times(age)
  born_low <- floor(min(origin))
  born_high <- floor(max(origin))
  # Codes of years far from these stay well within integers.
  if (max(abs(c(earliest, latest, born_low, born_high))) > 1e8 ||
      latest - earliest > 1e7 || born_high - born_low > 1e7) return(NULL)
  first_day <- as.integer(start)
  if (!all(first_day == start)) return(NULL)
  last_day <- as.integer(end)
  if (!all(last_day == end)) return(NULL)
  # The codes of the days to the latest end, from the day before the
  # earliest start, or from day 1 when that is near, so that days after
  # 1970 index the table as they are.
  table_from <- if (earliest >= 2 && earliest <= 1e5) 1 else earliest - 1
  code_of_day <- code_table(table_from, latest)
  shift <- as.integer(table_from) - 1L
  at_day <- function(table, day) if (shift == 0L) table[day] else table[day - shift]
  low_code <- code_of_day[[earliest - shift]]
  high_code <- code_of_day[[length(code_of_day)]]
  # The codes of the origins, lowered so that every difference of a pulse's
  # code and its origin's is 1 or more.
  code_of_origin <- code_table(born_low, born_high)
  lowered <- code_of_origin[[length(code_of_origin)]] - low_code + 1L
  # A double index truncates, which is floor() here: every index is 1 or more.
  # (One origin for all gives one code.)
  origin_code <- (code_of_origin - lowered)[origin - (born_low - 1)]
  highest <- high_code - code_of_origin[[1L]] + lowered
  span <- high_code + 1L - low_code
  if (highest > 1e7 || as.double(span) * n_blocks > 5e7) return(NULL)
  # The age of each pulse at its start, and on the day after its last day,
  # as differences of codes.
  start_age <- at_day(code_of_day, first_day) - origin_code
  end_age <- at_day(c(NA_integer_, code_of_day[-length(code_of_day)] + 1L), last_day) -
    origin_code
  band_of_age <- findInterval((seq_len(highest) - lowered) %/% 366L, breaks)
  first <- band_of_age[start_age]
  # (The band of the last day, a code before.)
  band_before <- c(0L, band_of_age)
  last <- band_before[end_age]
  n_breaks <- length(breaks)
  if (min(first) < 1L || max(last) >= n_breaks) return(NULL)
  # Keys from 1: the code from the earliest start's, block by block, each
  # `span` keys on from the one before. The key of code c in band f of a
  # pulse's group is c + f * span plus its group's key; with c the origin's
  # code plus the age, that is the origin's key plus a key of the age and
  # its band alone, from a table of ages.
  # (A factor indexes by its codes.)
  group_key <- if (is.null(by)) 1L - low_code - span
               else (seq.int(0L, by = n_bands * span, length.out = nlevels(by)) +
                       (1L - low_code - span))[by]
  origin_key <- origin_code + group_key
  n_keys <- span * n_blocks
  net <- tabulate(origin_key + (seq_len(highest) + band_of_age * span)[start_age], n_keys) -
    tabulate(origin_key + (seq_along(band_before) + band_before * span)[end_age], n_keys)
  crossings <- last - first
  if (max(crossings) > 0L) {
    # The key of the birthday that starts band f is the origin's code plus
    # 366 years of breaks[f], in block f of the group.
    band_key <- 366L * as.integer(breaks) + seq_len(n_breaks) * span + lowered
    widths <- diff(band_key)
    keys <- if (all(widths == widths[[1]])) {
      sequence(crossings, from = origin_key + band_key[-1L][first], by = widths[[1]])
    } else {
      rep.int(rep_len(origin_key, n), crossings) +
        band_key[sequence(crossings, from = first + 1L)]
    }
    # A piece begins in the band and one ends in the band before, `span`
    # keys lower.
    begun <- tabulate(keys, n_keys)
    net <- net + begun - c(begun[-seq_len(span)], integer(span))
  }
  # Days of pieces up to each code, counting only the codes of days: the
  # running count is cleared on the codes of 29 February in years without it.
  running <- cumsum(net)
  code <- seq.int(low_code, high_code)
  no_day <- which(code - (code %/% 366L) * 366L == 59L & !is_leap_year(code %/% 366L))
  if (length(no_day) > 0L) {
    running[rep.int(seq.int(0L, by = span, length.out = n_blocks), length(no_day)) +
              rep(no_day, each = n_blocks)] <- 0L
  }
  days_to <- cumsum(c(0, running))
  # Where each boundary falls among the codes: all before it, from 0.
  boundaries <- grid_boundaries(grid)
  inside <- pmin(pmax(boundaries, earliest), latest)
  before <- at_day(code_of_day, inside) - low_code
  steps <- seq_len(n_steps)
  index <- rep.int((seq_len(n_blocks) - 1L) * span, rep.int(n_steps, n_blocks)) +
    (before[steps] + 1L)
  ends <- rep.int((seq_len(n_blocks) - 1L) * span, rep.int(n_steps, n_blocks)) +
    (before[steps + 1L] + 1L)
  list(totals = days_to[ends] - days_to[index], end_band = last - 1L)
}

# The codes of the days from `low` to `high` (see age_scale()), year by
# year: the days of a year are its code base plus their days in it, and
# after February a year without 29 February skips day 59.
code_table <- function(low, high) {
  first_year <- civil_date(low)$year
  years <- seq.int(as.integer(first_year), as.integer(civil_date(high)$year))
  leap <- is_leap_year(years)
  year_days <- 365L + leap
  day_of_year <- sequence(year_days) - 1L
  codes <- rep.int(366L * years, year_days) + day_of_year +
    (day_of_year >= 59L & rep.int(!leap, year_days))
  codes[seq.int(low - civil_days(first_year, 1, 1) + 1, length.out = high - low + 1)]
}

# Year, month and day of days counted from 1970-01-01 on the proleptic
# Gregorian calendar (the inverse of civil_days()).
civil_date <- function(day) {
  day <- day + 719468
  era <- day %/% 146097
  day_of_era <- day - era * 146097
  year_of_era <- (day_of_era - day_of_era %/% 1460 + day_of_era %/% 36524 -
                    day_of_era %/% 146096) %/% 365
  day_of_year <- day_of_era - (365 * year_of_era + year_of_era %/% 4 - year_of_era %/% 100)
  month_index <- (5 * day_of_year + 2) %/% 153
  mday <- day_of_year - (153 * month_index + 2) %/% 5 + 1
  month <- month_index + ifelse(month_index < 10, 3, -9)
  list(year = year_of_era + era * 400 + (month <= 2), month = month, day = mday)
}

# --- Checks ------------------------------------------------------------------

check_age <- function(age, kind, n) {
  if (inherits(age, "POSIXlt")) age <- as.POSIXct(age)
  allowed <- switch(kind, POSIXct = c("POSIXct", "Date"), kind)
  age_kind <- time_kind(age)
  if (!age_kind %in% allowed) {
    stop_velmora(sprintf("`age` must be %s like `start`, not %s.",
                         if (kind == "POSIXct") "POSIXct or Date" else kind, describe_class(age)),
                 "bad_times", argument = "age")
  }
  if (length(age) != n && length(age) != 1L) {
    stop_velmora(sprintf("`age` must have length 1 or the length of `start` (%d), not %d.", n,
                         length(age)), "bad_times", argument = "age")
  }
  values <- as_plain_times(age)
  # min() and max() are NA or NaN when any element is.
  if (length(values) > 0L && !is.finite(min(values) + max(values))) {
    bad <- which(!is.finite(values))
    stop_velmora(sprintf("`age` must be finite, but is %s at pulse %d.", format(age[[bad[[1]]]]),
                         bad[[1]]), "bad_times", argument = "age", pulse = bad[[1]])
  }
  age
}

check_age_breaks <- function(age_breaks, kind) {
  unit <- if (kind == "numeric") "time units" else "years"
  if (!is.numeric(age_breaks) || is.object(age_breaks) || length(age_breaks) < 2L) {
    stop_velmora(sprintf("`age_breaks` must be at least two increasing numbers (%s), not %s.", unit,
                         describe_value(age_breaks)), "bad_breaks", argument = "age_breaks")
  }
  age_breaks <- as.double(age_breaks)
  if (!all(is.finite(age_breaks))) {
    at <- which(!is.finite(age_breaks))[[1]]
    stop_velmora(sprintf("`age_breaks` must be finite, but is %s at element %d.",
                         format(age_breaks[[at]]), at),
                 "bad_breaks", argument = "age_breaks", element = at)
  }
  if (is.unsorted(age_breaks, strictly = TRUE)) {
    at <- which(diff(age_breaks) <= 0)[[1]] + 1L
    stop_velmora(sprintf("`age_breaks` must be increasing, but element %d is not after element %d.",
                         at, at - 1L), "bad_breaks", argument = "age_breaks", element = at)
  }
  if (kind != "numeric" && any(age_breaks != trunc(age_breaks) | abs(age_breaks) > 1000)) {
    at <- which(age_breaks != trunc(age_breaks) | abs(age_breaks) > 1000)[[1]]
    message <- sprintf(paste0("`age_breaks` must be whole years of age from -1000 to 1000 for ",
                              "%s times, but is %s at element %d."),
                       kind, format(age_breaks[[at]]), at)
    stop_velmora(message, "bad_breaks", argument = "age_breaks", element = at)
  }
  age_breaks
}

stat_names <- c("total", "mean", "max", "min")
# step_totals() also gives the instant of each step's largest level.
step_stat_names <- c(stat_names, "max_at")

# Chunks sum their cells and give no `max_at`.
check_stats <- function(stats, allowed = stat_names) {
  if (!is.character(stats) || length(stats) == 0L || anyNA(stats) ||
      !all(stats %in% allowed) || anyDuplicated(stats)) {
    names <- encodeString(allowed, quote = "\"")
    message <- sprintf("`stats` must name some of %s and %s, not %s.",
                       paste(names[-length(names)], collapse = ", "), names[[length(names)]],
                       if (is.character(stats) && length(stats) > 1L)
                         encodeString(paste(stats, collapse = ", "), quote = "\"")
                       else describe_value(stats))
    stop_velmora(message, "bad_argument", argument = "stats")
  }
  stats
}

check_all_cells <- function(all_cells) {
  if (!is.logical(all_cells) || length(all_cells) != 1L || is.na(all_cells)) {
    stop_velmora(sprintf("`all_cells` must be TRUE or FALSE, not %s.", describe_value(all_cells)),
                 "bad_argument", argument = "all_cells")
  }
}
