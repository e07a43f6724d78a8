# Levels within each step beyond their extremes: the time during which the
# summed intensity of each group lies above or below given levels, its
# quantiles over time, and its level at each step's start (the census), from
# the same sweep as the peaks (sweep_levels() in peaks.R, with its rules:
# half-open pulses, all changes at one instant applied together, a level
# that lasts no time never seen); and the counts of pulses that start and
# that run in each step, from the pulses themselves.
#
# The level from each instant of change at which pulses run holds until
# the next instant of its group: a span. A span covers the cells between
# its first and last step whole and alone (its inner cells, which take its
# level or its width as runs of cells); only the cells that hold its
# instants (its edges) share their time with other spans, or with time when
# nothing runs, at level 0. Times and boundaries are counted from the same
# origin, so on whole times each piece's time is exact, and so are the sums
# of them below 2^53.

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

check_level_bounds <- function(x, arg, call = rlang::caller_env()) {
  if (is.null(x)) return(NULL)
  if (!is.numeric(x) || length(x) == 0L || anyNA(x) || any(!is.finite(x)) ||
      anyDuplicated(x)) {
    stop_velmora(sprintf("`%s` must be distinct finite numbers, the levels to compare with, not %s.",
                         arg, describe_value(x)), "bad_argument", argument = arg, call = call)
  }
  as.double(x)
}

check_probs <- function(probs, call = rlang::caller_env()) {
  if (is.null(probs)) return(NULL)
  if (!is.numeric(probs) || length(probs) == 0L || anyNA(probs) || any(probs < 0) ||
      any(probs > 1) || anyDuplicated(probs)) {
    stop_velmora(sprintf("`probs` must be distinct shares from 0 to 1, such as c(0.5, 0.95), not %s.",
                         describe_value(probs)), "bad_argument", argument = "probs",
                 call = call)
  }
  as.double(probs)
}

# The spans of the summed level of each group (see level_spans()), or
# NULL where no pulse runs for some time within the grid. Pulses of some
# time that reach the grid, as the peaks take them.
sweep_of_levels <- function(start, end, intensity, block, n_blocks, grid) {
  if (grid$n_steps == 0L) return(NULL)
  timed <- start < end & end > grid$first & start < grid$last
  if (!all(timed)) {
    timed <- which(timed)
    start <- start[timed]
    end <- end[timed]
    intensity <- if (length(intensity) == 1L) intensity else intensity[timed]
    block <- block[timed]
  }
  if (length(start) == 0L) return(NULL)
  if (length(intensity) == 1L) intensity <- rep.int(intensity, length(start))
  level_spans(sweep_levels(start, end, intensity, block, grid, n_blocks), grid)
}

# Per cell (block by block): the time above each of `above` and below each
# of `below`, the level at each of `probs` and the level at the step's
# start, as a list of columns in time units of the grid, from the spans of
# sweep_of_levels(). With `cells` (the indices from 1 of the cells of the
# table, in order, among them every cell that a span reaches) only those
# cells; otherwise every cell.
step_levels <- function(spans, grid, n_blocks, above = NULL, below = NULL, probs = NULL,
                        census = FALSE, cells = NULL) {
  n_steps <- grid$n_steps
  n_cells <- if (is.null(cells)) n_steps * n_blocks else length(cells)
  columns <- list()
  if (length(above) + length(below) + length(probs) > 0L) {
    # One width for all the cells of a regular grid.
    widths <- grid_widths(grid)
    width <- if (all(widths == widths[[1L]])) widths[[1L]]
             else if (is.null(cells)) rep.int(widths, n_blocks)
             else widths[(cells - 1L) %% n_steps + 1L]
    width_at <- function(i) if (length(width) == 1L) width else width[i]
    edges <- span_edges(spans, grid, cells)
    span_level <- spans$level %||% numeric()
    at <- edges$at
    inner <- edges$inner
    # The cells where a level is NA or NaN: edges by their pieces, inner
    # cells by their span's level.
    missing <- list(at = at, kind = edges$kind)
    if (anyNA(span_level)) {
      odd <- which(is.na(span_level) & inner$reach > 0L)
      missing$at <- c(missing$at, sequence(inner$reach[odd], from = inner$first[odd]))
      missing$kind <- c(missing$kind, rep.int(ifelse(is.nan(span_level[odd]), 1L, 2L),
                                              inner$reach[odd]))
    }
    # The time with the level above (below) a bound; for a bound below 0
    # (above 0) the step's length less the time at or below (above) it, so
    # that time when nothing runs, at level 0, counts.
    time_where <- function(bound, above) {
      complement <- if (above) bound < 0 else bound > 0
      level <- span_level
      hit <- if (above) (if (complement) level <= bound else level > bound)
             else (if (complement) level >= bound else level < bound)
      hit[is.na(hit)] <- FALSE
      x <- inner_cover(inner, hit, n_cells, width)
      x[at] <- piece_sums(edges$time * hit[edges$span], edges)
      if (complement) x <- width - x
      with_missing(x, missing$at, missing$kind)
    }
    for (bound in above) columns[[length(columns) + 1L]] <- time_where(bound, TRUE)
    for (bound in below) columns[[length(columns) + 1L]] <- time_where(bound, FALSE)
    if (length(probs) > 0L) {
      # An inner cell holds its span's level alone.
      idle <- width_at(at) - edges$covered
      quantiles <- level_quantiles(edges, idle, width_at(at), probs, n_cells, at, edges$kind)
      held <- which(inner$reach > 0L)
      inner_at <- sequence(inner$reach[held], from = inner$first[held])
      inner_level <- rep.int(span_level[held], inner$reach[held])
      for (k in seq_along(quantiles)) quantiles[[k]][inner_at] <- inner_level
      columns <- c(columns, quantiles)
    }
  }
  if (census) columns[[length(columns) + 1L]] <- census_levels(spans, grid, cells, n_cells)
  names(columns) <- level_column_names(above, below, probs, census)
  columns
}

