# The table of steps, the one output of step_totals() on every path: for
# each row (a cell: a step of the grid in a block), the columns of its step
# (from, to, the offset from UTC of date-times, length), its calendar
# period and its band on each further time scale (when there are any), its
# group, then the statistics. Rows come block by block (group, then bands),
# step by step. The labels of periods and bands are made here too.

# The class of a table of steps, in front of that of the data frame, so that
# autoplot() finds it and everything else treats it as the data frame it is.
steps_class <- "velmora_steps"

# `columns` are the statistics, one value per row. The rows are every cell
# (`cells` NULL) or the cells given, as indices or as their steps and blocks
# (blocks from 0). Every cell repeats the columns of steps and blocks, which
# costs less than gathering them by index on long tables.
steps_table <- function(grid, blocks, columns, cells = NULL, about = list(), call = NULL) {
  n_steps <- grid$n_steps
  n_blocks <- blocks$n_blocks
  if (is.null(cells)) {
    n_rows <- n_steps * n_blocks
    of_step <- function(column) repeat_column(column, times = n_blocks)
    of_block <- function(column) repeat_column(column, each = n_steps)
  } else {
    if (is.list(cells)) {
      step <- cells$step
      block <- cells$block
    } else {
      step <- (cells - 1L) %% n_steps + 1L
      block <- (cells - 1L) %/% n_steps
    }
    n_rows <- length(step)
    of_step <- function(column) gather_column(column, step)
    of_block <- function(column) gather_column(column, block + 1L)
    if (n_rows == 0L) columns <- lapply(columns, function(x) x[0L])
  }
  steps <- step_columns(grid)
  table <- lapply(steps, of_step)
  block_of_each <- seq_len(n_blocks) - 1L
  n_bands <- blocks$n_bands
  if (length(blocks$scales) > 0L) {
    table$period <- of_step(period_labels(steps))
    band <- block_of_each %% n_bands
    # The band of each scale, from the last (the least significant).
    inner <- 1L
    scale_columns <- list()
    for (scale in rev(blocks$scales)) {
      k <- (band %/% inner) %% scale$n_bands + 1L
      inner <- inner * scale$n_bands
      scale_columns <- c(structure(list(scale$breaks[k], scale$breaks[k + 1L],
                                        structure(k, levels = band_labels(scale$breaks),
                                                  class = "factor")),
                                   names = paste0(scale$name, c("_from", "_to", "_band"))),
                         scale_columns)
    }
    table <- c(table, lapply(scale_columns, of_block))
  }
  groups <- character()
  by <- blocks$by
  if (!is.null(by)) {
    group <- block_of_each %/% n_bands + 1L
    values <- attr(by, "columns") %||%
      list(group = structure(seq_len(nlevels(by)), levels = levels(by), class = "factor"))
    groups <- names(values)
    table <- c(table, lapply(values, function(v) of_block(gather_column(v, group))))
  }
  # Two columns of one name are refused; which made them is found only then.
  if (anyDuplicated(c(names(table), names(columns))) > 0L) {
    check_steps_columns(steps_column_roles(names(steps), names(blocks$scales), groups,
                                           names(columns)), call = call)
  }
  table <- structure(c(table, columns), class = c(steps_class, "data.frame"),
                     row.names = .set_row_names(n_rows))
  attr(table, "steps") <- c(list(groups = groups, kind = grid$kind), about)
  table
}

# The columns of the grid's steps, one value per step.
step_columns <- function(grid) {
  boundaries <- grid_boundaries(grid)
  n_steps <- grid$n_steps
  kind <- grid$kind
  starts <- boundaries[-(n_steps + 1L)]
  steps <- list(from = as_time_kind(starts, kind, grid$tz),
                to = as_time_kind(boundaries[-1L], kind, grid$tz))
  if (kind == "POSIXct") steps$offset <- format_utc_offset(step_offsets(starts, grid$tz))
  steps$length <- step_lengths(grid_widths(grid), kind)
  steps
}

# Elements `rows` of a column, with its class and attributes: date-times,
# lengths and factors are gathered as plain numbers, which costs less than
# their `[` methods on long tables.
gather_column <- function(column, rows) {
  kept <- attributes(column)
  kept$names <- NULL
  values <- unclass(column)[rows]
  attributes(values) <- kept
  values
}

# A column repeated `times` over (the steps, for each block) or each element
# `each` times (the blocks, for each step), with its class and attributes,
# as plain numbers for the same reason.
repeat_column <- function(column, times = 1L, each = 1L) {
  kept <- attributes(column)
  kept$names <- NULL
  values <- if (each == 1L) rep.int(unclass(column), times) else rep(unclass(column), each = each)
  attributes(values) <- kept
  values
}

