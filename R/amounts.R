# Amounts: each pulse holds an amount (energy, a dose, a cost) spread evenly
# over its duration, instead of an intensity. This file owns their check and
# their totals on any grid.
#
# Dividing an amount by its duration and placing the quotient as an
# intensity would round twice, and the pieces of a pulse would not add up to
# its amount. Instead each piece is the difference of the pulse's cumulative
# amount at the two ends of its part of the step, and every cumulative
# amount is rounded to a multiple of one quantum, a power of two chosen from
# the sum of the absolute amounts of the group (2^-53 of it, rounded up to a
# power of two). Every piece, every total and every partial sum is then a
# multiple of the quantum no larger than 2^53 quanta, so all of them are
# exact, added in any order: the pieces of a pulse add up to its amount
# rounded to the quantum (the amount itself when it is a whole number), and
# the totals of a group add up to the sum of its amounts inside the grid.
# A piece differs from the exact share by at most half a quantum.

# At most this many pieces are made at a time.
max_amount_pieces <- 4e6

check_amount <- function(amount, n, columns = NULL, call = rlang::caller_env()) {
  words <- arg_words("amount", columns)
  column <- arg_column("amount", columns)
  only_missing <- is.logical(amount) && all(is.na(amount))
  if (!only_missing && (!is.numeric(amount) || is.object(amount))) {
    stop_velmora(sprintf("%s must be numeric, not %s.", words, describe_class(amount)),
                 "bad_argument", argument = "amount", column = column, call = call)
  }
  if (length(amount) != 1L && length(amount) != n) {
    stop_velmora(sprintf("%s must have length 1 or the length of %s (%d), not %d.", words,
                         arg_words("start", columns), n, length(amount)), "bad_argument",
                 argument = "amount", column = column, call = call)
  }
  amount <- as.double(amount)
  if (length(amount) == 1L && n != 1L) amount <- rep(amount, n)
  amount
}

# The totals of amounts on a grid: a vector of n_steps totals per block.
accumulate_amounts <- function(pulses, amount, grid, block = NULL, n_blocks = 1L) {
  n_steps <- grid$n_steps
  n_cells <- n_steps * n_blocks
  totals <- numeric(n_cells)
  if (n_steps == 0L || length(amount) == 0L) return(totals)
  breaks <- grid_boundaries(grid)
  first <- breaks[[1]]
  last <- breaks[[n_steps + 1L]]
  start <- as.double(pulses$start)
  end <- as.double(pulses$end)
  quantum <- amount_quantum(amount, block, n_blocks)
  quantum <- if (is.null(block)) rep.int(quantum, length(amount)) else quantum[block + 1L]
  round_to <- function(x, q) round(x / q) * q

  # A pulse of length zero puts its amount in the step that holds its
  # instant; one at the grid's last boundary is outside it.
  instant <- which(start == end & start >= first & start < last)
  if (length(instant) > 0L) {
    step <- locate_times(start[instant], breaks, "point")
    cell <- step - 1L + if (is.null(block)) 0L else block[instant] * n_steps
    piece <- amount[instant]
    finite <- is.finite(piece)
    piece[finite] <- round_to(piece[finite], quantum[instant][finite])
    totals <- totals + add_pieces(piece, cell, n_cells)
  }

  kept <- which(end > start & end > first & start < last)
  if (length(kept) == 0L) return(totals)
  low <- pmax(start[kept], first)
  high <- pmin(end[kept], last)
  first_step <- locate_times(low, breaks, "start")
  last_step <- locate_times(high, breaks, "end")
  counts <- last_step - first_step + 1L
  # Batches of whole pulses, of a bounded number of pieces each.
  batch <- cumsum(as.double(counts)) %/% max_amount_pieces
  # The batches are runs of rows, in order.
  last_rows <- c(which(batch[-1L] != batch[-length(batch)]), length(batch))
  first_rows <- c(1L, last_rows[-length(last_rows)] + 1L)
  for (b in seq_along(last_rows)) {
    rows <- first_rows[[b]]:last_rows[[b]]
    # The cumulative amount of each pulse at its low end, at every boundary
    # inside it and at its high end; a piece is the difference of two
    # neighbours, in the step that ends at the upper one.
    n_points <- counts[rows] + 1L
    point <- sequence(n_points) - 1L
    pulse <- rep.int(rows, n_points)
    at <- kept[pulse]
    time <- breaks[first_step[pulse] + point]
    first_point <- cumsum(c(1L, n_points[-length(n_points)]))
    last_point <- cumsum(n_points)
    time[first_point] <- low[rows]
    time[last_point] <- high[rows]
    origin <- start[at]
    q <- quantum[at]
    total <- amount[at]
    cumulative <- round(total * ((time - origin) / (end[at] - origin)) / q) * q
    piece <- cumulative[-1L] - cumulative[-length(cumulative)]
    # Infinite and missing amounts fill every step they cover, as
    # intensities do.
    odd <- !is.finite(total[-1L])
    piece[odd] <- total[-1L][odd]
    keep <- point[-1L] != 0L
    step <- (first_step[pulse] + point - 1L)[-1L][keep]
    cell <- if (is.null(block)) step - 1L else step - 1L + block[at][-1L][keep] * n_steps
    totals <- totals + add_pieces(piece[keep], cell, n_cells)
  }
  totals
}

