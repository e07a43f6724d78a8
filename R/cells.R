# The table of cells: steps of the grid by bands of further time scales by
# groups, with events, peaks and expected counts; what step_totals() returns
# beyond the one-scale totals. One call builds, in order: the pulse table,
# the time scales and groups (the blocks of the result), the grid, the
# placement of the pulses (or of their pieces on the bands), the events and
# peaks on the same grid and blocks, and the table.

# `times` are the pulses' start and end, `settings` the grid's (step,
# origin, n_steps, breaks, tz and whether step was given), `request` what
# the table holds (by, age, age_breaks, time_since, time_since_breaks,
# events, stats, all_cells, per, expected, drop_zero).
step_cells <- function(times, intensity, settings, request, about = list()) {
  stats <- if (length(request$stats) == 0L) character()
           else check_stats(request$stats, step_stat_names)
  check_all_cells(request$all_cells)
  check_drop_zero(request$drop_zero)
  if (!is.null(request$expected)) check_rates(request$expected)
  pulses <- new_pulse_table(times$start, times$end, intensity)
  n <- length(pulses$start)
  by <- request$by
  if (!is.null(by)) check_groups(by, n)
  events <- if (!is.null(request$events)) check_events(request$events, n)
  scales <- new_time_scales(request$age, request$age_breaks, request$time_since,
                            request$time_since_breaks, pulses)
  kept <- zero_length_follow_up(pulses, events, isTRUE(request$drop_zero))
  if (!is.null(kept)) {
    # The default grid reaches the pulses kept, so their table is made anew.
    pulses <- new_pulse_table(pulses$start[kept], pulses$end[kept],
                              if (length(intensity) == 1L) intensity else intensity[kept])
    by <- if (is.null(by)) NULL else if (is.list(by)) lapply(by, `[`, kept) else by[kept]
    events <- keep_events(events, kept)
    scales <- lapply(scales, function(s) {
      if (length(s$origin) != 1L) s$origin <- s$origin[kept]
      s$cuts <- close_open_band(s$breaks, s$origin, pulses)
      s
    })
  }
  if (!is.null(by)) by <- new_groups(by)
  blocks <- new_cell_blocks(by, scales)
  grid <- build_grid(pulses, settings, n_groups = blocks$n_blocks)
  if (!is.null(settings$breaks)) warn_outside_grid(pulses, grid)
  scales <- lapply(scales, with_clock, pulses, grid)
  per <- check_per(request$per, pulses$kind)
  request$above <- check_level_bounds(request$above, "above")
  request$below <- check_level_bounds(request$below, "below")
  request$probs <- check_probs(request$probs)
  placed <- place_cells(pulses, grid, blocks, scales, stats, request$all_cells,
                        request[intersect(c("above", "below", "probs"), names(request))])
  warn_outside_cells(pulses, grid, scales, events)

  columns <- list()
  totals <- placed$totals
  if (!is.null(totals)) {
    if ("total" %in% stats) columns$total <- if (is.null(per)) totals else totals / per
    if ("mean" %in% stats) columns$mean <- step_means(totals, grid)
  }
  if (!is.null(events)) {
    end_band <- placed$pieces$end_band %||% end_bands(pulses, scales, events)
    columns <- c(columns, count_events(pulses, end_band, events, blocks, grid))
  }
  peaks <- placed$peaks
  cells <- NULL
  if (!request$all_cells) {
    reached <- reached_cells_of(placed, grid, blocks$n_blocks)
    cells <- reached$cells
    peaks <- reached$peaks %||% peaks
    if (length(columns) > 0L) {
      index <- if (is.list(cells)) cells$step + cells$block * grid$n_steps else cells
      columns <- lapply(columns, function(x) x[index])
    }
  }
  if ("max" %in% stats) columns$max <- peaks$max
  if ("min" %in% stats) columns$min <- peaks$min
  if ("max_at" %in% stats) columns$max_at <- as_time_kind(peaks$max_at, grid$kind, grid$tz)
  index <- if (is.list(cells)) cells$step + cells$block * grid$n_steps else cells
  levels <- cell_levels(placed, pulses, grid, blocks, request, stats, index)
  columns <- c(columns, levels)
  order <- c("total", "mean", "max", "max_at", "min", names(levels), "events",
             grep("^events_", names(columns), value = TRUE))
  table <- steps_table(grid, blocks, columns[intersect(order, names(columns))], cells, about)
  if (!is.null(request$expected)) {
    check_new_steps_column(table, "expected")
    table$expected <- expected_counts(table, request$expected)
  }
  table
}

