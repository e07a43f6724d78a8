# Tables of steps on one time scale against those the released version gave
# on the same random input, bit for bit: columns, their classes and the
# table's facts. Columns added since are allowed; none may change.

test_that("tables of steps are those of the release, bit for bit", {
  released <- release_outputs()$steps
  cases <- steps_cases(length(released))
  for (t in seq_along(cases)) {
    case <- cases[[t]]
    table <- suppressWarnings(do.call(step_totals, case_arguments(case)))
    before <- released[[t]]
    # Subsetting keeps the columns and drops the table's other attributes.
    before$columns <- before$columns[names(before$columns)]
    now <- as.list(table)[names(before$columns)]
    label <- sprintf("table %d", t)
    steps <- length(unique(table$from))
    n_groups <- nrow(table) %/% max(1L, steps)
    if (holds_instant_at_latest(case) && length(before$columns$from) == nrow(table) - n_groups) {
      # One more step, at the end of each group's block, holds the instant
      # (where the grid ended on it).
      kept <- which(rep(c(rep(TRUE, steps - 1L), FALSE), n_groups))
      now <- lapply(now, function(column) column[kept])
    }
    expect_true(identical(now, before$columns, num.eq = FALSE), label = label)
    expect_identical(attr(table, "steps")[names(before$about)], before$about, label = label)
  }
})
