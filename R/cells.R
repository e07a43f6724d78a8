# The pipeline of every table: steps of the grid by bands of further time
# scales by groups, with events, levels and expected counts, and on one
# time scale the totals that discretize() gives too. One call builds, in
# order: the pulse table, the time scales and groups (the blocks of the
# result), the grid, the plan of the cells (cell_plan()) and the placement
# of the pulses by it (or of their pieces on the bands), the events and
# levels on the same grid and blocks, what is left out, and the table.

# The table of cells from what cell_values() found: the ledger said, the
# statistics, the table and the expected counts.
step_cells <- function(found, request, about = list(), call = rlang::caller_env()) {
  warn_ledger(found$ledger, found$grid$kind, about, found$grid)
  columns <- step_statistics(found$stats, found$grid, found$totals, found$per, found$peaks,
                             found$events, found$index)
  if (length(found$levels) > 0L) columns <- with_level_columns(columns, found$levels)
  table <- steps_table(found$grid, found$blocks, columns, found$cells, about, call = call)
  if (!is.null(request$expected)) {
    check_new_steps_column(table, "expected", call = call)
    table$expected <- expected_counts(table, request$expected, call = call)
  }
  table
}

# What the statistics of a table of cells are made from, every stage built
# once: the pulses, scales, groups and blocks, the grid, the placement, the
# events, the cells reached and what is left out (the ledger). `totals` are
# in the units of the table (intensities times time over `per`, amounts as
# they are). `times` are the pulses' start and end,
# `settings` the grid's (step, origin, n_steps, breaks, tz and whether step
# was given; or `grid`, a grid built beforehand), `request` what the table
# holds (by, age, age_breaks, time_since, time_since_breaks, events, stats,
# all_cells, per, expected, drop_zero, the levels, `amount` instead of the
# intensity on one scale; `ledger = FALSE` for none, `by_column = TRUE` for
# the totals of one scale as a matrix of a column per group).
cell_values <- function(times, intensity, settings, request, columns = NULL,
                        call = rlang::caller_env()) {
  check_all_cells(request$all_cells, call = call)
  check_drop_zero(request$drop_zero, call = call)
  if (!is.null(request$expected)) check_rates(request$expected, call = call)
  pulses <- new_pulse_table(times$start, times$end, intensity, columns, call = call)
  n <- length(pulses$start)
  if (!is.null(request$amount)) {
    request$amount <- check_amount(request$amount, n, columns, call = call)
  }
  if (!is.null(request$by)) check_groups(request$by, n, columns, call = call)
  if (!is.null(settings$grid)) check_grid_kind(settings$grid, pulses$kind, call = call)
  cells_of_pulses(pulses, intensity, settings, request, columns, call = call)
}

