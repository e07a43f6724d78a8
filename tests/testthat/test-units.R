# The unit of a mean or a level: the unit of the totals read per `per`.
# R code alone, and figures: not run by the memory tools.
skip_if(nzchar(Sys.getenv("VELMORA_MEMORY_TOOL")), "R code alone is not checked by the memory tools")

test_that("the unit of the means reads an energy per hour as a power, a time per its unit as a count", {
  cases <- list(
    list("kWh", "hour", "kW"), list("MWh", "1 hour", "MW"), list("Wh", "60 mins", "W"),
    list("kWh", "3600 secs", "kW"), list("kVAh", "hours", "kVA"),
    # Another `per` than the hour keeps the energy per it.
    list("kWh", "15 mins", "kWh per 15 mins"), list("kWh", "day", "kWh per day"),
    list("machine-hours", "hour", "machines"), list("person-days", "day", "persons"),
    list("person-years", "365.25 days", "persons"),
    list("person-years", "day", "person-years per day"),
    list("m3", "sec", "m3 per sec"), list("kg", "2 time units", "kg per 2 time units"),
    # A unit that only ends in h is no energy.
    list("bath", "hour", "bath per hour")
  )
  for (case in cases) {
    expect_identical(Velmora:::rate_unit(case[[1]], case[[2]]), case[[3]], info = case[[1]])
  }
  expect_null(Velmora:::rate_unit(NULL, "hour"))
})

test_that("autoplot() labels the means of kWh per hour in kW, and a `unit` of its own as totals", {
  skip_if_not_installed("ggplot2")
  hourly <- step_totals(example_pulses, start, end, intensity, step = "hour", per = "hour",
                        unit = "kWh")
  label <- function(plot) plot$labels$y %||% ggplot2::ggplot_build(plot)$plot$labels$y
  expect_identical(label(ggplot2::autoplot(hourly)), "Mean (kW)")
  expect_identical(label(ggplot2::autoplot(hourly, value = "total")), "Total per step (kWh)")
  expect_identical(label(ggplot2::autoplot(hourly, unit = "MWh")), "Mean (MW)")
})
