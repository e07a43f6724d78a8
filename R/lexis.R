# A second time scale: each pulse also ages, from an origin of its own (a
# birth date, a diagnosis date), and the table counts time per step of the
# grid and per band of age. Pulses are split where they cross the start of
# an age band, and the pieces go through the one grouped placement, with the
# age band folded into the group: every cell is then exactly what the
# pieces of that band give on the grid.

# The cells of a table of steps, age bands, groups, events and statistics:
# what step_totals() returns beyond the one-scale totals.
step_cells <- function(start, end, intensity, step, origin, n_steps, breaks, by, tz, age,
                       age_breaks, events, stats, all_cells, step_missing) {
  stats <- check_stats(stats)
  check_all_cells(all_cells)
  pulses <- check_pulses(start, end, intensity)
  n <- length(pulses$start)
  if (!is.null(by)) by <- check_by(by, n)
  if (!is.null(events)) events <- check_events(events, n)
  if (is.null(age) != is.null(age_breaks)) {
    stop(if (is.null(age)) "`age_breaks` needs `age`, the origin of each pulse's age."
         else "`age` needs `age_breaks`, the bands of age.", call. = FALSE)
  }
  if (!is.null(age_breaks)) age_breaks <- check_age_breaks(age_breaks, pulses$kind)
  n_bands <- if (is.null(age_breaks)) 1L else length(age_breaks) - 1L
  n_groups <- if (is.null(by)) 1L else nlevels(by)
  grid <- make_grid(pulses, step, origin, n_steps, breaks, tz, step_missing = step_missing,
                    n_groups = n_groups * n_bands)
  boundaries <- grid_boundaries(grid)
  pieces <- if (is.null(age)) {
    list(start = as_plain_times(pulses$start), end = as_plain_times(pulses$end),
         pulse = seq_len(n), band = integer(n), ends_pulse = rep.int(TRUE, n))
  } else {
    scale <- age_scale(age, pulses$kind, grid$tz %||% "", n)
    split_at_birthdays(as_plain_times(pulses$start), as_plain_times(pulses$end), scale,
                       age_breaks)
  }
  group <- if (is.null(by)) 0L else as.integer(by)[pieces$pulse] - 1L
  pieces$block <- group * n_bands + pieces$band
  n_blocks <- n_groups * n_bands
  n_cells <- grid$n_steps * n_blocks
  piece_intensity <- pulses$intensity[pieces$pulse]

  columns <- list()
  if (any(c("total", "mean") %in% stats)) {
    # Without a second scale the totals are those of the one-scale table,
    # bit for bit.
    totals <- if (is.null(age)) {
      as.vector(discretize_on_grid(start, end, intensity, step, origin, n_steps, breaks, by,
                                   tz, step_missing)$totals)
    } else {
      piece_totals(pieces, piece_intensity, pulses$scale, grid, n_blocks)
    }
    if ("total" %in% stats) columns$total <- totals
    if ("mean" %in% stats) columns$mean <- totals / rep.int(diff(boundaries), n_blocks)
  }
  peaks <- NULL
  if (any(c("max", "min") %in% stats)) {
    levels <- if (is.null(pulses$scale)) piece_intensity else piece_intensity * pulses$scale
    peaks <- step_peaks(pieces$start, pieces$end, levels, pieces$block, n_blocks, boundaries,
                        sparse = !all_cells)
    if ("max" %in% stats) columns$max <- peaks$max
    if ("min" %in% stats) columns$min <- peaks$min
  }
  if (!is.null(events)) {
    columns$events <- count_events(pieces, events, boundaries, n_blocks)
  }
  cells <- NULL
  if (!all_cells) {
    cells <- if (is.null(peaks)) reached_cells(pieces, boundaries, n_blocks)
             else union_cells(peaks$cells, zero_length_cells(pieces, boundaries))
    full <- setdiff(names(columns), c("max", "min"))
    columns[full] <- lapply(columns[full], function(x) x[cells])
    if (!is.null(peaks)) {
      at <- match(cells, peaks$cells)
      for (name in intersect(names(columns), c("max", "min"))) {
        x <- columns[[name]][at]
        x[is.na(at)] <- 0
        columns[[name]] <- x
      }
    }
  }
  cells_table(grid, cells, n_cells, if (is.null(by)) NULL else levels(by), age_breaks,
              columns[intersect(c("total", "mean", "max", "min", "events"), names(columns))])
}