# cell_values() from the checked pulses, amounts and groups on: also what
# the chunks of discretize_chunks() place, a run of them at a time.
cells_of_pulses <- function(pulses, intensity, settings, request, columns = NULL,
                            call = rlang::caller_env()) {
  # As the verbs computed them (stats_computed()).
  stats <- request$stats %||% character()
  n <- length(pulses$start)
  amount <- request$amount
  by <- request$by
  events <- if (!is.null(request$events)) check_events(request$events, n, columns, call = call)
  scales <- list()
  if (!is.null(request$age) || !is.null(request$age_breaks) || !is.null(request$time_since) ||
      !is.null(request$time_since_breaks)) {
    scales <- new_time_scales(request$age, request$age_breaks, request$time_since,
                              request$time_since_breaks, pulses, columns, call = call)
  }
  kept <- if (pulses$has_zero_length) {
    zero_length_follow_up(pulses, events, isTRUE(request$drop_zero))
  }
  dropped <- NULL
  if (!is.null(kept)) {
    dropped <- dropped_ledger(events, kept)
    # The default grid reaches the pulses kept, so their table is made anew.
    pulses <- new_pulse_table(pulses$start[kept], pulses$end[kept],
                              if (length(intensity) == 1L) intensity else intensity[kept],
                              columns, call = call)
    by <- if (is.null(by)) NULL else if (is.list(by)) lapply(by, `[`, kept) else by[kept]
    events <- keep_events(events, kept)
    scales <- lapply(scales, function(s) {
      if (length(s$origin) != 1L) s$origin <- s$origin[kept]
      s$cuts <- close_open_band(s$breaks, s$origin, pulses)
      s
    })
  }
  if (!is.null(by)) by <- new_groups(by, call = call)
  blocks <- new_cell_blocks(by, scales)
  grid <- settings$grid %||% build_grid(pulses, settings, n_groups = blocks$n_blocks, call = call)
  if (pulses$has_zero_length && !isTRUE(request$drop_zero)) {
    zero_length_follow_up(pulses, events, FALSE, grid)
  }
  scales <- lapply(scales, with_clock, pulses, grid)
  per <- if (!is.null(request$per)) check_per(request$per, pulses$kind, call = call)
  for (arg in c("above", "below")) {
    if (!is.null(request[[arg]])) request[[arg]] <- check_level_bounds(request[[arg]], arg, call)
  }
  if (!is.null(request$probs)) request$probs <- check_probs(request$probs, call)
  placed <- place_cells(pulses, grid, blocks, scales, stats, request$all_cells,
                        request[intersect(c("above", "below", "probs"), names(request))],
                        amount, per, by_column = isTRUE(request$by_column), call = call)
  # discretize() says only given breaks that miss every pulse
  # (warn_outside_grid()), so it keeps no ledger.
  ledger <- if (!isFALSE(request$ledger)) {
    rbind_ledgers(left_out_ledger(pulses, grid, scales, events, per, amount, blocks$by,
                                  given_breaks = !is.null(settings$breaks)),
                  dropped)
  }

  event_columns <- NULL
  if (!is.null(events)) {
    end_band <- placed$pieces$end_band %||% end_bands(pulses, scales, events)
    event_columns <- count_events(pulses, end_band, events, blocks, grid)
  }
  peaks <- placed$peaks
  cells <- NULL
  index <- NULL
  if (!request$all_cells) {
    reached <- reached_cells_of(placed, grid, blocks$n_blocks)
    cells <- reached$cells
    peaks <- reached$peaks %||% peaks
    index <- if (is.list(cells)) cells$step + cells$block * grid$n_steps else cells
  }
  levels <- list()
  if (any(c("census", "starts", "running") %in% stats) ||
      length(c(request$above, request$below, request$probs)) > 0L) {
    levels <- cell_levels(placed, pulses, grid, blocks, request, stats, index)
  }
  list(stats = stats, pulses = pulses, grid = grid, blocks = blocks, per = per,
       totals = placed$totals,
       events = event_columns, peaks = peaks, cells = cells, index = index, ledger = ledger,
       levels = levels)
}

# The plan of the cells, chosen once from the request and the pulses, as
# the grid's plan is, before anything is placed:
# - "one_scale": no further time scale; the totals of the one-scale table
#   on the grid and groups;
# - "whole_day_cohort": Dates (or whole numbers on whole bands,
#   whole_number_scales(), or date-times on midnights of UTC,
#   whole_utc_days()) and one intensity on one further scale, with
#   totals but no peaks: codes of days or running counts of pieces, without
#   making the pieces (whole_day_totals());
# - "day_codes": the same on several scales (cohort_codes_totals(), else
#   scales_day_totals());
# - "pieces_at_anniversaries": the pulses cut at the anniversaries that
#   start the bands of one scale (split_at_birthdays());
# - "pieces_on_scales": cut at the bands of every scale in turn
#   (split_on_scales()).
# The keyed plans read the times once more as they key them: where a time
# is not a whole day or a table would be large they give way to their
# pieces (piece_plan()).
cell_plan <- function(pulses, grid, scales, stats, uniform) {
  n_scales <- length(scales)
  if (n_scales == 0L) return("one_scale")
  keyed <- any(c("total", "mean") %in% stats) &&
    !any(c("max", "min", "max_at", count_stat_names) %in% stats) &&
    uniform && !pulses$has_zero_length &&
    (pulses$kind == "Date" || pulses$kind == "numeric" && whole_number_scales(scales) ||
       pulses$kind == "POSIXct" && whole_utc_days(pulses, grid, scales))
  if (keyed) return(if (n_scales == 1L) "whole_day_cohort" else "day_codes")
  piece_plan(n_scales)
}