# The quantum of each block: 2^-53 of its sum of finite absolute amounts,
# rounded up to a power of two (1 for a block without such amounts).
amount_quantum <- function(amount, block, n_blocks) {
  size <- abs(amount)
  size[!is.finite(size)] <- 0
  sums <- if (is.null(block)) sum(size) else as.vector(rowsum(size, block, reorder = TRUE))
  if (!is.null(block)) {
    all_sums <- numeric(n_blocks)
    all_sums[sort(unique(block)) + 1L] <- sums
    sums <- all_sums
  }
  quantum <- 2^(ceiling(log2(sums)) - 53)
  quantum[sums == 0] <- 1
  quantum
}

# Adds pieces into their cells with the unit-step routine, each as a pulse of
# one time unit within its cell: every contribution is the piece itself.
add_pieces <- function(piece, cell, n_cells) {
  n <- length(piece)
  cell <- as.integer(cell)
  discretization(numeric(n), rep.int(1, n), piece, n_cells, n, cell, cell, cell)
}

# The fixed lengths that `per` takes by name, in seconds: a year is 365.25
# days, as person-years are counted.
per_seconds <- c(sec = 1, min = 60, hour = 3600, day = 86400, week = 7 * 86400,
                 year = 365.25 * 86400)

# `per`, the time unit of the totals, as a number of time units (seconds for
# POSIXct, days for Date); NULL for the time unit itself. A count may have
# a fraction ("365.25 days"), since `per` is a length, not a grid.
check_per <- function(per, kind, call = rlang::caller_env()) {
  if (is.null(per)) return(NULL)
  per <- as_velmora_step(per, kind, call = call)
  if (is.character(per)) {
    length <- per_length(per)
    if (kind == "numeric") {
      stop_velmora(sprintf(paste0("`per` must be a number of time units for numeric times, ",
                                  "such as 60, not %s: numbers carry no unit of time."),
                           describe_value(per)), "bad_step", argument = "per", call = call)
    }
    if (is.null(length)) {
      message <- sprintf(paste0("`per` must be a fixed length of time, such as \"hour\", ",
                                "\"day\", \"year\" (365.25 days) or a number of time units, ",
                                "not %s."), describe_value(per))
      stop_velmora(message, "bad_step", argument = "per", call = call)
    }
    seconds <- length$count * per_seconds[[length$unit]]
    return(if (kind == "Date") seconds / 86400 else seconds)
  }
  check_step(per, kind, "per", call = call)
}

# A length spelt as a count (which may have a fraction) and a unit of
# `per_seconds`, such as "hour", "15 mins" or "365.25 days"; NULL when it is
# not one.
per_length <- function(per) {
  pattern <- "^\\s*([0-9]*\\.?[0-9]+)?\\s*([A-Za-z]+?)s?\\s*$"
  if (length(per) != 1L || is.na(per) || !grepl(pattern, per)) return(NULL)
  count <- sub(pattern, "\\1", per)
  count <- if (nzchar(count)) as.numeric(count) else 1
  unit <- sub(pattern, "\\2", per)
  if (unit == "DSTday") unit <- "day"
  if (!is.finite(count) || count <= 0 || !unit %in% names(per_seconds)) return(NULL)
  list(count = count, unit = unit)
}

# `per` as the label of an axis: "hour", "15 mins", "3600 secs".
per_label <- function(per, kind) {
  if (is.null(per)) {
    return(switch(kind, POSIXct = "sec", Date = "day", "time unit"))
  }
  if (is.character(per)) return(per)
  if (inherits(per, c("difftime", "Duration", "Period", "clock_duration"))) return(format(per))
  switch(kind, POSIXct = sprintf("%s secs", format(per)), Date = sprintf("%s days", format(per)),
         sprintf("%s time units", format(per)))
}
