# Expected counts: each cell's time times the reference rate of its bands
# and groups, joined on the result's own columns.

test_that("expected counts join the rates on the result's columns", {
  entry <- as.Date(c("2000-01-01", "2000-07-01", "2001-01-01"))
  exit <- as.Date(c("2002-01-01", "2001-07-01", "2001-04-01"))
  born <- as.Date(c("1940-01-01", "1955-07-01", "1960-01-01"))
  sex <- c("f", "m", "f")
  rates <- expand.grid(age_band = c("40-59", "60+"), period = c(2000, 2001), sex = c("f", "m"),
                       stringsAsFactors = FALSE)
  rates$rate <- seq_len(nrow(rates)) / 1000
  x <- step_totals(entry, exit, 1, step = "year", by = list(sex = sex), age = born,
                   age_breaks = c(40, 60, Inf), events = c(TRUE, FALSE, TRUE), per = 365.25,
                   expected = rates)
  key <- paste(x$age_band, x$period, x$sex)
  rate <- rates$rate[match(key, paste(rates$age_band, rates$period, rates$sex))]
  expect_identical(x$expected, x$total * rate)
  expect_identical(names(x)[ncol(x)], "expected")
  # Rates on fewer columns (age alone) apply to every period and group.
  by_age <- data.frame(age_band = c("40-59", "60+"), rate = c(0.01, 0.02))
  y <- step_totals(entry, exit, 1, step = "year", by = list(sex = sex), age = born,
                   age_breaks = c(40, 60, Inf), per = 365.25, expected = by_age)
  expect_identical(y$expected, y$total * ifelse(y$age_band == "60+", 0.02, 0.01))
})

test_that("a missing rate for a reached cell is an error that names the cell", {
  entry <- as.Date("2000-01-01")
  exit <- as.Date("2002-01-01")
  born <- as.Date("1940-07-01")
  rates <- data.frame(age_band = c("40-59", "60+"), period = c("2000", "2000"), rate = 0.01)
  cases <- list(
    list(rates, "`expected` has no rate for the cell age_band = \"60+\", period = \"2001\" (row 3 of the result), which has time."),
    list(rbind(rates, rates[1, ]), "`expected` has two rates for age_band = \"40-59\", period = \"2000\" (rows 1 and 3)."),
    list(data.frame(agegroup = "x", rate = 1), "`expected` has the column `agegroup`, which the result has not"),
    list(data.frame(age_band = "x"), "`expected` must be a data frame of reference rates"),
    list(data.frame(age_band = "x", rate = -1), "`expected$rate` must be finite numbers of 0 or more.")
  )
  for (case in cases) {
    expect_error(step_totals(entry, exit, 1, step = "year", age = born,
                             age_breaks = c(40, 60, Inf), expected = case[[1]]),
                 case[[2]], fixed = TRUE, class = "velmora_error_bad_argument")
  }
  # Cells that nothing reaches expect 0 without a rate.
  x <- step_totals(entry, exit, 1, step = "year", age = born, age_breaks = c(40, 60, Inf),
                   all_cells = TRUE,
                   expected = data.frame(age_band = c("40-59", "60+", "60+"),
                                         period = c("2000", "2000", "2001"), rate = c(2, 1, 1)))
  expect_identical(x$expected, c(x$total[[1]] * 2, 0, x$total[3:4]))
})
