# The largest and smallest level per step as they were computed before the
# sweep worked in integer steps and built its cells in one pass: kept as the
# reference that the faster sweep must match bit for bit.

# Per cell (block by block): the largest and smallest level. With `sparse`,
# only the cells that some pulse covers for some time, as their steps and
# blocks, in order; otherwise every cell, 0 where no pulse runs.
previous_step_peaks <- function(start, end, intensity, block, n_blocks, grid, sparse, lowest = TRUE) {
  n_steps <- grid$n_steps
  n_cells <- n_steps * n_blocks
  if (n_cells == 0L) {
    return(list(step = integer(), block = integer(), max = numeric(), min = numeric()))
  }
  timed <- which(start < end & end > grid$first & start < grid$last)
  levels <- previous_sweep_levels(start[timed], end[timed], intensity[timed], block[timed])
  peaks <- previous_level_extremes(levels, grid, lowest)
  if (sparse) return(peaks)
  cells <- peaks$step + peaks$block * n_steps
  highest <- numeric(n_cells)
  highest[cells] <- peaks$max
  if (!lowest) return(list(max = highest))
  lowest <- numeric(n_cells)
  lowest[cells] <- peaks$min
  list(max = highest, min = lowest)
}

# The instants of change of each group, in order, with the level and the
# number of pulses running from each instant to the next.
previous_sweep_levels <- function(start, end, intensity, block) {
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
  after_first <- seq.int(2L, length.out = m - 1L)
  before_last <- seq_len(m - 1L)
  last <- c(time[after_first] != time[before_last] | group[after_first] != group[before_last],
            TRUE)

  given <- intensity
  finite <- is.finite(intensity)
  if (!all(finite)) intensity[!finite] <- 0
  total <- sum(abs(intensity))
  quantum <- if (total > 0) 2^(ceiling(log2(total)) - 52) else 1
  whole <- round(intensity / quantum) * quantum
  level <- cumsum(c(whole, -whole)[by_time])
  # Most instants of change are distinct.
  all_last <- all(last)
  if (!all_last) {
    level <- level[last]
    count <- count[last]
  }
  remainder <- intensity - whole
  if (any(remainder != 0)) {
    running_remainder <- cumsum(c(remainder, -remainder)[by_time])
    if (!all_last) running_remainder <- running_remainder[last]
    # From the last instant at which nothing ran.
    idle <- count == 0L
    since <- seq_along(idle)
    since[!idle] <- 0L
    since <- cummax(since)
    level <- level + (running_remainder - c(0, running_remainder)[since + 1L])
  }
  level[count == 0L] <- 0
  if (!all(finite)) level <- previous_with_non_finite(level, given, by_time, last)
  if (all_last) return(list(time = time, group = group, level = level, running = count))
  list(time = time[last], group = group[last], level = level, running = count)
}

