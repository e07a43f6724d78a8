# What an R user would write instead of the native routines, on the same
# placed pulses (unit steps, times in steps). None of these is exact step by
# step: they regroup the additions, so totals differ in the last bits, and
# running sums leave residue on steps that no pulse touches.

# Running sums over the steps: whole steps through a difference array and
# cumsum(), the start and end pieces summed per step with rowsum().
peer_running_sums <- function(start, end, intensity, n_steps, a, b, c) {
  single <- a == b
  multi <- !single
  pieces <- numeric(n_steps)
  add_per_step <- function(totals, index, value) {
    sums <- rowsum(value, index, reorder = FALSE)
    at <- as.integer(rownames(sums)) + 1L
    totals[at] <- totals[at] + sums[, 1]
    totals
  }
  pieces <- add_per_step(pieces, b[single], (end[single] - start[single]) * intensity[single])
  pieces <- add_per_step(pieces, a[multi], (c[multi] - start[multi]) * intensity[multi])
  pieces <- add_per_step(pieces, b[multi], (end[multi] - b[multi]) * intensity[multi])
  whole <- multi & c < b
  change <- numeric(n_steps + 1L)
  starts <- rowsum(intensity[whole], c[whole], reorder = FALSE)
  ends <- rowsum(-intensity[whole], b[whole], reorder = FALSE)
  at <- as.integer(rownames(starts)) + 1L
  change[at] <- change[at] + starts[, 1]
  at <- as.integer(rownames(ends)) + 1L
  change[at] <- change[at] + ends[, 1]
  pieces + cumsum(change)[seq_len(n_steps)]
}

# The same decomposition with the per-step sums done by tabulating sorted
# indices: order() once, cumsum(), and differences at the group ends.
peer_sorted_cumsum <- function(start, end, intensity, n_steps, a, b, c) {
  single <- a == b
  whole <- !single & c < b
  index <- c(b[single], a[!single], b[!single], c[whole], b[whole])
  value <- c((end[single] - start[single]) * intensity[single],
             (c[!single] - start[!single]) * intensity[!single],
             (end[!single] - b[!single]) * intensity[!single],
             intensity[whole], -intensity[whole])
  kind <- rep(c(0L, 1L), c(length(index) - 2L * sum(whole), 2L * sum(whole)))
  # Pieces go straight to their step, whole-step changes into a running sum.
  key <- index * 2L + kind
  o <- order(key, method = "radix")
  running <- cumsum(value[o])
  key_sorted <- key[o]
  last <- c(key_sorted[-1L] != key_sorted[-length(key_sorted)], TRUE)
  group_sum <- diff(c(0, running[last]))
  group_key <- key_sorted[last]
  pieces <- numeric(n_steps)
  change <- numeric(n_steps + 1L)
  is_piece <- group_key %% 2L == 0L
  pieces[group_key[is_piece] %/% 2L + 1L] <- group_sum[is_piece]
  change[group_key[!is_piece] %/% 2L + 1L] <- group_sum[!is_piece]
  pieces + cumsum(change)[seq_len(n_steps)]
}

# data.table's grouped sums for the per-step sums (only where installed).
peer_data_table <- function(start, end, intensity, n_steps, a, b, c) {
  single <- a == b
  whole <- !single & c < b
  pieces <- data.table::data.table(
    step = c(b[single], a[!single], b[!single]),
    value = c((end[single] - start[single]) * intensity[single],
              (c[!single] - start[!single]) * intensity[!single],
              (end[!single] - b[!single]) * intensity[!single])
  )[, list(value = sum(value)), keyby = "step"]
  changes <- data.table::data.table(
    step = c(c[whole], b[whole]),
    value = c(intensity[whole], -intensity[whole])
  )[, list(value = sum(value)), keyby = "step"]
  totals <- numeric(n_steps)
  totals[pieces$step + 1L] <- pieces$value
  change <- numeric(n_steps + 1L)
  change[changes$step + 1L] <- changes$value
  totals + cumsum(change)[seq_len(n_steps)]
}
