# Two-scale tables as they were recorded before open bands, labels and
# further time scales (fixtures/make-lexis-cells.R): random cohorts of whole
# days with births on 29 February, origins before 1970 and with a time of
# day, pulses beyond the bands, bands of unequal widths, several groupings,
# grids of every kind, pulses of length zero, peaks, numbers and
# date-times. The columns they had stay the same, bit for bit, in their
# order; the new columns come beside them.

test_that("two-scale tables keep every cell, event and column they had, bit for bit", {
  fixture <- readRDS(test_path("fixtures", "lexis-cells.rds"))
  for (k in seq_along(fixture)) {
    recorded <- fixture[[k]]$result
    now <- suppressWarnings(do.call(step_totals, fixture[[k]]$arguments))
    old <- names(recorded)
    expect_identical(intersect(names(now), old), old, label = sprintf("call %d", k))
    expect_identical(setdiff(names(now), old), c("period", "age_band"),
                     label = sprintf("call %d", k))
    per <- fixture[[k]]$arguments$per
    if (!is.null(per) && "mean" %in% old) {
      # With `per`, the mean is now the one formula of every table, the total
      # over the length in units of `per`: the same but for its last bits.
      expect_identical(now$mean, now$total / (as.numeric(now$length) / per))
      expect_equal(now$mean, recorded$mean, tolerance = 1e-14)
      old <- setdiff(old, "mean")
    }
    expect_identical(unclass(now)[old], unclass(recorded)[old], label = sprintf("call %d", k))
    expect_identical(attributes(now)[c("class", "row.names", "steps")],
                     attributes(recorded)[c("class", "row.names", "steps")],
                     label = sprintf("call %d", k))
  }
})