# Date-times key their cells by days where every time is a midnight of a
# zone without clock changes (UTC), as are the grid's boundaries and the
# origins: their days are then Dates, and each day 86,400 seconds.
utc_zones <- c("UTC", "GMT", "Etc/UTC", "Etc/GMT")
whole_utc_days <- function(pulses, grid, scales) {
  on_midnight <- function(x) all(as_plain_times(x) %% 86400 == 0)
  isTRUE(grid$tz %in% utc_zones) && grid$whole && on_midnight(grid_boundaries(grid)) &&
    on_midnight(pulses$start) && on_midnight(pulses$end) &&
    all(vapply(scales, function(scale) {
      isTRUE(scale$at_start) || inherits(scale$origin, "Date") || on_midnight(scale$origin)
    }, logical(1)))
}

# The pulses, grid and scales of date-times on midnights of UTC (see
# whole_utc_days()) as Dates of the same days, for the keyed plans.
on_days <- function(pulses, grid, scales) {
  as_days <- function(x) {
    structure(if (inherits(x, "Date")) as_plain_times(x) else as_plain_times(x) / 86400,
              class = "Date")
  }
  # Checked already as the date-times they are: nothing here names a verb.
  day_pulses <- new_pulse_table(as_days(pulses$start), as_days(pulses$end), 1, call = NULL)
  day_grid <- build_grid(day_pulses, grid_settings(breaks = as_days(grid_boundaries(grid)),
                                                   step_missing = TRUE, call = NULL),
                         call = NULL)
  day_scales <- lapply(scales, function(scale) {
    scale$origin <- if (isTRUE(scale$at_start)) day_pulses$start else as_days(scale$origin)
    with_clock(scale, day_pulses, day_grid)
  })
  list(pulses = day_pulses, grid = day_grid, scales = day_scales)
}

# The totals of a keyed plan, NULL where its tables do not serve.
keyed_totals <- function(plan, pulses, grid, blocks, scales) {
  by <- blocks$by
  group <- if (is.null(by)) 0L else as.integer(by) - 1L
  # Plain copies of the times only where a path reads them.
  delayedAssign("start_time", as_plain_times(pulses$start))
  delayedAssign("end_time", as_plain_times(pulses$end))
  if (plan == "whole_day_cohort") {
    return(whole_day_totals(start_time, end_time, scales[[1L]], by, grid, blocks, pulses))
  }
  cohort_codes_totals(pulses$start, pulses$end, scales, grid, blocks, pulses$earliest,
                      pulses$latest, pulses$kind) %||%
    scales_day_totals(start_time, end_time, scales, group, grid, blocks, pulses$kind)
}

# Whole numbers key their cells as the codes of days do where every band
# begins on a whole number: whole origins (or the starts, whose wholeness
# the keyed paths check as they read them) and whole breaks within the
# tables' limits.
whole_number_scales <- function(scales) {
  all(vapply(scales, function(scale) {
    cuts <- scale$cuts
    origin <- scale$origin
    all(cuts == trunc(cuts)) && max(abs(cuts)) <= max_cohort_days &&
      (isTRUE(scale$at_start) || all(origin == trunc(origin)))
  }, logical(1)))
}

