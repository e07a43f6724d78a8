# Events at the ends of pulses (a death, a failure, the end of a job),
# counted in the cell where the pulse's time at risk ended.

# The count of events per cell (block by block). An event belongs to the
# cell that holds its pulse's last instant: the step whose interval
# (b[k], b[k + 1]] holds the end, so that a pulse ending on a boundary or on
# the start of an age band counts in the cell before it, where its time
# ended; a pulse of length zero counts in the step [b[k], b[k + 1]) that
# holds its instant. The piece that holds the pulse's end carries its age
# band; a pulse whose end lies beyond the grid or the bands counts nowhere.
count_events <- function(pieces, events, boundaries, n_blocks) {
  n_steps <- length(boundaries) - 1L
  n_cells <- n_steps * n_blocks
  if (n_cells == 0L) return(numeric())
  last <- which(pieces$ends_pulse)
  count <- events[pieces$pulse[last]]
  with_events <- count > 0
  last <- last[with_events]
  count <- count[with_events]
  start <- pieces$start[last]
  end <- pieces$end[last]
  zero <- start == end
  step <- findInterval(end, boundaries, left.open = TRUE)
  if (any(zero)) step[zero] <- findInterval(end[zero], boundaries)
  inside <- step >= 1L & step <= n_steps
  cell <- step[inside] + pieces$block[last][inside] * n_steps
  count <- count[inside]
  if (all(count == 1)) return(as.double(tabulate(cell, n_cells)))
  totals <- numeric(n_cells)
  sums <- rowsum(count, cell, reorder = FALSE)
  totals[as.integer(rownames(sums))] <- sums[, 1]
  totals
}

# Events as whole counts of 0 or more, one per pulse.
check_events <- function(events, n) {
  if (!(is.logical(events) || (is.numeric(events) && !is.object(events)))) {
    stop(sprintf("`events` must be logical or whole numbers, not %s.", describe_class(events)),
         call. = FALSE)
  }
  if (length(events) != n && length(events) != 1L) {
    stop(sprintf("`events` must have length 1 or the length of `start` (%d), not %d.", n,
                 length(events)), call. = FALSE)
  }
  events <- as.double(events)
  bad <- which(is.na(events) | events < 0 | events != trunc(events) | is.infinite(events))
  if (length(bad) > 0L) {
    stop(sprintf("`events` must be whole numbers of 0 or more, but is %s at pulse %d.",
                 format(events[[bad[[1]]]]), bad[[1]]), call. = FALSE)
  }
  if (length(events) == 1L && n != 1L) events <- rep(events, n)
  events
}