as_plain_times <- function(x) {
  x <- as.double(unclass(x))
  attributes(x) <- NULL
  x
}

# Totals of the pieces of pulses on the grid, the age band folded into the
# group as blocks of one result.
piece_totals <- function(pieces, intensity, scale, grid, n_blocks) {
  n_pieces <- length(pieces$start)
  placed <- list(start = pieces$start, end = pieces$end, intensity = intensity,
                 earliest = if (n_pieces > 0L) min(pieces$start) else Inf,
                 latest = if (n_pieces > 0L) max(pieces$end) else -Inf,
                 has_zero_length = any(pieces$end <= pieces$start))
  blocks <- structure(pieces$block + 1L, levels = as.character(seq_len(n_blocks)),
                      class = "factor")
  totals <- as.vector(accumulate_by_group(placed, grid, blocks))
  if (!is.null(scale)) totals <- if (scale < 0) totals * scale + 0 else totals * scale
  totals
}

# The cells (from 1, block by block) that a piece covers for some time, or
# that holds the instant of a piece of length zero, in order.
reached_cells <- function(pieces, boundaries, n_blocks) {
  n_steps <- length(boundaries) - 1L
  if (n_steps == 0L) return(integer())
  n_cells <- n_steps * n_blocks
  timed <- which(pieces$start < pieces$end)
  first <- pmax(findInterval(pieces$start[timed], boundaries), 1L)
  last <- pmin(findInterval(pieces$end[timed], boundaries, left.open = TRUE), n_steps)
  inside <- first <= last
  offset <- pieces$block[timed][inside] * n_steps
  # Covered steps by a running count of ranges begun minus ranges ended.
  runs <- cumsum(tabulate(first[inside] + offset, n_cells + 1L) -
                   tabulate(last[inside] + offset + 1L, n_cells + 1L))
  union_cells(which(runs[-(n_cells + 1L)] > 0L), zero_length_cells(pieces, boundaries))
}

zero_length_cells <- function(pieces, boundaries) {
  zero <- which(pieces$start == pieces$end)
  if (length(zero) == 0L) return(integer())
  n_steps <- length(boundaries) - 1L
  step <- findInterval(pieces$start[zero], boundaries)
  inside <- step >= 1L & step <= n_steps
  step[inside] + pieces$block[zero][inside] * n_steps
}

union_cells <- function(x, y) {
  if (length(y) == 0L) return(x)
  sort(unique(c(x, y)))
}

# The table of the cells, all (`cells` NULL) or those given, in the order of
# group, age band and step.
cells_table <- function(grid, cells, n_cells, groups, age_breaks, columns) {
  n_steps <- grid$n_steps
  boundaries <- grid_boundaries(grid)
  from <- as_time_kind(boundaries[-(n_steps + 1L)], grid$kind, grid$tz)
  to <- as_time_kind(boundaries[-1L], grid$kind, grid$tz)
  if (is.null(cells)) cells <- seq_len(n_cells)
  step <- (cells - 1L) %% n_steps + 1L
  block <- (cells - 1L) %/% n_steps
  table <- list(from = from[step], to = to[step])
  n_bands <- 1L
  if (!is.null(age_breaks)) {
    n_bands <- length(age_breaks) - 1L
    band <- block %% n_bands + 1L
    table$age_from <- age_breaks[band]
    table$age_to <- age_breaks[band + 1L]
  }
  if (!is.null(groups)) {
    table$group <- structure(block %/% n_bands + 1L, levels = groups, class = "factor")
  }
  if (length(cells) == 0L) columns <- lapply(columns, function(x) x[0L])
  data.frame(c(table, columns))
}

