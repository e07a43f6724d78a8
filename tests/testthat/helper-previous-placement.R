# The placement as it was before the grid carried its plan and the pulses
# were located in one place: the same R passes and native calls, kept so
# that random tables of every grid kind show the totals unchanged, bit for
# bit. It reads the grid's type, step, origin, breaks and `whole` only, and
# chose its own way per call as it did then.

# Totals of the pulses (and groups) as discretize() gave them, on the grid
# that make_grid() builds for them.
previous_grid_totals <- function(start, end, intensity, grid, by = NULL) {
  pulses <- new_pulse_table(start, end, intensity)
  # The pulse table then held one intensity per pulse.
  pulses$intensity <- per_pulse_intensity(pulses)
  if (is.null(by)) {
    totals <- previous_accumulate_on_grid(pulses, grid)
  } else {
    by <- new_groups(by)
    totals <- previous_accumulate_on_grid(pulses, grid, block = as.integer(by) - 1L,
                                          n_blocks = nlevels(by))
  }
  if (!is.null(pulses$scale)) {
    totals[] <- if (pulses$scale < 0) totals * pulses$scale + 0 else totals * pulses$scale
  }
  totals
}

previous_max_width_calls <- 8L

# The other widths of whole breaks are given all pulses, each call on the
# whole result, while the result is small beside the pulses (at most this
# many cells per pulse) and the other widths are not rare (more than this
# share of the steps); otherwise only the pulses that touch them go, on a
# result of only their blocks, which costs a gather of those pulses.
previous_max_cells_per_pulse_for_all_calls <- 1 / 2
previous_min_share_of_other_widths <- 0.1

# Whole steps on other grids: when more than this share of the pulses span
# two steps or more, all pulses go in one call (those within two steps add
# only to dropped elements) rather than gathering the spanning ones.
previous_min_share_spanning_for_all <- 1 / 4

# Whole breaks find their steps in tables of a regular sub-grid while the
# tables are at most this many units, or twice the pulses: beyond that,
# building the tables costs more than a search.
previous_max_table_units <- 1e6
previous_table_units_per_pulse <- 2

# findInterval() is fast on sorted times and on few breaks; beyond this many
# breaks, shuffled times are looked up in the order of their starts.
previous_max_breaks_unsorted_search <- 64L

previous_accumulate_on_grid <- function(pulses, grid, block = NULL, n_blocks = 1L) {
  n_steps <- grid$n_steps
  if (n_steps == 0L || length(pulses$start) == 0L) return(numeric(n_steps * n_blocks))
  clip <- pulses$earliest < grid$first || pulses$latest > grid$last
  boundaries <- if (grid$type == "breaks") grid$breaks
  widths <- NULL
  whole <- grid$whole
  if (whole && grid$type == "breaks") {
    widths <- diff(boundaries)
    whole <- length(unique(widths)) <= previous_max_width_calls
  }
  if (whole) {
    frame <- whole_frame(grid$first, grid$last)
    placed <- previous_clip_pulses(previous_relative_times(pulses$start, frame),
                          previous_relative_times(pulses$end, frame), pulses$intensity, block,
                          grid$first - frame, grid$last - frame, clip, pulses$has_zero_length)
    if (length(placed$start) == 0L) return(numeric(n_steps * n_blocks))
    if (grid$type == "regular") {
      return(previous_accumulate_on_whole_steps(placed, n_steps, grid$step, grid$origin - frame,
                                       n_blocks))
    }
    return(previous_accumulate_on_whole_breaks(placed, boundaries - frame, widths, n_blocks))
  }
  placed <- previous_clip_pulses(as.double(pulses$start), as.double(pulses$end), pulses$intensity,
                        block, grid$first, grid$last, clip, pulses$has_zero_length)
  if (length(placed$start) == 0L) return(numeric(n_steps * n_blocks))
  boundaries <- boundaries %||% grid_boundaries(grid)
  previous_accumulate_in_parts(placed, boundaries, widths %||% diff(boundaries), n_blocks)
}

# Times as plain numbers, counted from `frame`. Written as one expression so
# that the subtraction can reuse the copy that unclass() makes of date-times.
# Attributes that remain (a time zone, names) do not matter to the routines.
previous_relative_times <- function(x, frame) {
  if (frame == 0) unclass(x) else unclass(x) - frame
}

