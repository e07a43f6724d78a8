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
  # A tibble without `max_at` draws its peaks without a warning.
  peaks <- step_totals(x, start, end, intensity, step = "hour", stats = "max")
  expect_no_warning(ggplot2::autoplot(peaks, value = "max"))
  table <- step_totals(data.table::as.data.table(example_pulses), "start", "end", "intensity",
                       step = "hour")
  expect_s3_class(ggplot2::autoplot(table), "ggplot")
})

test_that("autoplot() draws the peaks, named from `unit`, and marks the busiest moments with ties", {
  skip_if_not_installed("ggplot2")
  P <- function(s) as.POSIXct(s, tz = "America/New_York")
  # Carrier A has two aircraft in the air in two hours (first at 09:10 and at
  # 10:10); B one at a time.
  takeoff <- P(c("2013-06-03 08:50", "2013-06-03 09:10", "2013-06-03 10:10",
                 "2013-06-03 09:20", "2013-06-03 09:40"))
  landing <- P(c("2013-06-03 10:30", "2013-06-03 09:50", "2013-06-03 10:20",
                 "2013-06-03 09:40", "2013-06-03 10:30"))
  flights <- data.frame(takeoff, landing, carrier = c("A", "A", "A", "B", "B"))
  hourly <- step_totals(flights, takeoff, landing, 1, step = "hour", by = carrier,
                        stats = c("max", "max_at", "min"))
  charging <- step_totals(example_pulses, start, end, intensity, step = "hour", per = "hour",
                          unit = "kWh", stats = c("mean", "max", "min"))
  cases <- list(
    list(plot = ggplot2::autoplot(hourly, value = "max", unit = "aircraft in the air"),
         y = "Largest level per step (aircraft in the air)", points = 4L),
    list(plot = ggplot2::autoplot(hourly, value = "min", type = "bars"),
         y = "Smallest level per step", points = 0L),
    # Levels are in the unit of the means.
    list(plot = ggplot2::autoplot(charging, value = "max"),
         y = "Largest level per step (kW)", points = 0L),
    list(plot = ggplot2::autoplot(charging, value = "min", unit = "kW"),
         y = "Smallest level per step (kW)", points = 0L)
  )
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 900, height = 600)
  for (case in cases) {
    built <- ggplot2::ggplot_build(case$plot)
    expect_identical(case$plot$labels$y %||% built$plot$labels$y, case$y)
    layers <- vapply(case$plot$layers, function(l) class(l$geom)[[1]], character(1))
    expect_identical(sum(layers == "GeomPoint") > 0L, case$points > 0L)
    if (case$points > 0L) {
      points <- built$data[[which(layers == "GeomPoint")]]
      expect_identical(nrow(points), case$points)
    }
    print(case$plot)
  }
  grDevices::dev.off()
  expect_gt(file.size(file), 0)
  # The points: A's two hours with two aircraft, each at its first instant
  # of two, and B's two hours with one, at theirs.
  moments <- Velmora:::busiest_moments(
    data.frame(from = hourly$from, panel = hourly$carrier, value = hourly$max), hourly$max_at)
  expect_identical(format(moments$time, "%H:%M"), c("09:10", "10:10", "09:20", "10:00"))
  expect_error(ggplot2::autoplot(step_totals(0, 1, 1), value = "max"),
               "it has no `max` (ask step_totals() for it with `stats = \"max\"`).", fixed = TRUE)
})
