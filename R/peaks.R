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

# Per cell (block by block): the largest and smallest level. With `sparse`,
# only the cells that some pulse covers for some time, and their indices
# (from 1, in order); otherwise every cell, 0 where no pulse runs.
step_peaks <- function(start, end, intensity, block, n_blocks, grid, sparse) {
  n_steps <- grid$n_steps
  n_cells <- n_steps * n_blocks
  if (n_cells == 0L) return(list(cells = integer(), max = numeric(), min = numeric()))
  timed <- which(start < end & end > grid$first & start < grid$last)
  levels <- sweep_levels(start[timed], end[timed], intensity[timed], block[timed])
  peaks <- level_extremes(levels, grid)
  if (sparse) return(peaks)
  highest <- lowest <- numeric(n_cells)
  highest[peaks$cells] <- peaks$max
  lowest[peaks$cells] <- peaks$min
  list(max = highest, min = lowest)
}

# The instants of change of each group, in order, with the level and the
# number of pulses running from each instant to the next.
sweep_levels <- function(start, end, intensity, block) {
  n <- length(start)
  if (n == 0L) {
    return(list(time = numeric(), group = integer(), level = numeric(), running = integer()))
  }
  time <- c(start, end)
  group <- c(block, block)
  by_time <- order(group, time, method = "radix")
  time <- time[by_time]
  group <- group[by_time]
  count <- cumsum(rep(c(1L, -1L), each = n)[by_time])
  # The last change at each instant of each group gives the level from it.
  m <- 2L * n
  last <- c(time[-1L] != time[-m] | group[-1L] != group[-m], TRUE)

  given <- intensity
  finite <- is.finite(intensity)
  if (!all(finite)) intensity[!finite] <- 0
  change <- c(intensity, -intensity)[by_time]
  total <- sum(abs(intensity))
  quantum <- if (total > 0) 2^(ceiling(log2(total)) - 52) else 1
  whole <- round(change / quantum) * quantum
  level <- cumsum(whole)[last]
  count <- count[last]
  remainder <- change - whole
  if (any(remainder != 0)) {
    running_remainder <- cumsum(remainder)[last]
    # From the last instant at which nothing ran.
    idle <- count == 0L
    since <- cummax(ifelse(idle, seq_along(idle), 0L))
    level <- level + (running_remainder - c(0, running_remainder)[since + 1L])
  }
  level[count == 0L] <- 0
  if (!all(finite)) level <- with_non_finite(level, given, by_time, last)
  list(time = time[last], group = group[last], level = level, running = count)
}

# Levels where a pulse of NA, NaN or infinite intensity runs: NA where one
# of NA or NaN runs, otherwise the sum of the infinities (NaN for both signs).
with_non_finite <- function(level, intensity, by_time, last) {
  n <- length(intensity)
  kind <- rep.int(0L, n)
  kind[is.na(intensity)] <- 1L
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
  level[running_of(1L) > 0L] <- NA
  level
}

# The extremes of the levels in each cell that a level of running pulses
# reaches. The level from an instant of change holds until the next instant
# of its group: it reaches every step from the one that holds its instant to
# the one that holds the instant just before the next (the last level of a
# group, of nothing running, to the end of the grid), and before each
# group's first instant nothing runs. A step reached by one level alone, in
# the middle of its stretch, takes it as it is; the steps at the ends of the
# stretches, where levels meet, take the extremes of all that meet there.
level_extremes <- function(levels, grid) {
  n_steps <- grid$n_steps
  p <- length(levels$time)
  if (p == 0L) return(list(cells = integer(), max = numeric(), min = numeric()))
  offset <- levels$group * n_steps
  first_of_group <- c(TRUE, levels$group[-1L] != levels$group[-p])
  last_of_group <- c(first_of_group[-1L], TRUE)
  step_from <- step_index(levels$time, grid)
  step_before <- step_index(levels$time, grid, left_open = TRUE)
  from <- pmax(step_from, 1L)
  to <- c(step_before[-1L], n_steps)
  to[last_of_group] <- n_steps
  to <- pmin(to, n_steps)
  valid <- from <= to
  from <- from + offset
  to <- to + offset
  level <- levels$level

  # The cells reached by running pulses, each once, with the level of the
  # first stretch that reaches it.
  running <- which(valid & levels$running > 0L)
  run_from <- from[running]
  run_to <- to[running]
  if (length(running) > 1L) {
    run_from <- pmax(run_from, c(0L, cummax(run_to)[-length(running)]) + 1L)
  }
  size <- run_to - run_from + 1L
  size[size < 0L] <- 0L
  cells <- sequence(size, from = run_from)
  highest <- lowest <- rep.int(level[running], size)

  # The ends of all stretches (and the end of the stretch before each
  # group's first instant), in the order of the cells.
  lead <- pmin(step_before, n_steps)
  lead <- ifelse(first_of_group & lead >= 1L, lead + offset, NA_integer_)
  ends_cell <- c(rbind(lead, ifelse(valid, from, NA_integer_), ifelse(valid, to, NA_integer_)))
  ends_level <- c(rbind(0, level, level))
  kept <- !is.na(ends_cell)
  ends <- cell_extremes(ends_cell[kept], ends_level[kept])
  at <- findInterval(ends$cell, cells)
  hit <- at > 0L
  hit[hit] <- cells[at[hit]] == ends$cell[hit]
  highest[at[hit]] <- ends$max[hit]
  lowest[at[hit]] <- ends$min[hit]
  list(cells = cells, max = highest, min = lowest)
}

# The largest and smallest level of each cell, from entries in the order of
# the cells. Runs of entries of one cell are reduced by doubling: after the
# pass with distance d, each entry holds the extremes of the 2d entries up
# to it that share its cell.
cell_extremes <- function(cell, level) {
  n <- length(cell)
  if (n == 0L) return(list(cell = integer(), max = numeric(), min = numeric()))
  last <- c(cell[-1L] != cell[-n], TRUE)
  if (all(last)) return(list(cell = cell, max = level, min = level))
  shared <- which(!last | c(FALSE, !last[-n]))
  shared_cell <- cell[shared]
  highest <- lowest <- level[shared]
  k <- length(shared)
  distance <- 1L
  while (distance < k) {
    at <- (distance + 1L):k
    at <- at[shared_cell[at] == shared_cell[at - distance]]
    if (length(at) == 0L) break
    highest[at] <- pmax(highest[at], highest[at - distance])
    lowest[at] <- pmin(lowest[at], lowest[at - distance])
    distance <- 2L * distance
  }
  highest_all <- lowest_all <- level
  highest_all[shared] <- highest
  lowest_all[shared] <- lowest
  list(cell = cell[last], max = highest_all[last], min = lowest_all[last])
}