# Keeps the parts of the pulses inside [low, high], and drops pulses left
# with no length, which add nothing. Most tables need neither.
previous_clip_pulses <- function(start, end, intensity, block, low, high, clip, has_zero_length) {
  if (clip) {
    start[start < low] <- low
    end[end > high] <- high
  }
  if (clip || has_zero_length) {
    keep <- start < end
    start <- start[keep]
    end <- end[keep]
    intensity <- intensity[keep]
    if (!is.null(block)) block <- block[keep]
  }
  list(start = start, end = end, intensity = intensity, block = block)
}

# A regular grid of whole steps from `base`, with times counted from the
# grid's frame, so every placement is exact integer arithmetic. A start
# belongs to the step that it begins and an end to the step that it
# finishes, so a pulse on boundaries gets whole steps and no piece of length
# 0 on the other side of a boundary.
previous_accumulate_on_whole_steps <- function(placed, n_steps, step, base, n_blocks) {
  start <- placed$start
  end <- placed$end
  if (base == 0) {
    # Times lie in [0, n_steps * step], so truncation is floor(). For an end
    # on a whole unit, the last unit that the pulse covers is the one before
    # it; its step is the end's step, since boundaries are whole units.
    # (Nested calls let R reuse their temporary vectors for the results.)
    end_floor <- as.integer(end)
    end_unit <- end_floor - (end_floor == end)
    start_unit <- as.integer(start)
    if (step == 1) {
      start_step <- start_unit
      end_step <- end_unit
      start_boundary <- start_step + 1L
      end_boundary <- end_unit
    } else {
      whole_step <- as.integer(step)
      start_step <- start_unit %/% whole_step
      end_step <- end_unit %/% whole_step
      start_boundary <- (start_step + 1L) * whole_step
      end_boundary <- end_step * whole_step
    }
  } else {
    # Times counted from 0 may be negative, and a grid across 0 may span
    # more units than R's integers hold: units from the origin are counted
    # in doubles, exact as whole numbers below 2^53, and only the step
    # indices and the boundaries (which lie within the grid) become integers.
    end_floor <- floor(end)
    end_unit <- end_floor - (end_floor == end) - base
    start_unit <- floor(start) - base
    if (step != 1) {
      start_unit <- start_unit %/% step
      end_unit <- end_unit %/% step
    }
    start_step <- as.integer(start_unit)
    end_step <- as.integer(end_unit)
    start_boundary <- as.integer((start_unit + 1) * step + base)
    end_boundary <- as.integer(end_unit * step + base)
  }
  if (!is.null(placed$block)) {
    offset <- placed$block * n_steps
    start_step <- start_step + offset
    end_step <- end_step + offset
  }
  discretization2(start, end, placed$intensity, n_steps * n_blocks, length(start),
                  start_step, end_step, start_boundary, end_boundary, step)
}

