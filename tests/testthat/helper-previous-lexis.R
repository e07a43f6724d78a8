# The comparisons with the previous implementations run on fewer random
# tables where VELMORA_RANDOM_TABLES asks the reference tests for fewer than
# their 5000 (under the memory tools): the same share of `full`, and at
# least `least`, so that every kind of table still runs.
previous_trial_count <- function(full, least = 1L) {
  tables <- suppressWarnings(as.integer(Sys.getenv("VELMORA_RANDOM_TABLES", "5000")))
  if (is.na(tables) || tables < 1L || tables >= 5000L) return(as.integer(full))
  as.integer(min(full, max(least, ceiling(full * tables / 5000))))
}

# The two-scale table as it was before the cohort tables of whole days took
# their own path: kept to show that the new one gives the same cells, bit
# for bit.
previous_step_cells <- function(start, end, intensity, step, origin, n_steps, breaks, by, tz, age,
                       age_breaks, events, stats, all_cells, step_missing, per = NULL,
                       about = list()) {
  stats <- check_stats(stats)
  check_all_cells(all_cells)
  pulses <- new_pulse_table(start, end, intensity)
  n <- length(pulses$start)
  if (!is.null(by)) by <- new_groups(by)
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
  group <- if (is.null(by)) 0L else as.integer(by) - 1L
  start_time <- as_plain_times(pulses$start)
  end_time <- as_plain_times(pulses$end)
  n_blocks <- n_groups * n_bands
  n_cells <- grid$n_steps * n_blocks
  uniform <- !is.null(pulses$scale) || isTRUE(all(pulses$intensity == 1))
  want_totals <- any(c("total", "mean") %in% stats)
  want_peaks <- any(c("max", "min") %in% stats)
  totals <- NULL
  if (is.null(age)) {
    pieces <- list(start = start_time, end = end_time,
                   block = if (is.null(by)) integer(n) else group, count = NULL,
                   end_band = integer(n), has_zero_length = pulses$has_zero_length)
  } else {
    ages <- age_scale(age, pulses$kind, grid$tz %||% "", n, age_breaks)
    # Dates of whole days make pieces of whole days (anniversaries are);
    # with one intensity, their totals need no pieces but their ends.
    if (want_totals && !want_peaks && uniform && pulses$kind == "Date" &&
        !pulses$has_zero_length && all(trunc(start_time) == start_time) &&
        all(trunc(end_time) == end_time)) {
      telescoped <- telescoped_split_totals(start_time, end_time, ages, age_breaks,
                                            group * n_bands, grid, n_blocks, FALSE)
      if (!is.null(telescoped)) {
        totals <- telescoped$totals
        pieces <- list(end_band = telescoped$end_band, has_zero_length = FALSE)
      }
    }
    if (is.null(totals)) {
      pieces <- split_at_birthdays(start_time, end_time, ages, age_breaks, group * n_bands,
                                   pulses$has_zero_length)
    }
  }
  # The intensity of each piece, made when a placement needs it.
  piece_intensity <- function() {
    if (is.null(pieces$count)) pulses$intensity
    else if (uniform) rep.int(1, length(pieces$start))
    else rep.int(pulses$intensity, pieces$count)
  }

  columns <- list()
  covered <- NULL
  if (want_totals) {
    # Without a second scale the totals are those of the one-scale table,
    # bit for bit.
    if (is.null(age)) {
      # (The warning outside given breaks was given above.)
      totals <- as.vector(suppress_outside_grid(
        discretize_on_grid(start, end, intensity,
                           grid_settings(step, origin, n_steps, breaks, tz, step_missing),
                           by)$totals))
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
                        sparse = !all_cells, lowest = "min" %in% stats)
  }
  if (!is.null(events)) {
    columns$events <- previous_count_events(pulses, pieces$end_band, events, by, n_bands, grid)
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
        # Cells that only pulses of length zero reach have no level but 0.
        at <- match(cells, peaks$step + peaks$block * grid$n_steps)
        for (name in intersect(c("max", "min"), names(peaks))) {
          x <- peaks[[name]][at]
          x[is.na(at)] <- 0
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
  cells_table(grid, cells, n_cells, by, age_breaks,
              columns[intersect(c("total", "mean", "max", "min", "events"), names(columns))],
              about)
}

previous_count_events <- function(pulses, end_band, events, by, n_bands, grid) {
  n_steps <- grid$n_steps
  n_cells <- n_steps * n_bands * (if (is.null(by)) 1L else nlevels(by))
  if (n_cells == 0L) return(numeric())
  pulse <- which(events > 0 & !is.na(end_band))
  if (length(pulse) == 0L) return(numeric(n_cells))
  count <- events[pulse]
  start <- as_plain_times(pulses$start[pulse])
  end <- as_plain_times(pulses$end[pulse])
  zero <- start == end
  step <- step_index(end, grid, left_open = TRUE)
  if (any(zero)) step[zero] <- step_index(end[zero], grid)
  group <- if (is.null(by)) 0L else as.integer(by)[pulse] - 1L
  block <- group * n_bands + end_band[pulse]
  inside <- step >= 1L & step <= n_steps
  cell <- step[inside] + block[inside] * n_steps
  count <- count[inside]
  if (all(count == 1)) return(as.double(tabulate(cell, n_cells)))
  totals <- numeric(n_cells)
  sums <- rowsum(count, cell, reorder = FALSE)
  totals[as.integer(rownames(sums))] <- sums[, 1]
  totals
}
