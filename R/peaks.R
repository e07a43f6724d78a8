# The largest and smallest level of the summed intensity within each step:
# a sweep over the sorted starts and ends of the pulses of each group.
#
# Pulses are half-open, [start, end): at an instant where one pulse ends
# and another starts the level changes once, so all the changes at one
# instant are applied together and a level that lasts no time is never
# seen. Between two instants of change the level holds; a step sees the
# level in force at its first boundary and every level that begins inside
# it.
#
# The level is a running sum of the changes, split in two so that it is
# exact where the intensities are whole numbers and returns to exactly zero
# whenever nothing runs: each intensity is its multiple of a power of two `q`
# (chosen so that every running sum of the multiples is a whole number of
# `q` below 2^53, hence exact) plus a remainder of at most q / 2, itself
# exact. Only the remainders are summed with rounding, and their running sum
# restarts from zero wherever nothing runs. With `q` about 2^-52 times the
# sum of the absolute intensities S, a level is therefore the exact level
# rounded once, plus at most n * A * S * 2^-104 from the remainders, where n
# is the number of changes and A the most pulses that run at once: far below
# the rounding of the level itself for any table that fits in memory.

# Per cell (block by block): the largest and smallest level, and with `at`
# the instant at which the largest is first reached in the step (`max_at`,
# plain times; the step's start where it holds from there). With `sparse`,
# only the cells that some pulse covers for some time, as their steps and
# blocks, in order; otherwise every cell, 0 where no pulse runs.
step_peaks <- function(start, end, intensity, block, n_blocks, grid, sparse, lowest = TRUE,
                       at = FALSE) {
  n_steps <- grid$n_steps
  n_cells <- n_steps * n_blocks
  none <- list(step = integer(), block = integer(), max = numeric(), min = numeric())
  if (at) none$max_at <- numeric()
  if (n_cells == 0L) return(none)
  # Pulses of some time that reach the grid; within the grid's bounds, a
  # pulse reaches it once it lasts some time.
  within <- length(start) > 0L && min(start) >= grid$first && max(end) <= grid$last
  timed <- if (isTRUE(within)) start < end else start < end & end > grid$first & start < grid$last
  if (!isTRUE(all(timed))) {
    timed <- which(timed)
    start <- start[timed]
    end <- end[timed]
    intensity <- intensity[timed]
    block <- block[timed]
  }
  if (length(start) == 0L) {
    peaks <- none
  } else {
    levels <- sweep_levels(start, end, intensity, block, grid, n_blocks)
    peaks <- level_extremes(levels, n_steps, lowest, at)
    if (anyNA(levels$level)) peaks <- with_missing_levels(peaks, levels, n_steps)
  }
  if (at) {
    # Where the largest level holds from the step's start: that start.
    from_start <- is.na(peaks$max_at) & !is.na(peaks$max)
    peaks$max_at[from_start] <- grid_boundaries(grid)[peaks$step[from_start]]
  }
  if (sparse) return(peaks)
  cells <- peaks$step + peaks$block * n_steps
  highest <- numeric(n_cells)
  highest[cells] <- peaks$max
  dense <- list(max = highest)
  if (lowest) {
    dense$min <- numeric(n_cells)
    dense$min[cells] <- peaks$min
  }
  if (at) {
    dense$max_at <- rep.int(grid_boundaries(grid)[seq_len(n_steps)], n_blocks)
    dense$max_at[cells] <- peaks$max_at
  }
  dense
}

# R's max() and min() give NA where an NA meets a NaN, and NaN where a NaN
# meets numbers; levels do the same (see with_non_finite()), and so do the
# extremes of the cells: NA where some level in the cell is NA, otherwise
# NaN where some level is NaN. The extremes of such cells are found again
# on codes of the kind of each level (0 a number, 1 NaN, 2 NA), since pmax()
# and order() keep whichever of NA and NaN comes first or last.
with_missing_levels <- function(peaks, levels, n_steps) {
  missing <- is.na(levels$level)
  kind <- numeric(length(missing))
  kind[missing] <- 1
  kind[missing & !is.nan(levels$level)] <- 2
  levels$level <- kind
  kind <- level_extremes(levels, n_steps, FALSE, FALSE)$max
  for (name in intersect(c("max", "min"), names(peaks))) {
    peaks[[name]][kind == 1] <- NaN
    peaks[[name]][kind == 2] <- NA
  }
  if (!is.null(peaks$max_at)) peaks$max_at[kind > 0] <- NA
  peaks
}