# Step lengths as a difftime in one unit for the whole table, the largest
# in which the shortest step is at least 1 (hours up to a week, so that
# days of 23 and 25 hours show), days for Dates; numbers stay numbers.
step_lengths <- function(lengths, kind) {
  if (kind == "numeric") return(lengths)
  if (kind == "Date") return(structure(lengths, units = "days", class = "difftime"))
  shortest <- if (length(lengths) > 0L) min(lengths) else 3600
  units <- if (shortest < 60) "secs" else if (shortest < 3600) "mins" else
    if (shortest < 7 * 86400) "hours" else "days"
  size <- c(secs = 1, mins = 60, hours = 3600, days = 86400)[[units]]
  structure(if (size == 1) lengths else lengths / size, units = units, class = "difftime")
}

# The offsets from UTC at many sorted instants. Reading the clock costs more
# than the placement on long grids, and offsets change a few times a year:
# they are read at instants some hours apart, and in full only between two
# readings that differ (no zone changes its clock and back within hours).
# Short grids are read in full, which costs less than sampling them.
min_steps_sampled_for_offsets <- 1000L
step_offsets <- function(times, tz) {
  n <- length(times)
  if (n <= min_steps_sampled_for_offsets) return(utc_offset(times, tz))
  every <- max(1L, as.integer(6 * 3600 / max(1, min(diff(times)))))
  sampled <- unique(c(seq.int(1L, n, by = every), n))
  at_samples <- utc_offset(times[sampled], tz)
  offsets <- rep.int(at_samples[-length(sampled)], diff(sampled))
  offsets[n] <- at_samples[[length(sampled)]]
  for (k in which(at_samples[-1L] != at_samples[-length(sampled)])) {
    rows <- sampled[[k]]:sampled[[k + 1L]]
    offsets[rows] <- utc_offset(times[rows], tz)
  }
  offsets
}

# Offsets from UTC as the clock writes them: "+01:00", "-03:30".
format_utc_offset <- function(seconds) {
  distinct <- unique(seconds)
  minutes <- abs(distinct) %/% 60
  labels <- sprintf("%s%02d:%02d", ifelse(distinct < 0, "-", "+"), minutes %/% 60, minutes %% 60)
  labels[match(seconds, distinct)]
}

# Labels of bands: "60-64" for [60, 65) of whole numbers, "60" for a band of
# one, "85+" for an open band; "0.5-2.5" for others.
band_labels <- function(breaks) {
  n <- length(breaks)
  low <- breaks[-n]
  high <- breaks[-1L]
  whole <- all(low == trunc(low)) && all(high[is.finite(high)] == trunc(high[is.finite(high)]))
  label <- function(x) vapply(x, format, character(1), scientific = FALSE, digits = 15)
  labels <- if (whole) {
    ifelse(high - low == 1, label(low), paste0(label(low), "-", label(high - 1)))
  } else {
    paste0(label(low), "-", label(high))
  }
  labels[!is.finite(high)] <- paste0(label(low[!is.finite(high)]), "+")
  labels
}

# The calendar period of each step as a factor in the order of the steps:
# "1990" for a calendar year, "1990-1994" for years together, "1990-03" for
# a calendar month, the start's date (and clock time) otherwise; numbers as
# bands are labelled.
period_labels <- function(steps) {
  from <- steps$from
  to <- steps$to
  if (length(from) == 0L) return(factor(character()))
  # Numbers as bands of the steps' bounds ("1995-1999" for [1995, 2000)).
  if (is.numeric(from) && !inherits(from, c("Date", "POSIXct"))) {
    return(factor_in_order(band_labels(c(from, to[[length(to)]]))))
  }
  start <- as.POSIXlt(from)
  end <- as.POSIXlt(to)
  midnight <- function(x) x$hour == 0 & x$min == 0 & x$sec == 0
  new_month <- all(start$mday == 1 & end$mday == 1 & midnight(start) & midnight(end))
  if (new_month && all(start$mon == 0 & end$mon == 0)) {
    first <- start$year + 1900
    last <- end$year + 1900 - 1
    labels <- ifelse(first == last, first, paste0(first, "-", last))
  } else if (new_month && all((end$year - start$year) * 12 + end$mon - start$mon == 1)) {
    labels <- sprintf("%d-%02d", start$year + 1900, start$mon + 1)
  } else if (inherits(from, "Date") || all(midnight(start))) {
    labels <- format(from, "%Y-%m-%d")
  } else {
    labels <- format(from, "%Y-%m-%d %H:%M:%S")
    # The two 02:00 of a fall-back night differ in their offset.
    if (anyDuplicated(labels) && !is.null(steps$offset)) labels <- paste(labels, steps$offset)
  }
  factor_in_order(as.character(labels))
}

factor_in_order <- function(labels) {
  structure(seq_along(labels), levels = make.unique(labels), class = "factor")
}