# --- The age of a pulse ------------------------------------------------------

# What the anniversaries of each pulse's origin need: for Dates and
# date-times its date on the calendar (and for date-times its time of day on
# the clock of the grid's zone), for numbers the origin itself.
age_scale <- function(age, kind, tz, n) {
  age <- check_age(age, kind, n)
  if (length(age) == 1L && n != 1L) age <- rep(age, n)
  if (kind == "numeric") return(list(kind = kind, origin = as.double(age)))
  if (inherits(age, "Date")) {
    day <- floor(as_plain_times(age))
    time_of_day <- 0
  } else {
    local <- local_clock(as_plain_times(age), tz)
    day <- floor(local / 86400)
    time_of_day <- local - day * 86400
  }
  date <- civil_date(day)
  list(kind = kind, tz = tz, year = date$year, month = date$month, mday = date$day,
       time_of_day = time_of_day)
}

# The `years`-th anniversary of the origin of the pulses `rows`, in the time
# unit of the pulses. A year of age begins on the calendar anniversary; one
# born on 29 February has it on 1 March in years without that day (the day
# count of "29 February" in such a year is that of 1 March). For date-times
# it begins at the origin's time of day on the clock of the grid's zone (the
# first instant the clock reads it, as calendar steps do); for a Date origin
# at local midnight.
anniversary <- function(scale, years, rows) {
  if (scale$kind == "numeric") return(scale$origin[rows] + years)
  day <- civil_days(scale$year[rows] + years, scale$month[rows], scale$mday[rows])
  if (scale$kind == "Date") return(day)
  time_of_day <- if (length(scale$time_of_day) == 1L) 0 else scale$time_of_day[rows]
  first_instant(day * 86400 + time_of_day, scale$tz)
}

# The age band (from 1; 0 before the first band, and the number of breaks
# at or after the last) of the pulses `rows` at the times `t`: the number of
# band starts, anniversaries at `breaks`, at or before `t`.
age_band <- function(scale, t, rows, breaks) {
  if (scale$kind == "numeric") {
    band <- findInterval(t - scale$origin[rows], breaks)
  } else {
    # Completed years by the calendar: the year of `t` less the year of the
    # origin, less one when this year's anniversary is still to come.
    local <- if (scale$kind == "Date") t else local_clock(t, scale$tz) / 86400
    years <- civil_date(floor(local))$year - scale$year[rows]
    years <- years - (anniversary(scale, years, rows) > t)
    band <- findInterval(years, breaks)
  }
  if (scale$kind != "numeric") return(band)
  # For numbers, the band's start computed as the split computes it settles
  # a time that rounding placed on the wrong side of it.
  low <- which(band >= 1L)
  low <- low[anniversary(scale, breaks[band[low]], rows[low]) > t[low]]
  band[low] <- band[low] - 1L
  high <- which(band < length(breaks))
  high <- high[anniversary(scale, breaks[band[high] + 1L], rows[high]) <= t[high]]
  band[high] <- band[high] + 1L
  band
}