# Breaks that are whole numbers held by R's integers, with a few widths: one
# call per width. The commonest width takes all pulses; a step of another
# width only receives from pulses that touch a step of another width, so when
# the result is large those pulses alone, in their own order, go to the other
# calls, on a result of only the blocks that they fall in.
previous_accumulate_on_whole_breaks <- function(placed, breaks, widths, n_blocks) {
  start <- placed$start
  end <- placed$end
  intensity <- placed$intensity
  n_steps <- length(widths)
  placed_steps <- previous_find_whole_steps(start, end, breaks, widths)
  start_step <- placed_steps$start_step
  end_step <- placed_steps$end_step
  start_boundary <- placed_steps$start_boundary
  end_boundary <- placed_steps$end_boundary
  distinct <- unique(widths)
  main <- distinct[[which.max(tabulate(match(widths, distinct)))]]
  start_block <- start_step
  end_block <- end_step
  if (!is.null(placed$block)) {
    offset <- placed$block * n_steps
    start_block <- start_step + offset
    end_block <- end_step + offset
  }
  on_all_pulses <- function(width) {
    discretization2(start, end, intensity, n_steps * n_blocks, length(start), start_block,
                    end_block, start_boundary, end_boundary, width)
  }
  on_rows <- function(rows, offset, n_results, width) {
    discretization2(start[rows], end[rows], intensity[rows], n_steps * n_results,
                    length(rows), start_step[rows] + offset, end_step[rows] + offset,
                    start_boundary[rows], end_boundary[rows], width)
  }
  totals <- on_all_pulses(main)
  others <- distinct[distinct != main]
  # Calls on all pulses, unless the result is large or the other widths are
  # rare (the days of clock changes), where finding the pulses costs less.
  if (as.double(n_steps) * n_blocks <= length(start) * previous_max_cells_per_pulse_for_all_calls &&
      mean(widths != main) > previous_min_share_of_other_widths) {
    by_width <- rep.int(widths, n_blocks)
    for (width in others) {
      steps <- by_width == width
      totals[steps] <- on_all_pulses(width)[steps]
    }
    return(totals)
  }
  other_steps <- cumsum(widths != main)
  rows <- which(other_steps[end_step + 1L] > c(0L, other_steps)[start_step + 1L])
  if (length(rows) == 0L) return(totals)
  block <- if (is.null(placed$block)) integer(length(rows)) else placed$block[rows]
  blocks <- sort(unique(block))
  compact <- (match(block, blocks) - 1L) * n_steps
  for (width in others) {
    steps <- which(widths == width)
    these <- on_rows(rows, compact, length(blocks), width)
    from <- rep(steps, length(blocks)) + rep((seq_along(blocks) - 1L) * n_steps,
                                             each = length(steps))
    to <- rep(steps, length(blocks)) + rep(blocks * n_steps, each = length(steps))
    totals[to] <- these[from]
  }
  totals
}

# Other grids: the pieces and the whole steps apart (see the top of the file).
previous_accumulate_in_parts <- function(placed, breaks, widths, n_blocks) {
  start <- placed$start
  end <- placed$end
  intensity <- placed$intensity
  n_steps <- length(widths)
  index <- previous_find_steps(start, end, breaks)
  start_index <- index$start
  end_index <- index$end
  block <- placed$block
  # Step indices moved into the blocks of the pulses `rows` (NULL for all).
  in_block <- function(step, rows, n_per_block) {
    if (is.null(block)) return(step)
    step + (if (is.null(rows)) block else block[rows]) * n_per_block
  }

  # First pieces, from each start to its end or to the next boundary, in
  # the start's step, as pulses within one step.
  first_step <- in_block(start_index - 1L, NULL, n_steps)
  totals <- discretization(start, pmin(end, breaks[start_index + 1L]), intensity,
                           n_steps * n_blocks, length(start), first_step, first_step,
                           first_step)
  # Last pieces of the pulses over more than one step, from the boundary
  # before the end, in the end's step.
  multi <- which(end_index != start_index)
  if (length(multi) == 0L) return(totals)
  last_index <- end_index[multi]
  last_step <- in_block(last_index - 1L, multi, n_steps)
  totals <- totals + discretization(breaks[last_index], end[multi], intensity[multi],
                                    n_steps * n_blocks, length(multi), last_step, last_step,
                                    last_step)

  # Whole steps: step k of the grid is element 2k of a series of twice the
  # steps (from 0), so that a run of whole steps can end on the odd element
  # before the end's step and begin after an odd one: the unit-step routine
  # then sends both of its pieces to odd elements, which are dropped, and
  # adds the intensity itself to every whole step.
  # Most pulses over many steps go in all together (those within two steps
  # then add only to odd elements); a few go in alone. The routine's times
  # only make the pieces, so any times serve.
  spans <- which(end_index - start_index >= 2L)
  if (length(spans) == 0L) return(totals)
  if (length(spans) > length(start) * previous_min_share_spanning_for_all) {
    first_whole <- in_block(2L * start_index, NULL, 2L * n_steps)
    last_element <- in_block(2L * pmax(end_index - 1L, start_index) - 1L, NULL, 2L * n_steps)
    counted <- discretization(start, end, intensity, 2L * n_steps * n_blocks, length(start),
                              first_whole - 1L, last_element, first_whole)
  } else {
    first_whole <- in_block(2L * start_index[spans], spans, 2L * n_steps)
    last_element <- in_block(2L * end_index[spans] - 3L, spans, 2L * n_steps)
    counted <- discretization(start[spans], end[spans], intensity[spans],
                              2L * n_steps * n_blocks, length(spans), first_whole - 1L,
                              last_element, first_whole)
  }
  whole_steps <- counted[c(TRUE, FALSE)]
  by_width <- if (n_blocks == 1L) widths else rep.int(widths, n_blocks)
  scaled <- by_width * whole_steps
  # A step too wide for a double gets nothing from pulses that cover it only
  # in part (Inf times 0 would be NaN).
  if (!all(is.finite(widths))) scaled[whole_steps == 0] <- 0
  totals + scaled
}

