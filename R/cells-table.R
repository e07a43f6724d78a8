# The table of cells: the columns of each cell's step (as the table of one
# time scale has them), its calendar period and bands as labels ready for
# models, its group, then the counts.

# The cells, all (`cells` NULL) or those given (as indices, or as their
# steps and blocks), in the order of group, bands and step.
cells_table <- function(grid, cells, blocks, columns, about = list()) {
  n_steps <- grid$n_steps
  if (is.list(cells)) {
    step <- cells$step
    block <- cells$block
  } else {
    if (is.null(cells)) cells <- seq_len(n_steps * blocks$n_blocks)
    step <- (cells - 1L) %% n_steps + 1L
    block <- (cells - 1L) %/% n_steps
  }
  steps <- steps_table(grid, numeric(n_steps), NULL)
  table <- lapply(unclass(steps)[setdiff(names(steps), c("total", "mean"))], gather_column,
                  rows = step)
  n_bands <- blocks$n_bands
  if (length(blocks$scales) > 0L) {
    table$period <- gather_column(period_labels(steps), step)
    band <- block %% n_bands
    # The band of each scale, from the last (the least significant).
    inner <- 1L
    scale_columns <- list()
    for (scale in rev(blocks$scales)) {
      k <- (band %/% inner) %% scale$n_bands + 1L
      inner <- inner * scale$n_bands
      name <- scale$name
      scale_columns <- c(structure(list(scale$breaks[k], scale$breaks[k + 1L],
                                        structure(k, levels = band_labels(scale$breaks),
                                                  class = "factor")),
                                   names = paste0(name, c("_from", "_to", "_band"))),
                         scale_columns)
    }
    table <- c(table, scale_columns)
  }
  groups <- character()
  by <- blocks$by
  if (!is.null(by)) {
    group <- block %/% n_bands + 1L
    values <- attr(by, "columns")
    values <- if (is.null(values)) {
      list(group = structure(group, levels = levels(by), class = "factor"))
    } else {
      lapply(values, function(v) v[group])
    }
    groups <- names(values)
    table <- c(table, values)
  }
  if (length(step) == 0L) columns <- lapply(columns, function(x) x[0L])
  table <- structure(c(table, columns), class = c(steps_class, "data.frame"),
                     row.names = .set_row_names(length(step)))
  attr(table, "steps") <- c(list(groups = groups, kind = grid$kind), about)
  table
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
