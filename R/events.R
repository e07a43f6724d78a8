# Events at the ends of pulses (a death, a failure, the end of a job),
# counted in the cell where the pulse's time at risk ended.

# The count of events per cell (block by block). An event belongs to the
# cell that holds its pulse's last instant: the step whose interval
# (b[k], b[k + 1]] holds the end, so that a pulse ending on a boundary or on
# the start of an age band counts in the cell before it, where its time
# ended; a pulse of length zero counts in the step [b[k], b[k + 1]) that
# holds its instant. `end_band` is the age band (from 0) of the piece that
# holds each pulse's end, NA where the end lies beyond the bands; a pulse
# whose end lies beyond the grid or the bands counts nowhere.
count_events <- function(pulses, end_band, events, by, n_bands, grid) {
  n_steps <- grid$n_steps
  n_cells <- n_steps * n_bands * (if (is.null(by)) 1L else nlevels(by))
  if (n_cells == 0L) return(numeric())
  pulse <- if (anyNA(end_band)) which(events > 0 & !is.na(end_band))
           else if (is.logical(events)) which(events)
           else which(events > 0)
  if (length(pulse) == 0L) return(numeric(n_cells))
  count <- events[pulse]
  start <- as_plain_times(pulses$start[pulse])
  end <- as_plain_times(pulses$end[pulse])
  zero <- start == end
  step <- step_index(end, grid, left_open = TRUE)
  if (any(zero)) step[zero] <- step_index(end[zero], grid)
  group <- if (is.null(by)) 0L else as.integer(by[pulse]) - 1L
  block <- group * n_bands + end_band[pulse]
  inside <- step >= 1L & step <= n_steps
  cell <- step[inside] + block[inside] * n_steps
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
    stop_velmora(sprintf("`events` must be logical or whole numbers, not %s.",
                         describe_class(events)), "bad_argument", argument = "events")
  }
  if (length(events) != n && length(events) != 1L) {
    stop_velmora(sprintf("`events` must have length 1 or the length of `start` (%d), not %d.", n,
                         length(events)), "bad_argument", argument = "events")
  }
  if (is.logical(events)) {
    bad <- if (anyNA(events)) which(is.na(events)) else integer()
  } else {
    bad <- which(is.na(events) | events < 0 | events != trunc(events) | is.infinite(events))
  }
  # Logical events stay logical: each is a count of 0 or 1 as it is.
  if (!is.logical(events) || length(bad) > 0L) events <- as.double(events)
  if (length(bad) > 0L) {
    stop_velmora(sprintf("`events` must be whole numbers of 0 or more, but is %s at pulse %d.",
                         format(events[[bad[[1]]]]), bad[[1]]),
                 "bad_argument", argument = "events", pulse = bad[[1]])
  }
  if (length(events) == 1L && n != 1L) events <- rep(events, n)
  events
}
