# Which step of a grid holds a time, and the cells that pieces of pulses reach.

as_plain_times <- function(x) {
  x <- as.double(unclass(x))
  attributes(x) <- NULL
  x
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

# The steps of each time both ways: `from`, the step [b[k], b[k + 1]) that
# holds it, and `before`, the step (b[k], b[k + 1]] that holds the instant
# just before it (see locate_on_grid()). On a regular grid of whole boundaries,
# whole times divide exactly: the quotient's floor is the step from 0, and a
# whole quotient is a boundary.
step_index_both <- function(t, grid) {
  if (grid$type == "regular" && grid$whole && length(t) > 0L) {
    quotient <- (t - grid$origin) / grid$step
    step <- floor(quotient)
    lowest <- min(t)
    highest <- max(t)
    if (all(t == round(t)) && abs(lowest - grid$origin) < 2^52 &&
        abs(highest - grid$origin) < 2^52) {
      n_steps <- grid$n_steps
      from <- as.integer(pmin(pmax(step + 1, 0), n_steps + 1))
      before <- from - (quotient == step & step >= 0 & step <= n_steps)
      return(list(from = from, before = before))
    }
  }
  list(from = locate_on_grid(t, grid, "start"), before = locate_on_grid(t, grid, "end"))
}

# Whole breaks are located in a table of the step of each unit (day or
# second) while the table is no longer than this, or than a few times the
# times located: it costs a pass over the units, a search of the breaks a
# pass over the times for each halving.
max_day_table_units <- 1e7

# The step (from 1) of the grid that holds each time, by the rule of what the
# time is (see locate_times()): for a start or an instant ("start",
# "point"), the step [b[k], b[k + 1]) that holds it, 0 before the grid and
# `n_steps + 1` from its last boundary on; for an end ("end"), the step
# (b[k], b[k + 1]] that holds it, which is the step of the instant just
# before it. Regular grids find it by arithmetic on the boundaries as the
# placement computes them, grids of whole days in a table of the days,
# others by locate_times() on the breaks.
locate_on_grid <- function(t, grid, rule = c("start", "end", "point")) {
  rule <- match.arg(rule)
  left_open <- rule == "end"
  n_steps <- grid$n_steps
  if (grid$type == "regular") {
    origin <- grid$origin
    step <- grid$step
    # Steps counted from 0, within one step either side of the grid.
    k <- floor(pmin(pmax((t - origin) / step, -1), n_steps + 1))
    # Division rounds: settle on the boundaries themselves.
    k <- k - (if (left_open) grid_boundary(k, origin, step) >= t
              else grid_boundary(k, origin, step) > t)
    k <- k + (if (left_open) grid_boundary(k + 1, origin, step) < t
              else grid_boundary(k + 1, origin, step) <= t)
    return(as.integer(pmin(pmax(k + 1, 0), n_steps + 1)))
  }
  breaks <- grid$breaks
  first <- grid$first
  units <- grid$last - first
  if (grid$whole && units <= max(max_day_table_units, 4 * length(t))) {
    widths <- diff(breaks)
    step_of_unit <- c(0L, rep.int(seq_len(n_steps), widths), n_steps + 1L)
    unit <- if (left_open) ceiling(t) - first else floor(t) - first + 1
    unit <- pmin(pmax(unit, 0), units + 1)
    return(step_of_unit[unit + 1L])
  }
  locate_times(t, breaks, rule)
}
