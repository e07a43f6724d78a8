# `by` of the table form is a tidyselect selection, as in dplyr's across():
# bare names, strings, c(), helpers, all_of(); in step_totals(), discretize()
# and discretize_chunks() alike.

selection_fixture <- function() {
  data.frame(start = c(0, 1, 2, 3), end = c(2, 4, 3, 5), kw = c(1, 2, 4, 8),
             pump = c("n", "s", "n", "s"), pump_kind = c("x", "x", "y", "y"),
             bay = c(2L, 1L, 2L, 1L), stringsAsFactors = FALSE)
}

plain <- function(x) as.data.frame(x)

test_that("by takes every form of selection in step_totals() and discretize()", {
  x <- selection_fixture()
  g <- c("pump", "bay")
  group_by <- function(d, groups) step_totals(d, start, end, kw, by = {{ groups }})
  cases <- list(
    list("a bare name", quote(pump), x["pump"]),
    list("a string", quote("pump"), x["pump"]),
    list("c() of names", quote(c(pump, bay)), x[c("pump", "bay")]),
    list("c() of strings", quote(c("pump", "bay")), x[c("pump", "bay")]),
    list("starts_with()", quote(starts_with("pu")), x[c("pump", "pump_kind")]),
    list("a helper and a name", quote(c(starts_with("pump_"), bay)), x[c("pump_kind", "bay")]),
    list("all_of() a variable", quote(all_of(g)), x[c("pump", "bay")]),
    list("any_of() with a name not there", quote(any_of(c("bay", "zone"))), x["bay"]),
    list("where()", quote(where(is.integer)), x["bay"]),
    list("a renaming", quote(c(place = pump)), list(place = x$pump))
  )
  for (case in cases) {
    groups <- as.list(case[[3]])
    expect_no_warning(result <- eval(bquote(step_totals(x, start, end, kw, by = .(case[[2]])))))
    expect_identical(plain(result), plain(step_totals(x$start, x$end, x$kw, by = groups)),
                     label = case[[1]])
    expect_identical(eval(bquote(discretize(x, start, end, kw, by = .(case[[2]])))),
                     discretize(x$start, x$end, x$kw, by = groups), label = case[[1]])
    # Forwarded from a wrapper, as a dplyr user writes it.
    expect_identical(plain(eval(bquote(group_by(x, .(case[[2]]))))), plain(result),
                     label = case[[1]])
  }
})

test_that("by computes groups that no selection gives, as group_by() would", {
  x <- selection_fixture()
  levels <- c("s", "n", "e")
  result <- step_totals(x, start, end, kw, by = list(pump = factor(pump, levels = levels)))
  expect_identical(plain(result),
                   plain(step_totals(x$start, x$end, x$kw,
                                     by = list(pump = factor(x$pump, levels = levels)))))
  expect_identical(levels(result$pump), levels)
})

test_that("a selection that fails names the column and says what by takes", {
  x <- selection_fixture()
  missing <- c("pump", "zone")
  cases <- list(
    list(quote(c(pump, zone)), "zone"),
    list(quote(all_of(missing)), "zone"),
    list(quote("zone"), "zone"),
    list(quote(starts_with("zz")), NULL)
  )
  for (case in cases) {
    error <- expect_error(eval(bquote(step_totals(x, start, end, kw, by = .(case[[1]])))),
                          class = "velmora_error_column")
    expect_identical(error$argument, "by")
    expect_identical(error$column, case[[2]])
  }
})

test_that("discretize_chunks() selects one column of the chunks", {
  x <- selection_fixture()
  pieces <- split(x, c(1, 1, 2, 2))
  breaks <- step_breaks(x, start, end)
  expected <- discretize(x$start, x$end, x$kw, breaks = breaks,
                         by = factor(x$pump, levels = c("n", "s")))
  g <- "pump"
  readers <- lapply(pieces, function(piece) function() piece)
  chunks_by <- function(chunks, group) {
    discretize_chunks(chunks, breaks, levels = c("n", "s"), intensity = kw, by = {{ group }})
  }
  for (selection in list(quote(pump), quote("pump"), quote(all_of(g)), quote(c(pump)),
                         quote(starts_with("pump") & !ends_with("kind")))) {
    expect_identical(eval(bquote(chunks_by(pieces, .(selection)))), expected,
                     label = deparse(selection))
  }
  # Functions that read their chunks later: the selection's own names.
  expect_identical(chunks_by(readers, all_of(g)), expected)
  expect_identical(chunks_by(readers, c("pump")), expected)
  error <- expect_error(chunks_by(readers, starts_with("pu")), class = "velmora_error")
  expect_identical(error$argument, "by")
  error <- expect_error(chunks_by(pieces, starts_with("pu")), class = "velmora_error_bad_argument")
  expect_match(conditionMessage(error), "one column of the chunks, not 2", fixed = TRUE)
})