# The pieces of each span in the cells that hold its instants: its first
# step and its last (one piece where they are one), in order of cell (a
# span's first piece, then its last; spans of a group follow each other in
# time), with the span of each piece, their level and time, and per cell
# (`at`, positions among the table's cells, in order) the first and last
# piece, the time covered and the kind of its levels (0 numbers, 1 some
# NaN, 2 some NA). Between a span's first and last step lie its inner
# cells, which it covers whole and alone: `inner`, the position of the
# first and their number.
span_edges <- function(spans, grid, cells) {
  none <- list(level = numeric(), time = numeric(), span = integer(), at = integer(),
               first = integer(), last = integer(), covered = numeric(), kind = integer(),
               whole = TRUE, inner = list(first = integer(), reach = integer()))
  if (is.null(spans)) return(none)
  n_steps <- grid$n_steps
  boundaries <- grid_boundaries(grid) - spans$time_origin
  first_step <- spans$first_step
  reach <- spans$reach
  last_step <- first_step + (reach - 1L)
  first <- spans$position %||% cell_positions(first_step + spans$block * n_steps, cells)
  n <- length(reach)
  several <- which(reach > 1L)
  # Each span's first piece, then its last where it has two.
  pieces <- 1L + (reach > 1L)
  first_piece <- cumsum(pieces) - (pieces - 1L)
  m <- n + length(several)
  at <- integer(m)
  at[first_piece] <- first
  at[first_piece[several] + 1L] <- first[several] + (reach[several] - 1L)
  time <- numeric(m)
  time[first_piece] <- pmin(spans$end, boundaries[first_step + 1L]) -
    pmax(spans$begin, boundaries[first_step])
  time[first_piece[several] + 1L] <- pmin(spans$end[several],
                                          boundaries[last_step[several] + 1L]) -
    boundaries[last_step[several]]
  rm(first_piece, last_step)
  span <- rep.int(seq_len(n), pieces)
  level <- spans$level[span]
  opens <- which(c(TRUE, diff(at) != 0L))
  last <- c(opens[-1L] - 1L, m)
  # Whole times counted from a whole origin give whole pieces.
  whole <- (is.integer(spans$begin) && all(boundaries == trunc(boundaries))) ||
    isTRUE(all(time == trunc(time)))
  whole <- whole && sum(time) < 2^53
  edges <- list(level = level, time = time, span = span, at = at[opens], first = opens,
                last = last, whole = whole,
                inner = list(first = first + 1L, reach = pmax(reach - 2L, 0L)))
  edges$covered <- piece_sums(time, edges)
  edges$kind <- integer(length(opens))
  if (anyNA(level)) {
    # The worst kind of each cell: the largest of its pieces'.
    kind <- numeric(m)
    kind[is.na(level)] <- 1
    kind[is.na(level) & !is.nan(level)] <- 2
    edges$kind <- as.integer(run_extreme(kind, rep.int(seq_along(opens), last - opens + 1L),
                                         opens, last, TRUE))
  }
  edges
}

# The width of each inner cell of the spans `hit`, 0 elsewhere, as runs of
# positions in order (the spans of a group never overlap).
inner_cover <- function(inner, hit, n_cells, width) {
  ranged <- which(hit & inner$reach > 0L)
  if (length(ranged) == 0L) return(numeric(n_cells))
  first <- inner$first[ranged]
  reach <- inner$reach[ranged]
  n <- length(first)
  gap <- first - c(1L, (first + reach)[-n])
  tail <- n_cells - (first[[n]] + reach[[n]]) + 1L
  lengths <- c(rbind(gap, reach), tail)
  if (length(width) == 1L) return(rep.int(c(rep.int(c(0, width), n), 0), lengths))
  rep.int(c(rep.int(c(0, 1), n), 0), lengths) * width
}

