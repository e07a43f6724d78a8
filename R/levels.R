# Levels within each step beyond their extremes: the time during which the
# summed intensity of each group lies above or below given levels, its
# quantiles over time, and its level at each step's start (the census), from
# the same sweep as the peaks (sweep_levels() in peaks.R, with its rules:
# half-open pulses, all changes at one instant applied together, a level
# that lasts no time never seen); and the counts of pulses that start and
# that run in each step, from the pulses themselves.
#
# The level from each instant of change holds until the next instant of
# its group. Cut at the step boundaries, those spans of running pulses are
# the pieces of each cell: a level and the time for which it holds there.
# Whatever time of a step no piece covers, nothing runs: the level is 0.
# Times and boundaries are counted from the same origin, so on whole times
# each piece's time is exact, and so are the sums of them below 2^53.

# The names of the columns of levels, as step_totals() gives them.
level_column_names <- function(above, below, probs, census) {
  c(bound_column_names("time_above", above), bound_column_names("time_below", below),
    quantile_column_names(probs), if (census) "census")
}

# `time_above` for one level; `time_above_150`, `time_above_200` for several.
bound_column_names <- function(prefix, bounds) {
  if (length(bounds) == 0L) return(character())
  if (length(bounds) == 1L) return(prefix)
  paste0(prefix, "_", format_level(bounds))
}

# `q50`, `q95`, `q99.9`: the share in percent, as quantile() names them
# without the sign.
quantile_column_names <- function(probs) {
  if (length(probs) == 0L) return(character())
  paste0("q", format_level(100 * probs))
}

format_level <- function(x) {
  vapply(x, function(v) format(v, scientific = FALSE, digits = 15, trim = TRUE), character(1))
}

check_level_bounds <- function(x, arg) {
  if (is.null(x)) return(NULL)
  if (!is.numeric(x) || length(x) == 0L || anyNA(x) || any(!is.finite(x)) ||
      anyDuplicated(x)) {
    stop_velmora(sprintf("`%s` must be distinct finite numbers, the levels to compare with, not %s.",
                         arg, describe_value(x)), "bad_argument", argument = arg)
  }
  as.double(x)
}

check_probs <- function(probs) {
  if (is.null(probs)) return(NULL)
  if (!is.numeric(probs) || length(probs) == 0L || anyNA(probs) || any(probs < 0) ||
      any(probs > 1) || anyDuplicated(probs)) {
    stop_velmora(sprintf("`probs` must be distinct shares from 0 to 1, such as c(0.5, 0.95), not %s.",
                         describe_value(probs)), "bad_argument", argument = "probs")
  }
  as.double(probs)
}

# Per cell (block by block): the time above each of `above` and below each
# of `below`, the level at each of `probs` and the level at the step's
# start, as a list of columns in time units of the grid. With `cells` (the
# indices from 1 of the cells of the table, in order) only those cells;
# otherwise every cell.
step_levels <- function(start, end, intensity, block, n_blocks, grid, above = NULL,
                        below = NULL, probs = NULL, census = FALSE, cells = NULL) {
  n_steps <- grid$n_steps
  widths <- grid_widths(grid)
  if (is.null(cells)) cells <- seq_len(n_steps * n_blocks)
  width <- widths[(cells - 1L) %% n_steps + 1L]
  pieces <- level_pieces(start, end, intensity, block, n_blocks, grid)
  # The cells of the table that hold pieces, and where their pieces lie.
  held <- match(cells, pieces$cell)
  at <- which(!is.na(held))
  run <- held[at]
  first <- pieces$first[run]
  last <- pieces$last[run]
  covered <- pieces$covered[run]
  kind <- pieces$kind[run]
  idle <- width[at] - covered
  columns <- list()
  # Time above a level of at least 0 is that of pieces; below it, idle time
  # counts too (and the other way round for a level below 0).
  time_where <- function(bound, above) {
    x <- if (above) (if (bound < 0) width else numeric(length(cells)))
         else (if (bound > 0) width else numeric(length(cells)))
    hit <- if (above) pieces$level > bound else pieces$level < bound
    hit[is.na(hit)] <- FALSE
    spent <- piece_sums(pieces$time * hit, pieces)[run]
    x[at] <- spent + (if ((above && bound < 0) || (!above && bound > 0)) idle else 0)
    with_missing(x, at, kind)
  }
  for (bound in above %||% numeric()) columns[[length(columns) + 1L]] <- time_where(bound, TRUE)
  for (bound in below %||% numeric()) columns[[length(columns) + 1L]] <- time_where(bound, FALSE)
  if (length(probs) > 0L) {
    columns <- c(columns, level_quantiles(pieces, run, idle, width[at], probs, length(cells),
                                          at, kind))
  }
  if (census) {
    x <- numeric(length(cells))
    on_start <- pieces$on_start[run]
    x[at[on_start]] <- pieces$level[first[on_start]]
    columns[[length(columns) + 1L]] <- x
  }
  names(columns) <- level_column_names(above, below, probs, census)
  columns
}

