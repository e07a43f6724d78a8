# The placement of the package's previous release, for numeric pulses on a
# regular grid with a whole step and origin (times counted from the origin)
# and on breaks (times mapped to step units). Kept to show that totals that
# were exact stay bit-identical, and how much closer the others now are.
previous_discretize <- function(start, end, intensity, step = 1, origin = 0, n_steps,
                                breaks = NULL) {
  intensity <- rep_len(as.double(intensity), length(start))
  if (is.null(breaks)) {
    low <- 0
    high <- n_steps * step
    start <- start - origin
    end <- end - origin
  } else {
    low <- breaks[[1]]
    high <- breaks[[length(breaks)]]
  }
  start[start < low] <- low
  end[end > high] <- high
  keep <- start < end
  start <- start[keep]
  end <- end[keep]
  intensity <- intensity[keep]
  if (!is.null(breaks)) {
    width <- diff(breaks)
    start_index <- findInterval(start, breaks)
    end_index <- findInterval(end, breaks, left.open = TRUE)
    start_units <- (start - breaks[start_index]) / width[start_index] + start_index - 1L
    end_units <- (end - breaks[end_index]) / width[end_index] + end_index - 1L
    totals <- discretization(start_units, end_units, intensity, length(width), length(start),
                             start_index - 1L, end_index - 1L, start_index)
    return(totals * width)
  }
  end_floor <- as.integer(end)
  end_unit <- end_floor - (end_floor == end)
  whole_step <- as.integer(step)
  start_step <- as.integer(start) %/% whole_step
  end_step <- end_unit %/% whole_step
  discretization2(start, end, intensity, n_steps, length(start), start_step, end_step,
                  (start_step + 1L) * whole_step, end_step * whole_step, step)
}