# The pulses on the grid and the blocks: their totals (when asked), the
# pieces (cut at the bands of every scale, or the pulses themselves), the
# band of each pulse's end (for events), whether the totals tell which
# cells are covered, and the peaks.
place_cells <- function(pulses, grid, blocks, scales, stats, all_cells,
                        request_levels = list()) {
  n <- length(pulses$start)
  by <- blocks$by
  # One intensity for all becomes a value per pulse only where a path needs it.
  delayedAssign("pulse_intensity", per_pulse_intensity(pulses))
  group <- if (is.null(by)) 0L else as.integer(by) - 1L
  uniform <- !is.null(pulses$scale) ||
    (length(pulses$intensity) == 1L && n > 0L && isTRUE(pulses$intensity[[1]] == 1)) ||
    isTRUE(all(pulse_intensity == 1))
  want_totals <- any(c("total", "mean") %in% stats)
  want_peaks <- any(c("max", "min", "max_at") %in% stats)
  want_levels <- "census" %in% stats || length(unlist(request_levels)) > 0L
  # The paths of whole days give totals alone, without the pieces.
  want_counts <- any(c("starts", "running") %in% stats)
  want_pieces <- want_peaks || want_levels || want_counts
  # Plain copies of the times only for the paths that need them.
  delayedAssign("start_time", as_plain_times(pulses$start))
  delayedAssign("end_time", as_plain_times(pulses$end))
  totals <- NULL
  if (length(scales) == 0L) {
    pieces <- list(start = start_time, end = end_time, block = if (is.null(by)) integer(n) else group,
                   count = NULL, end_band = integer(n), has_zero_length = pulses$has_zero_length)
    # Without a further scale the totals are those of the one-scale table, bit
    # for bit.
    if (want_totals) totals <- one_scale_totals(pulses, grid, by)
  } else if (length(scales) == 1L) {
    scale <- scales[[1L]]
    day_totals <- want_totals && !want_pieces && uniform && pulses$kind == "Date" &&
      !pulses$has_zero_length
    found <- if (day_totals) whole_day_totals(start_time, end_time, scale, by, grid, blocks,
                                              pulses)
    if (!is.null(found)) {
      totals <- found$totals
      pieces <- list(end_band = found$end_band, has_zero_length = FALSE)
      # Every pulse lies within the bands: warn_outside_cells() need not look.
      if (isTRUE(found$within)) assign("within", TRUE, envir = scale$clock)
    } else {
      ages <- scale$clock$ages
      pieces <- split_at_birthdays(start_time, end_time, ages, scale$cuts,
                                   group * blocks$n_bands, pulses$has_zero_length)
    }
  } else {
    day_totals <- want_totals && !want_pieces && uniform && pulses$kind == "Date" &&
      !pulses$has_zero_length
    found <- if (day_totals) {
      cohort_codes_totals(pulses$start, pulses$end, scales, grid, blocks, pulses$earliest,
                          pulses$latest) %||%
        scales_day_totals(start_time, end_time, scales, group, grid, blocks)
    }
    if (!is.null(found)) {
      totals <- found$totals
      pieces <- list(end_band = found$end_band, has_zero_length = FALSE)
    } else {
      pieces <- split_on_scales(start_time, end_time, scales, group, pulses, grid)
    }
  }
  covered <- NULL
  if (want_totals && length(scales) > 0L) {
    if (is.null(totals)) {
      totals <- piece_totals(pieces, piece_intensity(pieces, pulse_intensity, uniform),
                             pulses$earliest, pulses$latest, grid, blocks$n_blocks)
    }
    # With one intensity for all, the totals before scaling are times,
    # positive exactly where a piece covers some time.
    if (uniform) covered <- totals > 0
    scale <- pulses$scale
    if (!is.null(scale)) totals <- if (scale < 0) totals * scale + 0 else totals * scale
  }
  peaks <- NULL
  if (want_peaks) {
    levels <- piece_intensity(pieces, pulse_intensity, uniform)
    if (!is.null(pulses$scale)) levels <- levels * pulses$scale
    peaks <- step_peaks(pieces$start, pieces$end, levels, pieces$block, blocks$n_blocks, grid,
                        sparse = !all_cells, lowest = "min" %in% stats,
                        at = "max_at" %in% stats)
  }
  # The spans of the levels and the steps of the pulses, for the levels
  # beyond the extremes and the counts; and the cells that they reach.
  spans <- NULL
  steps <- NULL
  reached <- NULL
  if (want_levels) {
    if (!want_peaks) {
      levels <- piece_intensity(pieces, pulse_intensity, uniform)
      if (!is.null(pulses$scale)) levels <- levels * pulses$scale
    }
    spans <- sweep_of_levels(pieces$start, pieces$end, levels, pieces$block, blocks$n_blocks,
                             grid)
    if (!all_cells && !want_peaks) {
      found <- level_span_cells(spans, grid)
      reached <- found$cells
      if (!is.null(spans)) spans$position <- found$position
    }
  }
  if (want_counts) {
    steps <- pulse_steps(pieces$start, pieces$end, grid)
    if (!all_cells && !want_peaks && !want_levels) {
      found <- pulse_cells(steps, pieces$start, pieces$end, pieces$block, grid)
      reached <- found$cells
      steps$position <- found$position
    }
  }
  list(totals = totals, pieces = pieces, covered = covered, peaks = peaks, spans = spans,
       steps = steps, reached = reached)
}