# The plan of the pieces for a number of further scales.
piece_plan <- function(n_scales) {
  if (n_scales == 1L) "pieces_at_anniversaries" else "pieces_on_scales"
}

# One intensity for all pulses, 1 (before a common scale): what the keyed
# plans and the covered cells rely on.
uniform_intensity <- function(pulses, pulse_intensity) {
  !is.null(pulses$scale) ||
    (length(pulses$intensity) == 1L && length(pulses$start) > 0L &&
       isTRUE(pulses$intensity[[1]] == 1)) ||
    isTRUE(all(pulse_intensity == 1))
}

# The pulses on the grid and the blocks by the cells' plan: their totals
# (when asked, in units of `per`, or the amounts spread), the pieces (cut at
# the bands of every scale, or the pulses themselves, where a later stage
# reads them), the band of each pulse's end (for events), whether the totals
# tell which cells are covered, the peaks, and the plan that placed them.
place_cells <- function(pulses, grid, blocks, scales, stats, all_cells,
                        request_levels = list(), amount = NULL, per = NULL,
                        by_column = FALSE, call = NULL) {
  n <- length(pulses$start)
  by <- blocks$by
  # One intensity for all becomes a value per pulse only where a path needs it.
  delayedAssign("pulse_intensity", per_pulse_intensity(pulses))
  delayedAssign("group", if (is.null(by)) 0L else as.integer(by) - 1L)
  delayedAssign("uniform", uniform_intensity(pulses, pulse_intensity))
  want_totals <- any(c("total", "mean") %in% stats)
  want_peaks <- any(c("max", "min", "max_at") %in% stats)
  want_levels <- "census" %in% stats || length(unlist(request_levels)) > 0L
  want_counts <- any(c("starts", "running") %in% stats)
  # The keyed plans give totals alone, without the pieces that levels need.
  plan <- cell_plan(pulses, grid, scales, if (want_levels) c(stats, "census") else stats,
                    uniform)
  # Plain copies of the times only for the paths that need them.
  delayedAssign("start_time", as_plain_times(pulses$start))
  delayedAssign("end_time", as_plain_times(pulses$end))
  totals <- NULL
  keyed <- NULL
  pieces <- NULL
  if (plan %in% c("whole_day_cohort", "day_codes")) {
    if (pulses$kind == "POSIXct") {
      days <- on_days(pulses, grid, scales)
      keyed <- keyed_totals(plan, days$pulses, days$grid, blocks, days$scales)
      # Whole days of 86,400 seconds: the totals stay whole numbers, exactly.
      if (!is.null(keyed)) keyed$totals <- keyed$totals * 86400
      # What the keyed plan found of the bands holds for the date-times.
      for (k in seq_along(scales)) {
        if (isTRUE(days$scales[[k]]$clock$within)) assign("within", TRUE, envir = scales[[k]]$clock)
      }
    } else {
      keyed <- keyed_totals(plan, pulses, grid, blocks, scales)
    }
  }
  if (!is.null(keyed)) {
    totals <- keyed$totals
    pieces <- list(end_band = keyed$end_band, has_zero_length = FALSE)
    # Every pulse lies within the bands: left_out_ledger() need not look.
    if (plan == "whole_day_cohort" && isTRUE(keyed$within)) {
      assign("within", TRUE, envir = scales[[1L]]$clock)
    }
  } else if (plan %in% c("whole_day_cohort", "day_codes")) {
    plan <- piece_plan(length(scales))
  }
  if (plan == "one_scale") {
    # The pulses are their own pieces, made only for the stages that read them.
    if (want_peaks || want_levels || want_counts || !all_cells) {
      pieces <- list(start = start_time, end = end_time,
                     block = if (is.null(by)) integer(n) else group, count = NULL,
                     end_band = integer(n), has_zero_length = pulses$has_zero_length)
    }
    if (want_totals) totals <- one_scale_totals(pulses, grid, by, amount, per, by_column, call)
  } else if (plan == "pieces_at_anniversaries") {
    pieces <- split_at_birthdays(start_time, end_time, scales[[1L]]$clock$ages, scales[[1L]]$cuts,
                                 group * blocks$n_bands, pulses$has_zero_length)
  } else if (plan == "pieces_on_scales") {
    pieces <- split_on_scales(start_time, end_time, scales, group, pulses, grid)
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
    if (!is.null(per)) totals <- totals / per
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
  list(totals = totals, pieces = pieces, covered = covered, peaks = peaks, plan = plan,
       spans = spans, steps = steps, reached = reached)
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

# The totals on one time scale, per group: intensities placed by the grid's
# plan in units of `per`, or amounts spread over the steps; with
# `by_column`, a matrix of a column per group, named by the groups, as
# discretize() gives them.
one_scale_totals <- function(pulses, grid, by, amount = NULL, per = NULL, by_column = FALSE,
                             call = NULL) {
  if (!is.null(amount)) {
    if (is.null(by)) return(accumulate_amounts(pulses, amount, grid))
    totals <- accumulate_amounts(pulses, amount, grid, as.integer(by) - 1L, nlevels(by))
    if (!by_column) return(totals)
    return(matrix(totals, grid$n_steps, nlevels(by), dimnames = list(NULL, levels(by))))
  }
  totals <- pulse_totals(pulses, grid, by, per, call = call)
  # Bound here alone, the totals lose their shape in place, without a copy.
  if (!by_column) attributes(totals) <- NULL
  totals
}

# Dates of whole days (or whole numbers on whole bands) and one intensity
# for all on one further scale: most cohorts lie within the bands and take
# the codes of days; the others, of whole days, the running counts of
# pieces. NULL where neither serves.
whole_day_totals <- function(start, end, scale, by, grid, blocks, pulses) {
  found <- cohort_day_totals(start, end, scale$origin, scale$cuts, by, blocks$n_bands, grid,
                             blocks$n_blocks, pulses$earliest, pulses$latest, pulses$kind)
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

# The cells that pieces of pulses cover (a piece's block folds its group and
# bands), with those given in `zero` (the cells of pieces of length zero),
# in order.
reached_cells <- function(pieces, grid, n_blocks, zero) {
  n_steps <- grid$n_steps
  if (n_steps == 0L) return(integer())
  n_cells <- n_steps * n_blocks
  timed <- which(pieces$start < pieces$end)
  first <- pmax(locate_on_grid(pieces$start[timed], grid, "start"), 1L)
  last <- pmin(locate_on_grid(pieces$end[timed], grid, "end"), n_steps)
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
  step <- locate_on_grid(pieces$start[zero], grid, "point")
  inside <- step >= 1L & step <= grid$n_steps
  step[inside] + pieces$block[zero][inside] * grid$n_steps
}

union_cells <- function(x, y) {
  if (length(y) == 0L) return(x)
  sort(unique(c(x, y)))
}

# The columns of the levels (see cell_levels()) after the statistics, before
# the events.
with_level_columns <- function(columns, levels) {
  if (length(levels) == 0L) return(columns)
  events <- grepl("^events", names(columns))
  c(columns[!events], levels, columns[events])
}

check_all_cells <- function(all_cells, call = rlang::caller_env()) {
  if (!is.logical(all_cells) || length(all_cells) != 1L || is.na(all_cells)) {
    stop_velmora(sprintf("`all_cells` must be TRUE or FALSE, not %s.", describe_value(all_cells)),
                 "bad_argument", argument = "all_cells", call = call)
  }
}

check_drop_zero <- function(drop_zero, call = rlang::caller_env()) {
  if (!is.logical(drop_zero) || length(drop_zero) != 1L || is.na(drop_zero)) {
    stop_velmora(sprintf("`drop_zero` must be TRUE or FALSE, not %s.", describe_value(drop_zero)),
                 "bad_argument", argument = "drop_zero", call = call)
  }
}
