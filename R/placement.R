# Placing pulses on a grid and handing them to the native routines.

accumulate_on_grid <- function(pulses, grid, block = NULL, n_blocks = 1L) {
  n_steps <- grid$n_steps
  if (n_steps == 0L || length(pulses$start) == 0L) return(numeric(n_steps * n_blocks))
  clip <- pulses$earliest < grid$first || pulses$latest > grid$last
  if (grid$whole) {
    # Times counted from the origin, so that the boundaries are the multiples
    # of `step` from 0 to the grid's span, all held by R's integers. For an
    # origin of 0 or more the subtraction is exact (a time in the grid is
    # at least the origin, and both are multiples of the time's last bit);
    # below 0 it may round a time, never a boundary, and may round a short
    # pulse's two times into one, so pulses left empty are dropped then.
    origin <- grid$origin
    placed <- clip_pulses(relative_times(pulses$start, origin),
                          relative_times(pulses$end, origin), pulses$intensity, block,
                          0, grid$last - origin, clip, pulses$has_zero_length || origin < 0)
    if (length(placed$start) == 0L) return(numeric(n_steps * n_blocks))
    return(accumulate_on_whole_grid(placed, n_steps, grid$step, n_blocks))
  }
  placed <- clip_pulses(as.double(pulses$start), as.double(pulses$end), pulses$intensity,
                        NULL, grid$first, grid$last, clip, pulses$has_zero_length)
  if (length(placed$start) == 0L) return(numeric(n_steps))
  if (grid$type == "breaks") {
    accumulate_on_breaks(placed, grid$breaks)
  } else {
    accumulate_in_step_units(placed, n_steps, grid$origin, grid$step)
  }
}

# One column of totals per group. On whole grids a single native call serves
# all groups: each group's steps form a block of the result, and the
# scaled-step routine uses step indices only as indices, so shifting a
# group's indices by its block leaves every time, and every bit, as it is.
# The unit-step routine also reads its step indices as times, so on other
# grids every group gets a call of its own.
accumulate_by_group <- function(pulses, grid, by) {
  groups <- levels(by)
  n_groups <- length(groups)
  n_steps <- grid$n_steps
  if (grid$whole && as.double(n_steps) * n_groups <= .Machine$integer.max) {
    totals <- accumulate_on_grid(pulses, grid, block = as.integer(by) - 1L, n_blocks = n_groups)
  } else {
    rows <- split(seq_along(by), by)
    totals <- unlist(lapply(rows, function(r) accumulate_on_grid(subset_pulses(pulses, r), grid)),
                     use.names = FALSE)
  }
  # Attributes set in place: a fresh vector is not copied.
  dim(totals) <- c(n_steps, n_groups)
  dimnames(totals) <- list(NULL, groups)
  totals
}

# The pulses of some rows. The table-wide facts stay: they only decide
# whether to clip and whether to look for empty pulses, which changes nothing
# for a table that needs neither.
subset_pulses <- function(pulses, rows) {
  pulses$start <- pulses$start[rows]
  pulses$end <- pulses$end[rows]
  pulses$intensity <- pulses$intensity[rows]
  pulses
}

# Times as plain numbers, counted from `origin`. Written as one expression so
# that the subtraction can reuse the copy that unclass() makes of date-times.
# Attributes that remain (a time zone, names) do not matter to the routines.
relative_times <- function(x, origin) {
  if (origin == 0) unclass(x) else unclass(x) - origin
}

