# Futures: the number of workers of the user's plan, and grouped totals with
# the groups split over the workers. The chunks' futures are in
# chunk-futures.R.
# Nothing here sets a plan; the user chooses where futures run.

future_workers <- function() {
  if (!requireNamespace("future", quietly = TRUE)) return(1L)
  workers <- future::nbrOfWorkers()
  if (is.infinite(workers)) 2L else as.integer(workers)
}

# Grouped totals with the groups split into blocks of columns, one future
# each, when a plan with workers is set and the table is large: every column
# is computed from its group's pulses alone, as in one call, so the columns
# are the same bit for bit.
accumulate_by_group_in_futures <- function(pulses, grid, by, workers) {
  groups <- levels(by)
  codes <- as.integer(by)
  block_of_group <- ceiling(seq_along(groups) * workers / length(groups))
  block_of_pulse <- block_of_group[codes]
  futures <- lapply(seq_len(workers), function(block) {
    rows <- which(block_of_pulse == block)
    members <- which(block_of_group == block)
    part <- subset_pulses(pulses, rows)
    part_by <- structure(codes[rows] - (members[[1]] - 1L), levels = groups[members],
                         class = "factor")
    future::future(quote(compute(part, grid, part_by)), substitute = FALSE,
                   globals = list(compute = accumulate_by_group, part = part, grid = grid,
                                  part_by = part_by),
                   packages = "Velmora", seed = NULL)
  })
  columns <- lapply(futures, future::value)
  totals <- do.call(cbind, columns)
  dimnames(totals) <- list(NULL, groups)
  totals
}

# Large enough for futures to pay: many groups and many pulses. Below these,
# sending the pulses to the workers costs more than placing them here.
min_pulses_for_group_futures <- 2e5
min_groups_for_group_futures <- 4L

use_group_futures <- function(n_pulses, n_groups) {
  if (n_pulses < min_pulses_for_group_futures || n_groups < min_groups_for_group_futures) {
    return(0L)
  }
  workers <- future_workers()
  if (workers < 2L) return(0L)
  min(workers, n_groups %/% 2L)
}

