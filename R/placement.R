# Placing pulses on a grid and handing them to the native routines: the
# accumulation of each placement plan of the grid (see grid.R). Pulses are
# located on the grid, and groups moved into blocks of one result, by the
# locate family (locate.R).
#
# Whole grids (boundaries that are whole numbers of time units, held by R's
# integers) go to the scaled-step routine, which computes each piece from the
# times and the boundary as they are and adds `width * intensity` for each
# whole step. That routine has one step length per call, so a grid with steps
# of a few widths (months, years, days across clock changes) takes one call
# per width and keeps from each the steps of that width: every step then
# receives, in pulse order, exactly the contributions that it would from a
# routine with a length per step.
#
# Other grids are placed in parts: the pieces, computed in time units as
# pulses within one step, and the whole steps, counted in step units and
# multiplied by each step's width. Neither part measures a time in steps, so
# a narrow pulse keeps its precision on a wide step, and no piece of length 0
# is made.
#
# On whole grids, pulses of one intensity whose times are whole units are
# counted instead (count_on_units()): their totals are whole numbers that
# every plan gives exactly, so counting gives the same bits.
#
# Passes over the pulses in R, besides the checks (min of the starts, max of
# the ends, and one comparison of ends with starts):
# - whole regular grids: one to count the times from the grid's frame (none
#   from 0), and, on the step indices, the floors of start and end, the end
#   on a unit, and the two boundaries (the routine needs all four per pulse);
#   a step of more than one unit adds the two integer divisions;
# - whole breaks: the same unit arithmetic, then the four lookups in the
#   tables of the sub-grid; each other width is one more native call, over
#   all pulses or over the gathered few that touch it;
# - counting: the times from the frame, their integer units, one comparison
#   each to see that they are whole, the units moved to their blocks, and two
#   tabulations; the running sums are over the units, not the pulses;
# - other grids: two searches of the breaks (start and end), the first
#   pieces' ends (a pmin), and, for the pulses over more than one step, the
#   last pieces and the whole steps, each gathered once.
# Clipping (only when a pulse reaches beyond the grid) and dropping empty
# pulses (only when one has no length) add a pass each, and groups one to
# move the step indices into their blocks.

# The other widths of whole breaks are given all pulses, each call on the
# whole result, while the result is small beside the pulses (at most this
# many cells per pulse) and the other widths are not rare (more than this
# share of the steps); otherwise only the pulses that touch them go, on a
# result of only their blocks, which costs a gather of those pulses.
max_cells_per_pulse_for_all_calls <- 1 / 2
min_share_of_other_widths <- 0.1

# Whole steps on other grids: when more than this share of the pulses span
# two steps or more, all pulses go in one call (those within two steps add
# only to dropped elements) rather than gathering the spanning ones.
min_share_spanning_for_all <- 1 / 4

# Counting tabulates every unit of time of every block twice, which costs
# less than the passes it saves while the table is at most this many cells
# per pulse, or at most this many cells outright (a table that small costs
# less than one pass over a few hundred thousand pulses).
counted_units_per_pulse <- 2
min_counted_units <- 1e6

accumulate_on_grid <- function(pulses, grid, block = NULL, n_blocks = 1L) {
  n_steps <- grid$n_steps
  if (n_steps == 0L || length(pulses$start) == 0L) return(numeric(n_steps * n_blocks))
  clip <- pulses$earliest < grid$first || pulses$latest > grid$last
  if (grid$plan == "in_parts") {
    placed <- clip_pulses(as.double(pulses$start), as.double(pulses$end),
                          per_pulse_intensity(pulses), block, grid$first, grid$last, clip,
                          pulses$has_zero_length)
    if (length(placed$start) == 0L) return(numeric(n_steps * n_blocks))
    return(accumulate_in_parts(placed, grid_boundaries(grid), grid_widths(grid), n_blocks))
  }
  if (isTRUE(pulses$uniform) && counts_fit(grid, length(pulses$start), n_blocks)) {
    totals <- count_on_units(pulses, grid, block, n_blocks, clip)
    if (!is.null(totals)) return(totals)
  }
  frame <- grid$frame
  placed <- clip_pulses(relative_times(pulses$start, frame), relative_times(pulses$end, frame),
                        per_pulse_intensity(pulses), block, grid$first - frame,
                        grid$last - frame, clip, pulses$has_zero_length)
  if (length(placed$start) == 0L) return(numeric(n_steps * n_blocks))
  if (grid$plan == "whole_regular") {
    return(accumulate_on_whole_steps(placed, n_steps, grid$step, grid$origin - frame, n_blocks))
  }
  accumulate_on_whole_breaks(placed, grid, grid$boundaries - frame, n_blocks)
}

