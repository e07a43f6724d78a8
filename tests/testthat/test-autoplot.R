# autoplot() of a table of steps builds a figure on small and large devices.
# Drawing runs no native code of the package, and takes minutes under the
# memory tools: skipped there.
skip_if(nzchar(Sys.getenv("VELMORA_MEMORY_TOOL")), "figures are not checked by the memory tools")

test_that("autoplot() draws steps or bars, one facet per group, with units on the axis", {
  skip_if_not_installed("ggplot2")
  x <- example_pulses
  x$pump <- factor(rep(c("north", "south"), length.out = nrow(x)), levels = c("north", "south", "east"))
  grouped <- step_totals(x, start, end, intensity, step = "3 hours", by = pump, per = "hour",
                         unit = "m3")
  single <- step_totals(x$start, x$end, x$intensity, step = "day")
  dates <- step_totals(as.Date("2026-01-30"), as.Date("2026-05-02"), 1, step = "month")
  cases <- list(
    list(plot = ggplot2::autoplot(grouped), y = "Mean (m3 per hour)", panels = 3L),
    list(plot = ggplot2::autoplot(grouped, type = "bars", value = "total"),
         y = "Total per step (m3)", panels = 3L),
    list(plot = ggplot2::autoplot(single, unit = "kg"), y = "Mean (kg per sec)", panels = 1L),
    list(plot = ggplot2::autoplot(dates, type = "bars"), y = "Mean per day", panels = 1L)
  )
  for (size in list(c(700, 450), c(1400, 900))) {
    file <- tempfile(fileext = ".png")
    grDevices::png(file, width = size[[1]], height = size[[2]])
    for (case in cases) {
      built <- ggplot2::ggplot_build(case$plot)
      expect_identical(case$plot$labels$y %||% built$plot$labels$y, case$y)
      expect_identical(nrow(built$layout$layout), case$panels)
      print(case$plot)
    }
    grDevices::dev.off()
    expect_gt(file.size(file), 0)
  }
  # The time axis is in the grid's zone; a step line breaks where a value is missing.
  expect_identical(ggplot2::autoplot(grouped)$labels$x, "Time (UTC)")
  gap <- single
  gap$mean[[1]] <- NA
  path <- ggplot2::ggplot_build(ggplot2::autoplot(gap))$data[[1]]
  expect_identical(nrow(path), 2L * (nrow(gap) - 1L))
  no_to <- single
  no_to$to <- NULL
  expect_error(ggplot2::autoplot(no_to), "it has no `to`", fixed = TRUE)
})

test_that("autoplot() takes the table as tibble and data.table, and after dplyr verbs", {
  skip_if_not_installed("ggplot2")
  skip_if_not_installed("dplyr")
  skip_if_not_installed("data.table")
  x <- tibble::as_tibble(example_pulses)
  steps <- step_totals(x, start, end, intensity, step = "hour")
  kept <- dplyr::filter(steps, total > 0)
  expect_s3_class(ggplot2::autoplot(kept), "ggplot")
  table <- step_totals(data.table::as.data.table(example_pulses), "start", "end", "intensity",
                       step = "hour")
  expect_s3_class(ggplot2::autoplot(table), "ggplot")
})