# Keeps the parts of the pulses inside [low, high], and drops pulses left
# with no length, which add nothing. Most tables need neither.
clip_pulses <- function(start, end, intensity, block, low, high, clip, has_zero_length) {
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

# Times counted from the origin of a grid whose boundaries are whole numbers
# held by R's integers, so every placement is exact integer arithmetic. A
# start belongs to the step that it begins and an end to the step that it
# finishes, so a pulse on boundaries gets whole steps and no piece of length
# 0 on the other side of a boundary.
accumulate_on_whole_grid <- function(placed, n_steps, step, n_blocks = 1L) {
  start <- placed$start
  end <- placed$end
  # Times lie in [0, n_steps * step], so truncation is floor(). For an end on
  # a whole unit, the last unit that the pulse covers is the one before it;
  # its step is the end's step, since boundaries are whole units. (Nested
  # calls let R reuse their temporary vectors for the results.)
  end_floor <- as.integer(end)
  end_unit <- end_floor - (end_floor == end)
  if (step == 1) {
    start_step <- as.integer(start)
    end_step <- end_unit
    start_boundary <- start_step + 1L
    end_boundary <- end_unit
  } else {
    whole_step <- as.integer(step)
    start_step <- as.integer(start) %/% whole_step
    end_step <- end_unit %/% whole_step
    start_boundary <- (start_step + 1L) * whole_step
    end_boundary <- end_step * whole_step
  }
  if (!is.null(placed$block)) {
    offset <- placed$block * n_steps
    start_step <- start_step + offset
    end_step <- end_step + offset
  }
  discretization2(start, end, placed$intensity, n_steps * n_blocks, length(start),
                  start_step, end_step, start_boundary, end_boundary, step)
}

# Other regular grids: times in step units, where every step is one long,
# and the totals scaled back to time units. Steps are found by comparing
# times with the boundaries computed in time units, so that a pulse that
# starts or ends on a boundary gives no piece to the step on the other side.
accumulate_in_step_units <- function(placed, n_steps, origin, step) {
  start <- placed$start
  end <- placed$end
  start_units <- (start - origin) / step
  end_units <- (end - origin) / step

  start_step <- pmin(floor(start_units), n_steps - 1)
  start_step <- start_step - (grid_boundary(start_step, origin, step) > start)
  start_step <- start_step + (grid_boundary(start_step + 1, origin, step) <= start)
  end_step <- pmax(ceiling(end_units) - 1, 0)
  end_step <- end_step + (grid_boundary(end_step + 1, origin, step) < end)
  end_step <- end_step - (grid_boundary(end_step, origin, step) >= end)

  totals <- discretization(start_units, end_units, placed$intensity, n_steps,
                           length(start), as.integer(start_step),
                           as.integer(end_step), as.integer(start_step + 1))
  totals * step
}

# Steps of any lengths: in step units every step is one long, and a time t
# in step k maps to k + (t - breaks[k]) / width[k]. A piece of step k is then
# its overlap divided by width[k], and a whole step is 1, so multiplying the
# step's total by width[k] gives the total in time units, to within rounding.
# A time on a boundary maps exactly to a whole number (t - breaks[k] is 0, or
# equals width[k] for an end), so boundary-exact pulses get their full share
# and never touch the step beyond.
accumulate_on_breaks <- function(placed, breaks) {
  start <- placed$start
  end <- placed$end
  width <- diff(breaks)
  # findInterval() is fast on sorted times and slow on shuffled ones, so
  # shuffled pulses are looked up in the order of their starts (in which
  # their ends are nearly sorted too).
  if (is.unsorted(start)) {
    by_start <- order(start, method = "radix")
    start_index <- end_index <- integer(length(start))
    start_index[by_start] <- findInterval(start[by_start], breaks)
    end_index[by_start] <- findInterval(end[by_start], breaks, left.open = TRUE)
  } else {
    start_index <- findInterval(start, breaks)
    end_index <- findInterval(end, breaks, left.open = TRUE)
  }
  # Steps count from 0 in the routine and from 1 in `breaks`.
  start_step <- start_index - 1L
  end_step <- end_index - 1L
  start_units <- (start - breaks[start_index]) / width[start_index] + start_step
  end_units <- (end - breaks[end_index]) / width[end_index] + end_step
  totals <- discretization(start_units, end_units, placed$intensity, length(width),
                           length(start), start_step, end_step, start_index)
  totals * width
}
