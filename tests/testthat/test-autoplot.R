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
  # A table that lost `to` in place (a data.table's setnames()) keeps the class.
  no_to <- structure(single[c("from", "mean")], class = class(single), steps = attr(single, "steps"))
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

test_that("autoplot() gives each band of age its colour and legend, facets by group", {
  skip_if_not_installed("ggplot2")
  # Two people through two bands of age and three years; one of each sex.
  entry <- as.Date(c("2000-01-01", "2000-07-01"))
  exit <- as.Date(c("2003-01-01", "2002-07-01"))
  born <- as.Date(c("1951-01-01", "1950-07-01"))
  people <- data.frame(entry, exit, born, sex = c("f", "m"))
  bands <- step_totals(people, entry, exit, 1, step = "year", age = born,
                       age_breaks = c(40, 50, 60))
  grouped <- step_totals(people, entry, exit, 1, step = "year", age = born,
                         age_breaks = c(40, 50, 60), by = sex)
  cases <- list(list(plot = ggplot2::autoplot(bands, value = "total"), panels = 1L),
                list(plot = ggplot2::autoplot(grouped, value = "total"), panels = 2L),
                list(plot = ggplot2::autoplot(bands, value = "total", type = "bars"), panels = 1L))
  for (case in cases) {
    built <- ggplot2::ggplot_build(case$plot)
    layer <- built$data[[1]]
    # Bars are filled, and edged in white.
    colours <- if (is.null(layer$fill)) layer$colour else layer$fill
    expect_identical(length(unique(colours)), 2L)
    expect_identical(nrow(built$layout$layout), case$panels)
    legend <- case$plot$labels$colour %||% case$plot$labels$fill
    expect_identical(legend, "age_band")
  }
  # A line per band: each run of the path is one band's, and follows its steps.
  path <- ggplot2::ggplot_build(cases[[1]]$plot)$data[[1]]
  expect_true(all(tapply(path$colour, path$group, function(c) length(unique(c))) == 1L))
  expect_true(all(tapply(path$x, path$group, function(x) !is.unsorted(x))))
  # Bars of two bands side by side within each step, never over each other.
  bars <- ggplot2::ggplot_build(cases[[3]]$plot)$data[[1]]
  bars <- bars[order(bars$xmin), ]
  expect_true(all(bars$xmin[-1] >= bars$xmax[-nrow(bars)] - 1e-9))
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 700, height = 450)
  for (case in cases) print(case$plot)
  grDevices::dev.off()
  expect_gt(file.size(file), 0)
})

test_that("autoplot() draws in the order of the steps, whatever the rows' order", {
  skip_if_not_installed("ggplot2")
  x <- example_pulses
  x$pump <- rep(c("north", "south"), length.out = nrow(x))
  hourly <- step_totals(x, start, end, intensity, step = "hour", by = pump,
                        stats = c("total", "mean", "max", "max_at"))
  shuffled <- hourly[order(-hourly$total), ]
  expect_s3_class(shuffled, "velmora_steps")
  # The layers' data in one order of rows, to compare them.
  in_order <- function(d) {
    keys <- intersect(c("PANEL", "group", "x", "xmin", "y"), names(d))
    d <- d[do.call(order, unname(as.list(d[keys]))), ]
    rownames(d) <- NULL
    d
  }
  for (args in list(list(), list(value = "max"), list(type = "bars", value = "total"))) {
    draw <- function(table) ggplot2::ggplot_build(rlang::exec(ggplot2::autoplot, table, !!!args))$data
    drawn <- draw(hourly)
    redrawn <- draw(shuffled)
    # One line per pump, as for the table in order (it made a segment a step).
    if (is.null(args$type)) expect_identical(length(unique(redrawn[[1]]$group)), 2L)
    expect_identical(length(redrawn), length(drawn))
    for (i in seq_along(drawn)) expect_identical(in_order(redrawn[[i]]), in_order(drawn[[i]]))
  }
})