# The steps (from 0) that hold each start and each end on whole breaks, and
# the boundaries after the start's step and before the end's. The breaks lie
# on a regular sub-grid of whole units (days, or hours of a zone's clock), so
# tables of the step and boundaries of each unit of the sub-grid find them
# with integer arithmetic, as on a regular grid, when the tables are not much
# larger than the pulses.
previous_find_whole_steps <- function(start, end, breaks, widths) {
  boundaries <- as.integer(breaks)
  unit <- previous_greatest_common_divisor(unique(widths))
  units <- (breaks[[length(breaks)]] - breaks[[1]]) / unit
  if (units > max(previous_max_table_units, previous_table_units_per_pulse * length(start))) {
    index <- previous_find_steps(start, end, breaks)
    return(list(start_step = index$start - 1L, end_step = index$end - 1L,
                start_boundary = boundaries[-1L][index$start],
                end_boundary = boundaries[index$end]))
  }
  per_step <- widths / unit
  # A start belongs to the unit that it begins, an end to the unit that it
  # finishes; the units count from 1, for indexing the tables.
  first <- boundaries[[1]]
  if (first == 0L && unit == 1) {
    start_unit <- as.integer(start) + 1L
    end_floor <- as.integer(end)
    end_unit <- end_floor + (end_floor != end)
  } else if (first == 0L) {
    unit <- as.integer(unit)
    end_floor <- as.integer(end)
    start_unit <- as.integer(start) %/% unit + 1L
    end_unit <- (end_floor - (end_floor == end)) %/% unit + 1L
  } else {
    # Times counted from 0 may be negative, and breaks across 0 may span more
    # units than R's integers hold: the units are counted in doubles, exact
    # as whole numbers below 2^53.
    end_floor <- floor(end)
    start_unit <- (floor(start) - first) %/% unit + 1
    end_unit <- (end_floor - (end_floor == end) - first) %/% unit + 1
  }
  list(start_step = rep.int(seq_along(widths) - 1L, per_step)[start_unit],
       end_step = rep.int(seq_along(widths) - 1L, per_step)[end_unit],
       start_boundary = rep.int(boundaries[-1L], per_step)[start_unit],
       end_boundary = rep.int(boundaries[-length(boundaries)], per_step)[end_unit])
}

previous_greatest_common_divisor <- function(x) {
  divisor <- x[[1]]
  for (y in x[-1]) {
    while (y != 0) {
      remainder <- divisor %% y
      divisor <- y
      y <- remainder
    }
  }
  divisor
}

# The step (from 1) that holds each start and the step that holds each end:
# a start on a boundary belongs to the step that it begins, an end on a
# boundary to the step that it finishes. Times lie within the breaks.
previous_find_steps <- function(start, end, breaks) {
  # findInterval() is fast on sorted times and on few breaks; shuffled times
  # on many breaks are looked up in the order of their starts (in which their
  # ends are nearly sorted too).
  if (length(breaks) > previous_max_breaks_unsorted_search && is.unsorted(start)) {
    by_start <- order(start, method = "radix")
    start_index <- end_index <- integer(length(start))
    start_index[by_start] <- findInterval(start[by_start], breaks)
    end_index[by_start] <- findInterval(end[by_start], breaks, left.open = TRUE)
  } else {
    start_index <- findInterval(start, breaks)
    end_index <- findInterval(end, breaks, left.open = TRUE)
  }
  list(start = start_index, end = end_index)
}