# NA where some level of the cell is NA, otherwise NaN where one is NaN, as
# max() and min() give them.
with_missing <- function(x, at, kind) {
  x[at[kind == 1L]] <- NaN
  x[at[kind == 2L]] <- NA
  x
}

# The level at each share `p` of each cell's time: the smallest level whose
# time at or below it is at least p times the step's length. Each cell's
# pieces, and its idle time at level 0, in order of level (one radix sort);
# the running time in that order reaches the share at the quantile.
level_quantiles <- function(pieces, run, idle, width, probs, n_cells, at, kind) {
  n_runs <- length(run)
  if (n_runs == 0L) return(rep(list(numeric(n_cells)), length(probs)))
  piece_run <- rep.int(seq_len(n_runs), pieces$last[run] - pieces$first[run] + 1L)
  entries <- sequence(pieces$last[run] - pieces$first[run] + 1L, from = pieces$first[run])
  level <- pieces$level[entries]
  time <- pieces$time[entries]
  idle_runs <- which(idle > 0)
  level <- c(level, numeric(length(idle_runs)))
  time <- c(time, idle[idle_runs])
  entry_run <- c(piece_run, idle_runs)
  by_level <- order(entry_run, level, method = "radix")
  level <- level[by_level]
  time <- time[by_level]
  entry_run <- entry_run[by_level]
  ends <- cumsum(tabulate(entry_run, n_runs))
  starts <- c(1L, ends[-n_runs] + 1L)
  reached <- run_cumsum(time, starts, ends)
  columns <- vector("list", length(probs))
  for (k in seq_along(probs)) {
    ok <- reached >= (probs[[k]] * width)[entry_run]
    # The last entry of each cell reaches its whole length (where the times
    # are fractions that round, it may fall short by a rounding).
    ok[ends] <- TRUE
    hits <- which(ok)
    hits <- hits[c(TRUE, entry_run[hits[-1L]] != entry_run[hits[-length(hits)]])]
    x <- numeric(n_cells)
    x[at] <- level[hits]
    columns[[k]] <- with_missing(x, at, kind)
  }
  columns
}

# Running sums within runs of entries (from `starts` to `ends`): a running
# sum of all, less the sum before each run, which is exact where the entries
# are whole numbers and their sum stays below 2^53.
run_cumsum <- function(x, starts, ends) {
  total <- cumsum(x)
  before <- c(0, total[ends[-length(ends)]])
  total - rep.int(before, ends - starts + 1L)
}

# Sums of `x` (one value per piece) over the pieces of each cell.
piece_sums <- function(x, pieces) {
  if (pieces$whole) {
    total <- cumsum(x)
    return(total[pieces$last] - c(0, total[pieces$last[-length(pieces$last)]]))
  }
  as.vector(rowsum(x, rep.int(seq_along(pieces$cell), pieces$last - pieces$first + 1L),
                   reorder = FALSE))
}

