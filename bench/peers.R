# What an R user would write instead of Velmora, starting from the raw
# start, end and intensity as a user has them. None of the unit-step peers is
# exact step by step: they regroup the additions, so totals differ in the
# last bits, and running sums leave residue on steps that no pulse touches.

# The steps of pulses on unit steps from 0, as a user places them: the step
# of the start, the step of the end, and the first whole step.
place_on_unit_steps <- function(start, end) {
  a <- as.integer(floor(start))
  b <- pmax(as.integer(ceiling(end)) - 1L, a)
  list(a = a, b = b, c = a + 1L)
}

# Running sums over the steps: whole steps through a difference array and
# cumsum(), the start and end pieces summed per step with rowsum().
peer_running_sums <- function(start, end, intensity, n_steps) {
  placed <- place_on_unit_steps(start, end)
  a <- placed$a
  b <- placed$b
  c <- placed$c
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
peer_sorted_cumsum <- function(start, end, intensity, n_steps) {
  placed <- place_on_unit_steps(start, end)
  a <- placed$a
  b <- placed$b
  c <- placed$c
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
peer_data_table <- function(start, end, intensity, n_steps) {
  placed <- place_on_unit_steps(start, end)
  a <- placed$a
  b <- placed$b
  c <- placed$c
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

# --- Steps of any lengths, in groups ----------------------------------------
# Each returns a matrix with one row per step and one column per group, in
# the sorted order of the groups.

# findInterval() for the first and last step of each pulse, one row per
# pulse and step it covers, and rowsum() per step and group.
peer_findinterval_groups <- function(start, end, intensity, breaks, group) {
  start <- as.double(start)
  end <- as.double(end)
  breaks <- as.double(breaks)
  intensity <- rep_len(intensity, length(start))
  n_steps <- length(breaks) - 1L
  first <- findInterval(start, breaks)
  last <- findInterval(end, breaks, left.open = TRUE)
  covered <- last - first + 1L
  row <- rep.int(seq_along(first), covered)
  step <- sequence(covered, first)
  overlap <- pmin(end[row], breaks[step + 1L]) - pmax(start[row], breaks[step])
  groups <- sort(unique(group))
  code <- match(group, groups)
  key <- (code[row] - 1L) * n_steps + step
  sums <- rowsum(overlap * intensity[row], key)
  totals <- numeric(n_steps * length(groups))
  totals[as.integer(rownames(sums))] <- sums[, 1]
  matrix(totals, n_steps, dimnames = list(NULL, groups))
}

steps_table_dt <- function(breaks) {
  breaks <- as.double(breaks)
  data.table::data.table(step = seq_len(length(breaks) - 1L), from = breaks[-length(breaks)],
                         to = breaks[-1L])
}

wide_totals_dt <- function(sums, n_steps, groups) {
  totals <- matrix(0, n_steps, length(groups), dimnames = list(NULL, groups))
  totals[cbind(sums$step, match(sums$group, groups))] <- sums$total
  totals
}

# A non-equi join of the pulses to the steps they overlap, overlaps summed
# per step and group.
peer_dt_join <- function(start, end, intensity, breaks, group) {
  pulses <- data.table::data.table(start = as.double(start), end = as.double(end),
                                   intensity = intensity, group = group)
  steps <- steps_table_dt(breaks)
  sums <- pulses[steps, on = list(start < to, end > from), nomatch = NULL,
                 allow.cartesian = TRUE,
                 list(step = i.step, group = x.group,
                      value = x.intensity * (pmin(x.end, i.to) - pmax(x.start, i.from)))
                 ][, list(total = sum(value)), keyby = list(step, group)]
  wide_totals_dt(sums, length(breaks) - 1L, sort(unique(group)))
}

# foverlaps() of the pulses with the steps, the same sums.
peer_dt_foverlaps <- function(start, end, intensity, breaks, group) {
  pulses <- data.table::data.table(start = as.double(start), end = as.double(end),
                                   intensity = intensity, group = group)
  steps <- steps_table_dt(breaks)
  data.table::setkeyv(steps, c("from", "to"))
  joined <- data.table::foverlaps(pulses, steps, by.x = c("start", "end"),
                                  by.y = c("from", "to"), type = "any", nomatch = NULL)
  sums <- joined[, list(step, group,
                        value = intensity * (pmin(end, to) - pmax(start, from)))
                 ][value > 0 | is.na(value), list(total = sum(value)), keyby = list(step, group)]
  wide_totals_dt(sums, length(breaks) - 1L, sort(unique(group)))
}

# Person-days per year and group by counting: entries and exits tabulated
# per day and group, a running sum per group, and the days summed per year.
# Written for Dates on whole days, as a user who knows the data would.
peer_day_counts <- function(entry, exit, breaks, group) {
  first <- as.integer(breaks[[1]])
  n_days <- as.integer(breaks[[length(breaks)]]) - first
  groups <- sort(unique(group))
  code <- match(group, groups)
  offset <- (code - 1L) * n_days - first
  cells <- n_days * length(groups)
  change <- tabulate(as.integer(entry) + offset + 1L, cells) -
    tabulate(as.integer(exit) + offset + 1L, cells)
  present <- apply(matrix(change, n_days), 2L, cumsum)
  year <- findInterval(first + seq_len(n_days) - 1L, as.integer(breaks))
  totals <- rowsum(present, year, reorder = FALSE)
  dimnames(totals) <- list(NULL, groups)
  totals
}