# The instants of change of each group, in order, with the step that holds
# each (`from`, 0 before the grid and `n_steps + 1` after it), whether it
# lies after the start of that step (`inside`), the level and the number of
# pulses running from each instant to the next. On a regular grid of whole
# boundaries, whole times are sorted and placed as integers from the grid's
# origin: the quotient's floor is the step, a zero remainder a boundary.
sweep_levels <- function(start, end, intensity, block, grid, n_blocks) {
  n <- length(start)
  as_offsets <- grid$type == "regular" && grid$whole && grid$step <= .Machine$integer.max
  if (as_offsets) {
    origin <- grid$origin
    # Starts come before ends, so these bound all the instants.
    as_offsets <- min(start) - origin >= -.Machine$integer.max &&
      max(end) - origin <= .Machine$integer.max
  }
  if (as_offsets) {
    time <- c(start, end) - origin
    offset <- as.integer(time)
    as_offsets <- all(offset == time)
  }
  if (as_offsets) {
    time <- offset
  } else {
    time <- c(start, end)
  }
  by_time <- if (n_blocks == 1L) order(time, method = "radix")
             else order(c(block, block), time, method = "radix")
  time <- time[by_time]
  # Groups come whole, one after another: each ends where its count does.
  group_ends <- 2L * cumsum(tabulate(block + 1L, n_blocks))
  # Starts come first in `time`: of the first i changes, the starts less the
  # ends are twice the starts less i.
  m <- 2L * n
  count <- 2L * cumsum(by_time <= n) - seq_len(m)
  # The last change at each instant of each group gives the level from it.
  # (The next change of the last is out of range: NA, set to TRUE.)
  last <- time != time[seq.int(2L, length.out = m)]
  last[[m]] <- TRUE
  if (n_blocks != 1L) last[group_ends] <- TRUE

  given <- intensity
  finite <- is.finite(intensity)
  all_finite <- all(finite)
  if (!all_finite) intensity[!finite] <- 0
  total <- sum(abs(intensity))
  quantum <- if (total > 0) 2^(ceiling(log2(total)) - 52) else 1
  # One intensity that is its own whole part (a count of machines, say):
  # each running sum is exactly the number of pulses running times it.
  one <- round(intensity[[1L]] / quantum) * quantum
  counted <- one == intensity[[1L]] && all(intensity == one)
  # Most instants of change are distinct.
  all_last <- all(last)
  if (!all_last) {
    # Each group ends at its last change, which is kept.
    ends_kept <- cumsum(last)
    some <- group_ends > 0L
    group_ends[some] <- ends_kept[group_ends[some]]
    rm(ends_kept)
    # (Positions, found once, subset with less memory than a logical index.)
    kept <- which(last)
    count <- count[kept]
    time <- time[kept]
  }
  idle <- count == 0L
  if (counted) {
    level <- count * one
  } else {
    # The changes in order, signed, split into whole parts and remainders
    # (rounding is symmetric, so an end's parts are those of its start,
    # negated).
    change <- c(intensity, -intensity)[by_time]
    whole <- round(change / quantum) * quantum
    level <- cumsum(whole)
    if (!all_last) level <- level[kept]
    remainder <- change - whole
    rm(change, whole)
    # (Most first changes already tell.)
    if (remainder[[1L]] != 0 || any(remainder != 0)) {
      running_remainder <- cumsum(remainder)
      rm(remainder)
      if (!all_last) running_remainder <- running_remainder[kept]
      # From the last instant at which nothing ran: its running remainder,
      # repeated up to the next such instant (0 before the first).
      at_idle <- which(idle)
      level <- level + (running_remainder -
                          rep.int(c(0, running_remainder[at_idle]),
                                  diff(c(1L, at_idle, length(idle) + 1L))))
    }
  }
  rm(count)
  level[idle] <- 0
  if (!all_finite) level <- with_non_finite(level, given, by_time, last)
  rm(by_time, last)
  steps <- locate_both(time, grid, as_offsets)
  from <- steps$from
  inside <- steps$inside
  list(group_ends = group_ends, from = from, inside = inside, level = level, running = !idle,
       time = time, time_origin = if (as_offsets) origin else 0)
}

