# Expected counts: the time of each cell times a reference rate of the
# same bands and groups (an age band, a period, a sex), the denominator of
# an observed-over-expected ratio.

# The reference rates: a data frame with a numeric column `rate` (per unit
# of the totals, `per`) and the columns it is given on.
check_rates <- function(rates, call = rlang::caller_env()) {
  if (!is.data.frame(rates) || !"rate" %in% names(rates) || ncol(rates) < 2L) {
    stop_velmora(paste0("`expected` must be a data frame of reference rates: a column `rate` ",
                        "and the columns of the result it is given on, such as `age_band`."),
                 "bad_argument", argument = "expected", call = call)
  }
  rate <- rates[["rate"]]
  if (!is.numeric(rate) || any(rate < 0, na.rm = TRUE) || any(is.infinite(rate))) {
    stop_velmora("`expected$rate` must be finite numbers of 0 or more.", "bad_argument",
                 argument = "expected", call = call)
  }
  invisible(rates)
}

# The expected count of each cell: its total times the rate of the row of
# `rates` that matches it on every column but `rate` (as labels, so that a
# period of 1990 matches the label "1990"). A cell that some time or event
# reaches needs a rate; others expect 0.
expected_counts <- function(table, rates, call = rlang::caller_env()) {
  keys <- setdiff(names(rates), "rate")
  missing <- setdiff(keys, names(table))
  if (length(missing) > 0L) {
    stop_velmora(sprintf(paste0("`expected` has the column `%s`, which the result has not: ",
                                "rates are joined on the result's columns (%s)."),
                         missing[[1]], paste0("`", names(table), "`", collapse = ", ")),
                 "bad_argument", argument = "expected", column = missing[[1]], call = call)
  }
  key_of <- function(columns) do.call(paste, c(lapply(unname(columns), as.character), sep = "\r"))
  rate_keys <- key_of(as.list(rates)[keys])
  twice <- anyDuplicated(rate_keys)
  if (twice > 0L) {
    stop_velmora(sprintf("`expected` has two rates for %s (rows %d and %d).",
                         describe_cell(rates, keys, twice),
                         match(rate_keys[[twice]], rate_keys), twice),
                 "bad_argument", argument = "expected", row = twice, call = call)
  }
  at <- match(key_of(unclass(table)[keys]), rate_keys)
  rate <- rates[["rate"]][at]
  total <- table[["total"]]
  if (is.null(total)) {
    stop_velmora("`expected` needs the totals: give \"total\" in `stats`.", "bad_argument",
                 argument = c("expected", "stats"), call = call)
  }
  reached <- total != 0 | (if (is.null(table[["events"]])) FALSE else table[["events"]] > 0)
  lacking <- which(is.na(rate) & reached)
  if (length(lacking) > 0L) {
    row <- lacking[[1]]
    stop_velmora(sprintf("`expected` has no rate for the cell %s (row %d of the result), which %s.",
                         describe_cell(table, keys, row), row,
                         if (total[[row]] != 0) "has time" else "has events"),
                 "bad_argument", argument = "expected", row = row, call = call)
  }
  rate[is.na(rate)] <- 0
  total * rate
}

describe_cell <- function(table, keys, row) {
  paste(sprintf("%s = %s", keys, vapply(keys, function(k) {
    encodeString(as.character(table[[k]][[row]]), quote = "\"")
  }, character(1))), collapse = ", ")
}