# The columns of the levels beyond the extremes and the counts of pulses
# (see levels.R) on the cells of the table (`index` from 1, or every cell),
# the times in the unit of the table's `length`.
cell_levels <- function(placed, pulses, grid, blocks, request, stats, index) {
  pieces <- placed$pieces
  # The positions that the cells reached give hold where the table's cells
  # are those alone (no cell of a pulse of length zero among them);
  # otherwise the cells are searched, as doubles (see cell_positions()).
  if (is.null(placed$reached) || length(index) != length(placed$reached)) {
    placed$spans$position <- NULL
    placed$steps$position <- NULL
    if (!is.null(index)) index <- as.double(index)
  }
  columns <- list()
  if ("census" %in% stats || length(c(request$above, request$below, request$probs)) > 0L) {
    columns <- step_levels(placed$spans, grid, blocks$n_blocks, request$above, request$below,
                           request$probs, "census" %in% stats, index)
    timed <- grep("^time_", names(columns))
    columns[timed] <- lapply(columns[timed], in_step_length_unit, grid)
  }
  counts <- intersect(c("starts", "running"), stats)
  if (length(counts) > 0L) {
    first_piece <- NULL
    if (!is.null(pieces$count)) {
      row <- rep.int(seq_along(pieces$count), pieces$count)
      first_piece <- pieces$start == as_plain_times(pulses$start)[row]
    }
    columns <- c(columns, step_pulse_counts(placed$steps, pieces$block, blocks$n_blocks, grid,
                                            first_piece, index, "starts" %in% counts,
                                            "running" %in% counts))
  }
  columns
}

# Times of the grid's unit in the unit of the table's `length`.
in_step_length_unit <- function(x, grid) {
  unit <- attr(step_lengths(grid_widths(grid), grid$kind), "units")
  if (is.null(unit)) return(x)
  size <- c(secs = 1, mins = 60, hours = 3600, days = 86400)[[unit]]
  if (grid$kind == "Date") size <- 1
  structure(if (size == 1) x else x / size, units = unit, class = "difftime")
}

# The totals of the one-scale table on the grid and groups already built.
one_scale_totals <- function(pulses, grid, by) as.vector(pulse_totals(pulses, grid, by))

# Dates of whole days and one intensity for all on one further scale: most
# cohorts lie within the bands and take the codes of days; the others, of
# whole days, the running counts of pieces. NULL where neither serves.
whole_day_totals <- function(start, end, scale, by, grid, blocks, pulses) {
  found <- cohort_day_totals(start, end, scale$origin, scale$cuts, by, blocks$n_bands, grid,
                             blocks$n_blocks, pulses$earliest, pulses$latest)
  if (!is.null(found) || !all(trunc(start) == start) || !all(trunc(end) == end)) return(found)
  ages <- scale$clock$ages
  group <- if (is.null(by)) 0L else as.integer(by) - 1L
  telescoped_split_totals(start, end, ages, scale$cuts, group * blocks$n_bands, grid,
                          blocks$n_blocks, FALSE)
}

# The intensity of each piece.
piece_intensity <- function(pieces, pulse_intensity, uniform) {
  if (is.null(pieces$count)) pulse_intensity
  else if (uniform) rep.int(1, length(pieces$start))
  else rep.int(pulse_intensity, pieces$count)
}

# Totals of the pieces of pulses on the grid, the bands folded into the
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

# The cells that the pulses reach (that some piece covers for some time, or
# that holds the instant of a piece of length zero), as indices from 1 or
# as the steps and blocks of the peaks; with the peaks on those cells.
reached_cells_of <- function(placed, grid, n_blocks) {
  pieces <- placed$pieces
  peaks <- placed$peaks
  zero <- zero_length_cells(pieces, grid)
  if (!is.null(peaks) && length(zero) == 0L) {
    # The cells that the levels reach, as they come.
    return(list(cells = peaks[c("step", "block")], peaks = peaks))
  }
  cells <- if (!is.null(peaks)) union_cells(peaks$step + peaks$block * grid$n_steps, zero)
           else if (!is.null(placed$reached)) union_cells(placed$reached, zero)
           else if (!is.null(placed$covered)) union_cells(which(placed$covered), zero)
           else reached_cells(pieces, grid, n_blocks, zero)
  if (!is.null(peaks)) {
    # Cells that only pulses of length zero reach have no level but 0,
    # from their start.
    at <- match(cells, peaks$step + peaks$block * grid$n_steps)
    for (name in intersect(c("max", "min", "max_at"), names(peaks))) {
      x <- peaks[[name]][at]
      x[is.na(at)] <- if (name != "max_at") 0
                      else grid_boundaries(grid)[(cells[is.na(at)] - 1L) %% grid$n_steps + 1L]
      peaks[[name]] <- x
    }
  }
  list(cells = cells, peaks = peaks)
}

stat_names <- c("total", "mean", "max", "min")
count_stat_names <- c("census", "starts", "running")
step_stat_names <- c(stat_names, "max_at", count_stat_names)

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

check_drop_zero <- function(drop_zero) {
  if (!is.logical(drop_zero) || length(drop_zero) != 1L || is.na(drop_zero)) {
    stop_velmora(sprintf("`drop_zero` must be TRUE or FALSE, not %s.", describe_value(drop_zero)),
                 "bad_argument", argument = "drop_zero")
  }
}