# The level at each step's start: that of the span that holds the start,
# the one from an instant at or before it to an instant after it; 0 where
# nothing runs then. The cells of a span are consecutive in the table.
census_levels <- function(spans, grid, cells, n_cells) {
  if (is.null(spans)) return(numeric(n_cells))
  # A span holds the starts of the steps after the one of its instant, and
  # of that one too where the instant is on its start.
  inside <- spans$opening_inside
  reach <- spans$reach - inside
  held <- which(reach > 0L)
  reach <- reach[held]
  first <- if (!is.null(spans$position)) spans$position[held] + inside[held]
           else cell_positions(spans$first_step[held] + inside[held] +
                                 spans$block[held] * grid$n_steps, cells)
  # Runs of positions in order: 0 up to each span's first, then its level.
  n <- length(first)
  if (n == 0L) return(numeric(n_cells))
  gap <- first - c(1L, (first + reach)[-n])
  rep.int(c(rbind(0, spans$level[held]), 0),
          c(rbind(gap, reach), n_cells - (first[[n]] + reach[[n]]) + 1L))
}

# The cells that spans reach, in order, as indices from 1, and the position
# among them of each span's first cell.
level_span_cells <- function(spans, grid) {
  if (is.null(spans)) return(list(cells = integer(), position = integer()))
  # The spans of a group come in order of time, and groups in order: a
  # span's first cell is the last of the one before it, or after it.
  first <- spans$first_step + spans$block * grid$n_steps
  n <- length(first)
  shared <- c(FALSE, first[-1L] == (first + spans$reach - 1L)[-n])
  reach <- spans$reach - shared
  # The position among them of each span's first cell.
  list(cells = sequence(reach, from = first + shared),
       position = cumsum(reach) - spans$reach + 1L)
}

# NA where some level of the cell is NA, otherwise NaN where one is NaN, as
# max() and min() give them.
with_missing <- function(x, at, kind) {
  if (length(kind) == 0L || max(kind) == 0L) return(x)
  x[at[kind == 1L]] <- NaN
  x[at[kind == 2L]] <- NA
  x
}

# The level at each share `p` of each cell's time: the smallest level whose
# time at or below it is at least p times the step's length. Each cell's
# pieces, and its idle time at level 0, in order of level (one radix sort);
# the running time in that order reaches the share at the quantile.
level_quantiles <- function(pieces, idle, width, probs, n_cells, at, kind) {
  n_runs <- length(at)
  if (n_runs == 0L) return(rep(list(numeric(n_cells)), length(probs)))
  piece_run <- rep.int(seq_len(n_runs), pieces$last - pieces$first + 1L)
  level <- pieces$level
  time <- pieces$time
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
    share <- probs[[k]] * width
    ok <- reached >= (if (length(share) == 1L) share else share[entry_run])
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
  if (length(x) == 0L) return(numeric())
  if (pieces$whole) {
    total <- cumsum(x)
    return(total[pieces$last] - c(0, total[pieces$last[-length(pieces$last)]]))
  }
  as.vector(rowsum(x, rep.int(seq_along(pieces$first), pieces$last - pieces$first + 1L),
                   reorder = FALSE))
}

# The spans of the level from each instant at which pulses run to the next
# instant of its group (never past the group's last, after which nothing
# runs), over the steps from the one that holds the instant to the one that
# holds the instant just before the next: their first step, the number of
# steps they reach, their block and level, the times that bound them
# (counted from `time_origin`) and whether the first lies after its step's
# start.
level_spans <- function(levels, grid) {
  n_steps <- grid$n_steps
  from <- levels$from
  span <- which(levels$running)
  following <- span + 1L
  first_step <- pmax(from[span], 1L)
  last_step <- pmin(from[following] - !levels$inside[following], n_steps)
  reach <- pmax(last_step - first_step + 1L, 0L)
  group_ends <- levels$group_ends
  block <- rep.int(seq_along(group_ends) - 1L, diff(c(0L, group_ends)))[span]
  if (!all(reach > 0L)) {
    some <- which(reach > 0L)
    span <- span[some]
    following <- following[some]
    first_step <- first_step[some]
    reach <- reach[some]
    block <- block[some]
  }
  list(first_step = first_step, reach = reach, block = block, level = levels$level[span],
       begin = levels$time[span], end = levels$time[following],
       time_origin = levels$time_origin,
       opening_inside = from[span] >= 1L & levels$inside[span])
}