# The pieces of the levels of running pulses in each cell, in order of cell
# and time: their level and time, and per cell (those that hold pieces, in
# order, as indices from 1) the first and last piece, the time covered,
# whether the first piece begins on the step's start, and the kind of its
# levels (0 numbers, 1 some NaN, 2 some NA).
level_pieces <- function(start, end, intensity, block, n_blocks, grid) {
  n_steps <- grid$n_steps
  none <- list(level = numeric(), time = numeric(), cell = integer(), first = integer(),
               last = integer(), covered = numeric(), on_start = logical(), kind = integer(),
               whole = TRUE)
  if (n_steps == 0L) return(none)
  # Pulses of some time that reach the grid, as the peaks take them.
  timed <- start < end & end > grid$first & start < grid$last
  timed[is.na(timed)] <- FALSE
  if (!all(timed)) {
    timed <- which(timed)
    start <- start[timed]
    end <- end[timed]
    intensity <- if (length(intensity) == 1L) intensity else intensity[timed]
    block <- block[timed]
  }
  if (length(start) == 0L) return(none)
  if (length(intensity) == 1L) intensity <- rep.int(intensity, length(start))
  levels <- sweep_levels(start, end, intensity, block, grid, n_blocks)
  from <- levels$from
  time <- levels$time
  p <- length(from)
  # The spans from each instant at which pulses run to the next instant of
  # its group (never past the group's last, after which nothing runs), over
  # the steps from the one that holds the instant to the one that holds the
  # instant just before the next.
  span <- which(levels$running)
  following <- span + 1L
  first_step <- pmax(from[span], 1L)
  last_step <- pmin(from[following] - !levels$inside[following], n_steps)
  reach <- pmax(last_step - first_step + 1L, 0L)
  step <- sequence(reach, from = first_step)
  boundaries <- grid_boundaries(grid) - levels$time_origin
  low <- boundaries[step]
  high <- boundaries[step + 1L]
  ends <- cumsum(reach)
  opening <- (ends - reach + 1L)[reach > 0L]
  closing <- ends[reach > 0L]
  reaching <- span[reach > 0L]
  low[opening] <- pmax(low[opening], time[reaching])
  high[closing] <- pmin(high[closing], time[reaching + 1L])
  piece_time <- high - low
  on_boundary <- low == boundaries[step]
  rm(low, high)
  # The block of each instant, then of each piece.
  group_ends <- levels$group_ends
  instant_block <- rep.int(seq_along(group_ends) - 1L, diff(c(0L, group_ends)))
  cell <- step + rep.int(instant_block[span], reach) * n_steps
  rm(step, instant_block)
  level <- rep.int(levels$level[span], reach)
  m <- length(cell)
  opens <- which(c(TRUE, cell[-1L] != cell[-m]))
  last <- c(opens[-1L] - 1L, m)
  whole <- isTRUE(all(piece_time == trunc(piece_time))) && sum(piece_time) < 2^53
  pieces <- list(level = level, time = piece_time, cell = cell[opens], first = opens,
                 last = last, on_start = on_boundary[opens], whole = whole)
  pieces$covered <- piece_sums(piece_time, pieces)
  pieces$kind <- integer(length(opens))
  if (anyNA(level)) {
    # The worst kind of each cell: the largest of its pieces'.
    kind <- numeric(m)
    kind[is.na(level)] <- 1
    kind[is.na(level) & !is.nan(level)] <- 2
    pieces$kind <- as.integer(run_extreme(kind, rep.int(seq_along(opens), last - opens + 1L),
                                          opens, last, TRUE))
  }
  pieces
}

# Per cell (every cell, or the indices `cells` from 1): the pulses that
# start in its step and those that run in it, that cover some of its time
# (a pulse of length zero runs where its instant is). A piece of a pulse cut
# at the bands of a further scale starts where its pulse does.
step_pulse_counts <- function(start, end, block, n_blocks, grid, first_piece = NULL,
                              cells = NULL, starts = TRUE, running = TRUE) {
  n_steps <- grid$n_steps
  n_cells <- n_steps * n_blocks
  columns <- list()
  if (n_cells == 0L) {
    if (starts) columns$starts <- integer()
    if (running) columns$running <- integer()
    return(columns)
  }
  first <- locate_on_grid(start, grid, "start")
  offset <- block * n_steps
  if (starts) {
    begins <- first >= 1L & first <= n_steps
    if (!is.null(first_piece)) begins <- begins & first_piece
    counted <- tabulate(first[begins] + offset[begins], n_cells)
    columns$starts <- if (is.null(cells)) counted else counted[cells]
  }
  if (running) {
    last <- locate_on_grid(end, grid, "end")
    zero <- start == end
    last[zero] <- first[zero]
    first <- pmax(first, 1L)
    last <- pmin(last, n_steps)
    inside <- which(first <= last)
    ranges_begun <- tabulate(first[inside] + offset[inside], n_cells + 1L)
    ranges_ended <- tabulate(last[inside] + offset[inside] + 1L, n_cells + 1L)
    counted <- cumsum(ranges_begun - ranges_ended)[-(n_cells + 1L)]
    columns$running <- if (is.null(cells)) counted else counted[cells]
  }
  columns
}