# Levels where a pulse of NA, NaN or infinite intensity runs: NA where one
# of NA or NaN runs, otherwise the sum of the infinities (NaN for both signs).
previous_with_non_finite <- function(level, intensity, by_time, last) {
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

# The extremes of the levels in each cell that running pulses reach, as the
# steps and blocks of those cells (in order) with their largest and smallest
# level. The level from an instant of change holds until the next instant
# of its group: while pulses run it reaches every step from the one that
# holds its instant to the one that holds the instant just before the next.
# A step with no instant inside it or on its start sees one level, that of
# the stretch it lies in; a step that holds instants sees the level of each
# and, unless the first lies on its start, the level before the first.
previous_level_extremes <- function(levels, grid, with_lowest = TRUE) {
  n_steps <- grid$n_steps
  p <- length(levels$time)
  if (p == 0L) return(list(step = integer(), block = integer(), max = numeric(), min = numeric()))
  group <- levels$group
  level <- levels$level
  after_first <- seq.int(2L, length.out = p - 1L)
  before_last <- seq_len(p - 1L)
  first_of_group <- c(TRUE, group[after_first] != group[before_last])
  # The step lookup itself is unchanged: the package's own.
  steps <- step_index_both(levels$time, grid)
  step_from <- steps$from
  step_before <- steps$before

  # The cells that levels of running pulses reach, each once: a stretch
  # begins after the cells of the one before it. (The last instant of a
  # group has nothing running after it.)
  running <- which(levels$running > 0L)
  from <- pmax(step_from[running], 1L)
  to <- pmin(step_before[running + 1L], n_steps)
  inside <- from <= to
  if (!all(inside)) {
    running <- running[inside]
    from <- from[inside]
    to <- to[inside]
  }
  offset <- group[running] * n_steps
  cell_from <- from + offset
  cell_to <- to + offset
  k <- length(running)
  if (k > 1L) {
    cell_from <- pmax(cell_from, c(0L, cell_to[seq_len(k - 1L)]) + 1L)
  }
  size <- cell_to - cell_from + 1L
  size[size < 0L] <- 0L
  step <- sequence(size, from = cell_from - offset)
  block <- rep.int(group[running], size)
  highest <- rep.int(level[running], size)

  # The cells that hold instants, with the extremes of their levels.
  previous <- c(0, level[before_last])
  previous[first_of_group] <- 0
  first_in_step <- first_of_group | c(TRUE, step_from[after_first] != step_from[before_last])
  with_previous <- which(first_in_step & step_before == step_from)
  in_grid <- step_from >= 1L & step_from <= n_steps
  held <- list(cell = step_from + group * n_steps, max = level, min = level)
  held$max[with_previous] <- pmax(level[with_previous], previous[with_previous])
  if (with_lowest) {
    held$min[with_previous] <- pmin(level[with_previous], previous[with_previous])
  } else {
    held$min <- held$max
  }
  if (!all(in_grid)) held <- lapply(held, function(x) x[in_grid])
  held <- previous_cell_extremes(held$cell, held$max, held$min)
  # Their places among the reached cells: in the stretch that holds them.
  stretch <- findInterval(held$cell, cell_from)
  reached <- stretch > 0L
  reached[reached] <- held$cell[reached] <= cell_to[stretch[reached]]
  stretch <- stretch[reached]
  place <- cumsum(size)[stretch] - size[stretch] + 1L +
    (held$cell[reached] - cell_from[stretch])
  if (with_lowest) {
    lowest <- highest
    lowest[place] <- held$min[reached]
  }
  highest[place] <- held$max[reached]
  peaks <- list(step = step, block = block, max = highest)
  if (with_lowest) peaks$min <- lowest
  peaks
}

# The largest and smallest of `highest` and `lowest` over each run of
# entries of one cell, from entries in the order of the cells. Runs are
# reduced by doubling: after the pass with distance d, each entry holds the
# extremes of the 2d entries up to it that share its cell.
previous_cell_extremes <- function(cell, highest, lowest) {
  n <- length(cell)
  if (n == 0L) return(list(cell = integer(), max = numeric(), min = numeric()))
  same <- cell[seq.int(2L, length.out = n - 1L)] == cell[seq_len(n - 1L)]
  if (!any(same)) return(list(cell = cell, max = highest, min = lowest))
  last <- c(!same, TRUE)
  shared <- which(!last | c(FALSE, same))
  shared_cell <- cell[shared]
  shared_max <- highest[shared]
  shared_min <- lowest[shared]
  k <- length(shared)
  distance <- 1L
  while (distance < k) {
    at <- seq.int(distance + 1L, k)
    at <- at[shared_cell[at] == shared_cell[at - distance]]
    if (length(at) == 0L) break
    shared_max[at] <- pmax(shared_max[at], shared_max[at - distance])
    shared_min[at] <- pmin(shared_min[at], shared_min[at - distance])
    distance <- 2L * distance
  }
  highest[shared] <- shared_max
  lowest[shared] <- shared_min
  list(cell = cell[last], max = highest[last], min = lowest[last])
}