# Levels where a pulse of NA, NaN or infinite intensity runs, as sum()
# gives them: NA where an NA runs, otherwise NaN where a NaN runs, otherwise
# the sum of the infinities (NaN for both signs).
with_non_finite <- function(level, intensity, by_time, last) {
  n <- length(intensity)
  kind <- rep.int(0L, n)
  kind[is.na(intensity)] <- 1L
  kind[is.nan(intensity)] <- 4L
  kind[intensity == Inf] <- 2L
  kind[intensity == -Inf] <- 3L
  kind <- c(kind, kind)[by_time]
  sign <- rep(c(1L, -1L), each = n)[by_time]
  running_of <- function(k) cumsum(ifelse(kind == k, sign, 0L))[last]
  positive <- running_of(2L) > 0L
  negative <- running_of(3L) > 0L
  level[positive] <- Inf
  level[negative] <- -Inf
  level[positive & negative] <- NaN
  level[running_of(4L) > 0L] <- NaN
  level[running_of(1L) > 0L] <- NA
  level
}

# The extremes of the levels in each cell that running pulses reach, as the
# steps and blocks of those cells (in order) with their largest and smallest
# level. The level from an instant of change holds until the next instant
# of its group, so the steps strictly between the steps of two instants see
# that level alone, and a step that holds instants sees the level of each
# and, unless the first lies on its start, the level before the first. Each
# instant therefore gives, in order, its own step (if it is the first in
# it and running pulses reach it) and the steps up to the next instant's.
# With `with_at`, also `max_at`: the first instant at which a cell that
# holds instants reaches its largest level; NA where that level holds from
# the step's start, as in every cell that holds none.
level_extremes <- function(levels, n_steps, with_lowest = TRUE, with_at = FALSE) {
  from <- levels$from
  level <- levels$level
  running <- levels$running
  inside <- levels$inside
  group_ends <- levels$group_ends
  p <- length(from)
  before_last <- seq_len(p - 1L)
  # The instants of one cell come together: a cell begins where the step
  # changes (no step is -1) or a group begins.
  opens_cell <- from != c(-1L, from[before_last])
  opens_cell[group_ends[group_ends < p] + 1L] <- TRUE
  firsts <- which(opens_cell)
  # Where few instants join the cell of the one before, these place the
  # cells; otherwise the cells' first instants do.
  few <- (p - length(firsts)) * 8 < length(firsts)
  joining <- if (few) which(!opens_cell)
  # The cell (a position among `firsts`) of first instants `i`.
  cell_of <- function(i) if (few) i - findInterval(i, joining) else findInterval(i, firsts)
  # A cell that holds instants is reached if it lies in the grid, unless it
  # holds one instant, on its start, after which nothing runs (two instants
  # in a row never both end all their group's pulses). Both are rare: they
  # are found among the few instants that can be such.
  unreached <- integer()
  if (min(from) < 1L || max(from) > n_steps) {
    unreached <- which(from[firsts] < 1L | from[firsts] > n_steps)
  }
  on_start <- which(!inside)
  quiet <- on_start[!running[on_start]]
  if (length(quiet) > 0L) {
    alone <- opens_cell[quiet] & (quiet == p | opens_cell[pmin(quiet + 1L, p)])
    unreached <- c(unreached, cell_of(quiet[alone]))
  }
  rm(opens_cell, on_start)
  # The cells of several instants, as positions among the cells reached,
  # and their sizes.
  if (few) {
    joined <- joining - seq_along(joining)
  } else {
    size <- diff(c(firsts, p + 1L))
  }
  if (length(unreached) > 0L) {
    unreached <- sort(unique(unreached))
    if (few) {
      # Cells counted among the unreached before each joined instant's, and
      # whether its own is one of them.
      before <- findInterval(joined, unreached)
      own <- before > 0L & unreached[pmax(before, 1L)] == joined
      joined <- joined[!own] - before[!own]
    } else {
      size <- size[-unreached]
    }
    firsts <- firsts[-unreached]
  }
  holder <- firsts
  rm(firsts)
  if (few) {
    k <- length(joined)
    opens <- if (k > 0L) which(c(TRUE, joined[seq.int(2L, length.out = k - 1L)] !=
                                   joined[seq_len(k - 1L)])) else integer()
    shared <- joined[opens]
    size <- diff(c(opens, k + 1L)) + 1L
  } else {
    shared <- which(size > 1L)
    size <- size[shared]
  }
  # The level before each cell's first instant (0 before the first of all)
  # counts where that instant lies after the step's start.
  before <- holder - 1L
  starts_all <- length(holder) > 0L && before[[1L]] == 0L
  if (starts_all) before[[1L]] <- NA_integer_
  previous <- level[before]
  if (starts_all) previous[[1L]] <- 0
  on_start <- which(!inside[holder])
  held_max <- level[holder]
  if (with_lowest) {
    held_min <- pmin(held_max, previous)
    held_min[on_start] <- held_max[on_start]
  }
  if (with_at) {
    held_at <- levels$time[holder] + levels$time_origin
    from_before <- previous >= held_max
    from_before[on_start] <- FALSE
    held_at[which(from_before)] <- NA
    rm(from_before)
  }
  lifted <- pmax(held_max, previous)
  lifted[on_start] <- held_max[on_start]
  held_max <- lifted
  rm(lifted, previous)
  if (length(shared) > 0L) {
    # The cells of several instants: every level in them, in order, the
    # first merged with the level before it. In order of size within each
    # cell (one radix sort), the last is the largest and the first the
    # smallest.
    first <- holder[shared]
    entries <- sequence(size, from = first)
    run <- rep.int(seq_along(first), size)
    ends <- cumsum(size)
    starts <- ends - size + 1L
    entry <- level[entries]
    entry[starts] <- held_max[shared]
    largest <- run_extreme(entry, run, starts, ends, TRUE)
    if (with_at) {
      # The first entry of each cell that equals its largest level (none
      # where that is NA or NaN).
      hits <- which(entry == largest[run])
      hits <- hits[c(TRUE, run[hits[-1L]] != run[hits[-length(hits)]])]
      hit_run <- run[hits]
      shared_at <- rep.int(NA_real_, length(shared))
      shared_at[hit_run] <- levels$time[entries[hits]] + levels$time_origin
      on_first <- hits == starts[hit_run]
      shared_at[hit_run[on_first]] <- held_at[shared[hit_run[on_first]]]
      held_at[shared] <- shared_at
    }
    held_max[shared] <- largest
    if (with_lowest) {
      entry[starts] <- held_min[shared]
      held_min[shared] <- run_extreme(entry, run, starts, ends, FALSE)
    }
  }
  # The steps after each instant's own, up to the next instant's (none
  # after the last of a group, where nothing runs; the last of all has no
  # next instant: NA, then 0).
  reach <- from[seq.int(2L, length.out = p)] - from - 1L
  reach <- pmax(reach, 0L) * running
  reach[[p]] <- 0L
  reach[holder] <- reach[holder] + 1L
  first_step <- from + 1L
  first_step[holder] <- from[holder]
  step <- sequence(reach, from = first_step)
  rm(first_step)
  # Each instant's group and level, repeated over the cells it reaches;
  # the cells that hold instants take their extremes.
  reached <- cumsum(reach)
  group_reached <- integer(length(group_ends))
  some <- group_ends > 0L
  group_reached[some] <- reached[group_ends[some]]
  block <- rep.int(seq_along(group_ends) - 1L, diff(c(0L, group_reached)))
  place <- reached[before]
  if (starts_all) place[[1L]] <- 0L
  place <- place + 1L
  rm(reached, before)
  highest <- rep.int(level, reach)
  highest[place] <- held_max
  peaks <- list(step = step, block = block, max = highest)
  if (with_lowest) {
    lowest <- rep.int(level, reach)
    lowest[place] <- held_min
    peaks$min <- lowest
  }
  if (with_at) {
    max_at <- rep.int(NA_real_, length(step))
    max_at[place] <- held_at
    peaks$max_at <- max_at
  }
  peaks
}

# The largest (or smallest) of `entry` in each run of entries of one `run`
# (runs from 1, in order, from `starts` to `ends`). Whole numbers are told
# apart in one running maximum, each run lifted above the one before it by
# the span of all the entries (sums of whole numbers below 2^52 are exact);
# others in a radix sort within the runs.
run_extreme <- function(entry, run, starts, ends, largest) {
  low <- min(entry)
  high <- max(entry)
  span <- high - low + 1
  if (isTRUE(all(entry == trunc(entry))) && (length(ends) + 1) * span < 2^52) {
    lift <- (run - 1) * span
    if (largest) return(cummax(entry - low + lift)[ends] - lift[ends] + low)
    return(high - (cummax(high - entry + lift)[ends] - lift[ends]))
  }
  by_size <- order(run, entry, method = "radix")
  entry[by_size[if (largest) ends else starts]]
}