# The pulses cut at the anniversaries that start their age bands: pieces
# with the pulse they come from, their band (from 0) and whether they hold
# the pulse's end. Time before the first band and after the last counts
# nowhere, like time outside the grid; a pulse of length zero is one piece,
# in the band that holds its instant.
split_at_birthdays <- function(start, end, scale, breaks) {
  n <- length(start)
  n_breaks <- length(breaks)
  band <- age_band(scale, start, seq_len(n), breaks)
  zero <- start == end
  young <- which(band == 0L & !zero)
  if (length(young) > 0L) {
    start[young] <- anniversary(scale, breaks[[1]], young)
    band[young] <- 1L
  }
  rows <- which(band >= 1L & band < n_breaks & (start < end | zero))
  piece_start <- piece_end <- list()
  piece_pulse <- piece_band <- piece_last <- list()
  s <- start[rows]
  b <- band[rows]
  while (length(rows) > 0L) {
    cut <- anniversary(scale, breaks[b + 1L], rows)
    e <- end[rows]
    ends_here <- e <= cut
    k <- length(piece_start) + 1L
    piece_start[[k]] <- s
    piece_end[[k]] <- if (all(ends_here)) e else pmin(e, cut)
    piece_pulse[[k]] <- rows
    piece_band[[k]] <- b - 1L
    piece_last[[k]] <- ends_here
    more <- which(!ends_here & b + 1L < n_breaks)
    rows <- rows[more]
    s <- cut[more]
    b <- b[more] + 1L
  }
  list(start = unlist(piece_start) %||% numeric(), end = unlist(piece_end) %||% numeric(),
       pulse = unlist(piece_pulse) %||% integer(), band = unlist(piece_band) %||% integer(),
       ends_pulse = unlist(piece_last) %||% logical())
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
    stop(sprintf("`age` must be %s like `start`, not %s.",
                 if (kind == "POSIXct") "POSIXct or Date" else kind, describe_class(age)),
         call. = FALSE)
  }
  if (length(age) != n && length(age) != 1L) {
    stop(sprintf("`age` must have length 1 or the length of `start` (%d), not %d.", n,
                 length(age)), call. = FALSE)
  }
  bad <- which(!is.finite(as_plain_times(age)))
  if (length(bad) > 0L) {
    stop(sprintf("`age` must be finite, but is %s at pulse %d.", format(age[[bad[[1]]]]),
                 bad[[1]]), call. = FALSE)
  }
  age
}

check_age_breaks <- function(age_breaks, kind) {
  unit <- if (kind == "numeric") "time units" else "years"
  if (!is.numeric(age_breaks) || is.object(age_breaks) || length(age_breaks) < 2L) {
    stop(sprintf("`age_breaks` must be at least two increasing numbers (%s), not %s.", unit,
                 describe_value(age_breaks)), call. = FALSE)
  }
  age_breaks <- as.double(age_breaks)
  if (!all(is.finite(age_breaks))) {
    at <- which(!is.finite(age_breaks))[[1]]
    stop(sprintf("`age_breaks` must be finite, but is %s at element %d.",
                 format(age_breaks[[at]]), at), call. = FALSE)
  }
  if (is.unsorted(age_breaks, strictly = TRUE)) {
    at <- which(diff(age_breaks) <= 0)[[1]] + 1L
    stop(sprintf("`age_breaks` must be increasing, but element %d is not after element %d.",
                 at, at - 1L), call. = FALSE)
  }
  if (kind != "numeric" && any(age_breaks != trunc(age_breaks) | abs(age_breaks) > 1e5)) {
    at <- which(age_breaks != trunc(age_breaks) | abs(age_breaks) > 1e5)[[1]]
    stop(sprintf(paste0("`age_breaks` must be whole years of age for %s times, but is %s ",
                        "at element %d."), kind, format(age_breaks[[at]]), at), call. = FALSE)
  }
  age_breaks
}

stat_names <- c("total", "mean", "max", "min")

check_stats <- function(stats) {
  if (!is.character(stats) || length(stats) == 0L || anyNA(stats) ||
      !all(stats %in% stat_names) || anyDuplicated(stats)) {
    stop(sprintf("`stats` must name some of \"total\", \"mean\", \"max\" and \"min\", not %s.",
                 if (is.character(stats) && length(stats) > 1L)
                   encodeString(paste(stats, collapse = ", "), quote = "\"")
                 else describe_value(stats)), call. = FALSE)
  }
  stats
}

check_all_cells <- function(all_cells) {
  if (!is.logical(all_cells) || length(all_cells) != 1L || is.na(all_cells)) {
    stop(sprintf("`all_cells` must be TRUE or FALSE, not %s.", describe_value(all_cells)),
         call. = FALSE)
  }
}
