# A plain-R sweep of the levels within each row of a table of steps: for
# each row (its `from`, `to` and group), the instants at which the level
# can change there, the level between each two (the sum of the pulses with
# start <= t < end) and the time for which it holds; from those, the time
# above and below each level, the quantiles over time, the level at the
# row's start, and the pulses that start and run in it. Times in the unit
# of the grid (seconds for date-times, days for Dates).
levels_by_brute_force <- function(table, start, end, intensity, group = NULL,
                                  above = numeric(), below = numeric(), probs = numeric()) {
  start <- as.numeric(start)
  end <- as.numeric(end)
  if (length(intensity) == 1L) intensity <- rep(intensity, length(start))
  from <- as.numeric(table$from)
  to <- as.numeric(table$to)
  row_group <- if (is.null(group)) rep("", nrow(table)) else as.character(table$group)
  if (is.null(group)) group <- rep("", length(start))
  rows <- lapply(seq_len(nrow(table)), function(r) {
    mine <- group == row_group[[r]]
    s <- start[mine]
    e <- end[mine]
    v <- intensity[mine]
    b0 <- from[[r]]
    b1 <- to[[r]]
    instants <- sort(unique(c(b0, b1, s[s > b0 & s < b1], e[e > b0 & e < b1])))
    left <- instants[-length(instants)]
    time <- diff(instants)
    level <- vapply(left, function(t) sum(v[s <= t & t < e]), numeric(1))
    width <- b1 - b0
    by_level <- order(level)
    reached <- cumsum(time[by_level])
    quantiles <- vapply(probs, function(p) level[by_level][which(reached >= p * width)[1]],
                        numeric(1))
    c(vapply(above, function(a) sum(time[level > a]), numeric(1)),
      vapply(below, function(a) sum(time[level < a]), numeric(1)),
      quantiles,
      census = sum(v[s <= b0 & b0 < e]),
      starts = sum(s >= b0 & s < b1),
      running = sum((s < e & s < b1 & e > b0) | (s == e & s >= b0 & s < b1)))
  })
  result <- as.data.frame(do.call(rbind, rows))
  names(result) <- c(paste0("above", seq_along(above)), paste0("below", seq_along(below)),
                     paste0("p", seq_along(probs)), "census", "starts", "running")
  result
}

# Times of the grid's unit in the unit of a table's `length`, divided as
# the table divides them: Dates count days, date-times seconds.
in_unit_of_length <- function(x, table) {
  unit <- attr(table$length, "units")
  if (is.null(unit) || inherits(table$from, "Date")) return(x)
  size <- c(secs = 1, mins = 60, hours = 3600, days = 86400)[[unit]]
  if (size == 1) x else x / size
}

plain <- function(x) {
  attributes(x) <- NULL
  x
}