# The steps (from 1) in which each pulse (or piece) starts and the last
# that it runs in: a pulse of length zero runs where its instant is.
pulse_steps <- function(start, end, grid) {
  first <- locate_on_grid(start, grid, "start")
  last <- locate_on_grid(end, grid, "end")
  zero <- start == end
  if (any(zero)) last[zero] <- first[zero]
  list(first = first, last = last)
}

# The cells that pulses of some time cover, in order, as indices from 1,
# and the position among them of each pulse's first cell (NA for none):
# the union of the ranges of steps of each group's pulses, found in the
# order of their first steps (one radix sort of the pulses), each range
# joining the run before it where it begins within it or just after it.
pulse_cells <- function(steps, start, end, block, grid) {
  n_steps <- grid$n_steps
  first <- pmax(steps$first, 1L)
  last <- pmin(steps$last, n_steps)
  inside <- which(first <= last & start < end)
  if (length(inside) == 0L) {
    return(list(cells = integer(), position = rep.int(NA_integer_, length(start))))
  }
  block <- block[inside]
  by_first <- order(block, first[inside], method = "radix")
  # Steps of each group lifted above those of the groups before it.
  lift <- as.double(block[by_first]) * (n_steps + 2)
  first <- first[inside][by_first] + lift
  reach <- cummax(last[inside][by_first] + lift)
  m <- length(first)
  opening <- c(TRUE, first[-1L] > reach[-m] + 1)
  opens <- which(opening)
  run_last <- reach[c(opens[-1L] - 1L, m)]
  run_first <- first[opens]
  run_lift <- lift[opens]
  run_length <- as.integer(run_last - run_first + 1)
  cells <- sequence(run_length,
                    from = as.integer(run_first - run_lift + run_lift / (n_steps + 2) * n_steps))
  # The position of each pulse's first cell among them.
  run <- cumsum(opening)
  position <- rep.int(NA_integer_, length(start))
  position[inside[by_first]] <- as.integer((cumsum(run_length) - run_length)[run] +
                                             (first - run_first[run]) + 1)
  list(cells = cells, position = position)
}

# The positions of cells of the grid among the cells of the table (`cells`,
# in order, as doubles, which findInterval() searches without a copy; or
# every cell where NULL). A search of sorted cells runs through the table
# once; others are sorted first (one radix sort).
cell_positions <- function(cell, cells) {
  if (is.null(cells)) return(cell)
  if (!is.unsorted(cell)) return(findInterval(cell, cells))
  by_cell <- order(cell, method = "radix")
  at <- integer(length(cell))
  at[by_cell] <- findInterval(cell[by_cell], cells)
  at
}

# Per cell (every cell, or the indices `cells` from 1, among them every
# cell that a pulse runs in): the pulses that start in its step and those
# that run in it, that cover some of its time (a pulse of length zero runs
# where its instant is). With `first_piece`, a piece of a pulse cut at the
# bands of a further scale starts only where its pulse does.
step_pulse_counts <- function(steps, block, n_blocks, grid, first_piece = NULL, cells = NULL,
                              starts = TRUE, running = TRUE) {
  n_steps <- grid$n_steps
  n_cells <- if (is.null(cells)) n_steps * n_blocks else length(cells)
  # Where the table's cells are those of pulse_cells(), each pulse's cells
  # are found from its first's position.
  known <- steps$position
  position <- function(step, block, rows) {
    if (is.null(known)) return(cell_positions(step + block * n_steps, cells))
    at <- known[rows] + (step - pmax(steps$first[rows], 1L))
    # Pulses of length zero, whose cells others reach, are searched.
    zero <- which(is.na(at))
    if (length(zero) > 0L) {
      at[zero] <- cell_positions(step[zero] + block[zero] * n_steps, as.double(cells))
    }
    at
  }
  columns <- list()
  first <- steps$first
  if (starts) {
    begins <- first >= 1L & first <= n_steps
    if (!is.null(first_piece)) begins <- begins & first_piece
    begins <- which(begins)
    columns$starts <- tabulate(position(first[begins], block[begins], begins), n_cells)
  }
  if (running) {
    # The ranges of cells of each pulse, begun less ended, counted on: the
    # cells between a range's first and last in the table are its own.
    first <- pmax(first, 1L)
    last <- pmin(steps$last, n_steps)
    inside <- which(first <= last)
    # (A range that ends in the last cell ends past the table: not counted.)
    begun <- tabulate(position(first[inside], block[inside], inside), n_cells)
    ended <- tabulate(position(last[inside], block[inside], inside) + 1L, n_cells)
    columns$running <- cumsum(begun - ended)
  }
  columns
}