# Times as plain numbers, counted from `frame`. Written as one expression so
# that the subtraction can reuse the copy that unclass() makes of date-times.
# Attributes that remain (a time zone, names) do not matter to the routines.
relative_times <- function(x, frame) {
  if (frame == 0) unclass(x) else unclass(x) - frame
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

# A regular grid of whole steps from `base`, with times counted from the
# grid's frame, so every placement is exact integer arithmetic.
accumulate_on_whole_steps <- function(placed, n_steps, step, base, n_blocks) {
  start <- placed$start
  end <- placed$end
  located <- locate_steps(start, end, base, step)
  if (base == 0) {
    start_step <- located$start
    end_step <- located$end
    if (step == 1) {
      start_boundary <- start_step + 1L
      end_boundary <- end_step
    } else {
      whole_step <- as.integer(step)
      start_boundary <- (start_step + 1L) * whole_step
      end_boundary <- end_step * whole_step
    }
  } else {
    # The step indices and the boundaries lie within the grid.
    start_step <- as.integer(located$start)
    end_step <- as.integer(located$end)
    start_boundary <- as.integer((located$start + 1) * step + base)
    end_boundary <- as.integer(located$end * step + base)
  }
  block <- placed$block
  discretization2(start, end, placed$intensity, n_steps * n_blocks, length(start),
                  in_blocks(start_step, block, n_steps), in_blocks(end_step, block, n_steps),
                  start_boundary, end_boundary, step)
}

# Breaks that are whole numbers held by R's integers, with a few widths: one
# call per width. The commonest width takes all pulses; a step of another
# width only receives from pulses that touch a step of another width, so when
# the result is large those pulses alone, in their own order, go to the other
# calls, on a result of only the blocks that they fall in.
accumulate_on_whole_breaks <- function(placed, grid, breaks, n_blocks) {
  start <- placed$start
  end <- placed$end
  intensity <- placed$intensity
  widths <- grid$widths
  n_steps <- length(widths)
  located <- locate_whole_breaks(start, end, breaks, grid)
  start_step <- located$start_step
  end_step <- located$end_step
  start_boundary <- located$start_boundary
  end_boundary <- located$end_boundary
  main <- grid$main_width
  start_in_block <- in_blocks(start_step, placed$block, n_steps)
  end_in_block <- in_blocks(end_step, placed$block, n_steps)
  on_all_pulses <- function(width) {
    discretization2(start, end, intensity, n_steps * n_blocks, length(start), start_in_block,
                    end_in_block, start_boundary, end_boundary, width)
  }
  totals <- on_all_pulses(main)
  others <- grid$distinct_widths[grid$distinct_widths != main]
  if (length(others) == 0L) return(totals)
  # Calls on all pulses, unless the result is large or the other widths are
  # rare (the days of clock changes), where finding the pulses costs less.
  if (as.double(n_steps) * n_blocks <= length(start) * max_cells_per_pulse_for_all_calls &&
      mean(widths != main) > min_share_of_other_widths) {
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
  # The blocks that the gathered pulses fall in, renumbered from 0 so that
  # the other calls make a result of only those blocks.
  block <- if (is.null(placed$block)) integer(length(rows)) else placed$block[rows]
  blocks <- sort(unique(block))
  gathered_block <- match(block, blocks) - 1L
  for (width in others) {
    steps <- which(widths == width)
    gathered <- discretization2(start[rows], end[rows], intensity[rows],
                                n_steps * length(blocks), length(rows),
                                in_blocks(start_step[rows], gathered_block, n_steps),
                                in_blocks(end_step[rows], gathered_block, n_steps),
                                start_boundary[rows], end_boundary[rows], width)
    from <- rep(steps, length(blocks)) + rep((seq_along(blocks) - 1L) * n_steps,
                                             each = length(steps))
    to <- rep(steps, length(blocks)) + rep(blocks * n_steps, each = length(steps))
    totals[to] <- gathered[from]
  }
  totals
}

# Pulses of one intensity with whole times on a whole grid: the totals of
# intensity 1 are whole numbers of time units, which every plan gives
# exactly (each contribution is whole and their sums stay below 2^53), so
# counting gives them too, in fewer passes: the entries and the exits of each
# unit of time are tabulated, a running sum gives the pulses present in each
# unit, and a running sum of those the time covered up to each boundary.
# NULL when a time is not whole.
#
# Unit `t` of block `j` is element `t - zero + j * per_block` of the table,
# where `zero` lies before the first unit, so that every element is 1 or
# more; each block holds its units and one more for the exits at the last
# boundary, so that every pulse leaves within its block. Times within the
# grid that R's integers hold are counted as they are (`zero` 0, which costs
# no subtraction, while the unused units before the grid are few); others
# from the frame, clipped to the grid.
count_on_units <- function(pulses, grid, block, n_blocks, clip) {
  first <- grid$first
  per_block <- grid$last - first + 1
  direct <- !clip && pulses$kind != "POSIXct" && first >= 1 &&
    first <= per_block * n_blocks && grid$last + (n_blocks - 1) * per_block <= .Machine$integer.max
  if (direct) {
    # Dates and numbers compare with the integers as they are.
    zero <- 0
    from <- 0
    placed <- list(start = pulses$start, end = pulses$end, block = block)
  } else {
    # Counted from one unit before the first boundary when that is 1 or
    # later (exact, as from the frame), else from the frame.
    zero <- first - 1
    from <- if (grid$frame >= 1) zero else grid$frame
    placed <- clip_pulses(relative_times(pulses$start, from), relative_times(pulses$end, from),
                          NULL, block, first - from, grid$last - from, clip, FALSE)
    if (length(placed$start) == 0L) return(numeric(grid$n_steps * n_blocks))
  }
  if (is.null(start_unit <- locate_units(placed$start)) ||
      is.null(end_unit <- locate_units(placed$end))) {
    return(NULL)
  }
  shift <- as.integer(from - zero)
  per_block <- as.integer(per_block)
  n_cells <- as.integer(grid$last - zero) + (n_blocks - 1L) * per_block
  present <- cumsum(tabulate(locate_unit_cells(start_unit, placed$block, per_block, shift),
                             n_cells) -
                      tabulate(locate_unit_cells(end_unit, placed$block, per_block, shift),
                                n_cells))
  covered <- cumsum(as.double(present))
  # The last element before each boundary, block by block.
  n_steps <- grid$n_steps
  position <- as.integer(grid_boundaries(grid) - zero - 1)
  block_start <- rep((seq_len(n_blocks) - 1L) * per_block, each = n_steps)
  lower <- block_start + position[-(n_steps + 1L)]
  upper <- block_start + position[-1L]
  # Only the first block's first boundary may have no element before it.
  before <- numeric(length(lower))
  before[lower > 0L] <- covered[lower[lower > 0L]]
  covered[upper] - before
}

# Counting needs the table of units of every block to be small beside the
# pulses (or small outright), within R's integers, and the time covered by
# all pulses below 2^53, where its running sum is exact.
counts_fit <- function(grid, n_pulses, n_blocks) {
  n_cells <- (grid$last - grid$first + 1) * n_blocks
  n_cells <= .Machine$integer.max && grid$first > -.Machine$integer.max &&
    n_cells <= max(min_counted_units, counted_units_per_pulse * n_pulses) &&
    n_pulses * (grid$last - grid$first) < 2^53
}

# Other grids: the pieces and the whole steps apart (see the top of the file).
accumulate_in_parts <- function(placed, breaks, widths, n_blocks) {
  start <- placed$start
  end <- placed$end
  intensity <- placed$intensity
  n_steps <- length(widths)
  index <- locate_pulses(start, end, breaks)
  start_index <- index$start
  end_index <- index$end
  block <- placed$block

  # First pieces, from each start to its end or to the next boundary, in
  # the start's step, as pulses within one step.
  first_step <- in_blocks(start_index - 1L, block, n_steps)
  totals <- discretization(start, pmin(end, breaks[start_index + 1L]), intensity,
                           n_steps * n_blocks, length(start), first_step, first_step,
                           first_step)
  # Last pieces of the pulses over more than one step, from the boundary
  # before the end, in the end's step.
  multi <- which(end_index != start_index)
  if (length(multi) == 0L) return(totals)
  last_index <- end_index[multi]
  last_step <- in_blocks(last_index - 1L, block[multi], n_steps)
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
  if (length(spans) > length(start) * min_share_spanning_for_all) {
    first_whole <- in_blocks(2L * start_index, block, 2L * n_steps)
    last_element <- in_blocks(2L * pmax(end_index - 1L, start_index) - 1L, block, 2L * n_steps)
    counted <- discretization(start, end, intensity, 2L * n_steps * n_blocks, length(start),
                              first_whole - 1L, last_element, first_whole)
  } else {
    first_whole <- in_blocks(2L * start_index[spans], block[spans], 2L * n_steps)
    last_element <- in_blocks(2L * end_index[spans] - 3L, block[spans], 2L * n_steps)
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

# The totals of checked pulses and groups on their grid, per group, in
# units of `per`.
pulse_totals <- function(pulses, grid, by, per = NULL, call = NULL) {
  # Forced first: a promise of the caller's frame would keep the totals
  # referenced, and the arithmetic below would copy them.
  force(call)
  place <- function() {
    if (is.null(by)) return(accumulate_on_grid(pulses, grid))
    workers <- use_group_futures(length(pulses$start), nlevels(by))
    if (workers > 1L) accumulate_by_group_in_futures(pulses, grid, by, workers)
    else accumulate_by_group(pulses, grid, by, call = call)
  }
  # The scale and `per` are applied in the expression that places the
  # pulses: arithmetic on a fresh result then reuses its storage, where
  # arithmetic on a variable would make a copy of it. Adding 0 keeps steps
  # that no pulse touches at +0 under a negative scale.
  scale <- pulses$scale
  if (is.null(scale)) {
    if (is.null(per)) place() else place() / per
  } else if (scale < 0) {
    if (is.null(per)) place() * scale + 0 else (place() * scale + 0) / per
  } else {
    if (is.null(per)) place() * scale else place() * scale / per
  }
}

# One column of totals per group. Every placement takes the groups as blocks
# of one result: a pulse's step indices are moved into its group's block and
# serve only as indices there, so one native call serves all groups and every
# column is, bit for bit, what the group's pulses give alone. A result too
# long for R's integers to index takes a call per group instead.
accumulate_by_group <- function(pulses, grid, by, call = NULL) {
  groups <- levels(by)
  n_groups <- length(groups)
  n_steps <- grid$n_steps
  # The result stays referenced only from `totals`, and this function's
  # frame is released on return (no closure or promise of it outlives the
  # call: the handler comes from result_size_handler()), so the caller's
  # arithmetic on the returned totals reuses their storage.
  if (2 * as.double(n_steps + 1) * n_groups <= .Machine$integer.max) {
    totals <- withCallingHandlers(
      accumulate_on_grid(pulses, grid, block = as.integer(by) - 1L, n_blocks = n_groups),
      error = result_size_handler(n_steps, n_groups, call = call))
  } else {
    # Allocated once, before any group is placed, and filled in place.
    totals <- withCallingHandlers(numeric(as.double(n_steps) * n_groups),
                                  error = result_size_handler(n_steps, n_groups, call = call))
    rows <- split(seq_along(by), by)
    for (group in seq_len(n_groups)) {
      if (length(rows[[group]]) == 0L) next
      column <- (group - 1) * n_steps + seq_len(n_steps)
      totals[column] <- accumulate_on_grid(subset_pulses(pulses, rows[[group]]), grid)
    }
  }
  # Attributes set in place: a fresh vector is not copied.
  dim(totals) <- c(n_steps, n_groups)
  dimnames(totals) <- list(NULL, groups)
  totals
}

# A calling handler for the expression that allocates a result of `n_steps`
# times `n_groups` totals: turns a failure to allocate it into an error that
# says how large the result is and why, and lets any other error through.
# Its arguments are forced here, so that the handler holds no promise of the
# caller's frame (`call` included).
result_size_handler <- function(n_steps, n_groups, call = NULL) {
  force(n_steps)
  force(n_groups)
  force(call)
  function(e) {
    if (!grepl("cannot allocate", conditionMessage(e), fixed = TRUE)) return()
    cells <- as.double(n_steps) * n_groups
    message <- sprintf(paste0("The result needs %s totals (%s steps times %s groups), %s of memory, ",
                              "more than can be allocated here (%s). Use fewer steps or groups, or ",
                              "discretize the groups in parts."),
                       format_count(cells), format_count(n_steps), format_count(n_groups),
                       format_bytes(8 * cells), conditionMessage(e))
    stop_velmora(message, "result_too_large", n_steps = n_steps, n_groups = n_groups, parent = e,
                 call = call)
  }
}
