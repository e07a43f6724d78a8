# What a table of cells leaves out is said: time and events outside the
# bands of a scale or outside the grid warn with the amounts; follow-up of
# length zero gives a message, or is dropped.

test_that("time and events outside the bands or the grid warn with their amounts", {
  d <- as.Date("2000-01-01")
  # Born 1900-01-01: 100 on 2000-01-01. Two pulses: one of 366 days from
  # 1999-01-01 (365 days at 99, 1 at 100) with an event, one of 10 days at
  # 100 and more.
  start <- c(as.Date("1999-01-01"), d + 100)
  end <- c(d + 1, d + 110)
  born <- as.Date("1900-01-01")
  ledger <- function(reason, total, events) data.frame(reason = reason, total = total,
                                                       events = events)
  cases <- list(
    list(label = "past the last band", breaks = c(0, 85, 100), class = "velmora_warning_outside_bands",
         left_out = ledger("past the last age band", 11, 2),
         message = "a total of 11 and 2 events past the last age band"),
    list(label = "before the first band", breaks = c(100, 110), class = "velmora_warning_outside_bands",
         left_out = ledger("below the first age band", 365, 0),
         message = "a total of 365 below the first age band"),
    list(label = "an open band keeps them", breaks = c(0, 85, 100, Inf), class = NULL)
  )
  for (case in cases) {
    call <- quote(step_totals(start, end, 1, step = "year", age = born, age_breaks = case$breaks,
                              events = TRUE))
    if (is.null(case$class)) {
      expect_no_warning(x <- eval(call))
      expect_identical(sum(x$total), 376)
      expect_identical(sum(x$events), 2)
      next
    }
    w <- expect_warning(eval(call), case$message, fixed = TRUE, class = case$class)
    expect_s3_class(w, "velmora_warning_left_out")
    expect_identical(w$left_out, case$left_out, label = case$label)
  }
  # An event alone, of a pulse of length zero.
  expect_warning(suppressMessages(step_totals(1, 1, 1, events = 1, age = 0, age_breaks = c(2, 5))),
                 "1 event below the first age band", fixed = TRUE,
                 class = "velmora_warning_outside_bands")
  # Time weighted by intensity, on a further scale, and numbers.
  w <- expect_warning(step_totals(c(0, 5), c(10, 6), c(2, 1), time_since = list(fu = 0),
                                  time_since_breaks = list(fu = c(0, 4))),
                      "a total of 13 past the last `fu` band", fixed = TRUE,
                      class = "velmora_warning_outside_bands")
  expect_identical(w$left_out$total, 2 * 6 + 1)
  # Outside a grid of given breaks: the time and the events beyond it, each
  # under one reason, not again under the bands.
  w <- expect_warning(step_totals(start, end, 1, age = born, age_breaks = c(0, Inf),
                                  breaks = c(d, d + 105), events = TRUE),
                      "a total of 5 and 1 event after the grid", fixed = TRUE,
                      class = "velmora_warning_outside_grid")
  expect_identical(w$left_out, ledger(c("before the grid", "after the grid"), c(365, 5), c(0, 1)))
  # Tables of one time scale say it too, whichever statistics they give.
  for (stats in list(c("total", "mean"), "total", c("max", "mean"))) {
    w <- expect_warning(step_totals(c(0, 2), c(1, 4), 2, n_steps = 3, stats = stats),
                        "a total of 2 after the grid", fixed = TRUE,
                        class = "velmora_warning_outside_grid")
    expect_identical(w$left_out, ledger("after the grid", 2, 0))
  }
  expect_silent(discretize(c(0, 2), c(1, 4), 2, n_steps = 3))
  # A missing intensity counts only where its pulse falls outside.
  expect_no_warning(step_totals(c(0, 5), c(3, 6), c(NA, 1), time_since = list(fu = 0),
                                time_since_breaks = list(fu = c(0, 10))))
  w <- expect_warning(step_totals(c(0, 5), c(3, 12), c(1, NA), time_since = list(fu = 0),
                                  time_since_breaks = list(fu = c(0, 10))),
                      "a total of missing intensity past the last `fu` band",
                      class = "velmora_warning_outside_bands")
  expect_identical(w$left_out$total, NA_real_)
})

test_that("follow-up of length zero is said, and dropped on request", {
  start <- as.Date(c("2001-03-01", "2001-05-01", "2002-01-01", "2002-01-01"))
  end <- as.Date(c("2001-03-01", "2001-08-01", "2002-01-01", "2002-03-01"))
  events <- c(TRUE, TRUE, TRUE, FALSE)
  m <- expect_message(kept <- step_totals(start, end, 1, step = "year", events = events),
                      "2 events came with follow-up of length zero", class = "velmora_message_zero_length")
  expect_identical(m[c("pulses", "events")], list(pulses = 2L, events = 2))
  expect_identical(kept$events, c(2, 1))
  m <- expect_message(dropped <- step_totals(start, end, 1, step = "year", events = events,
                                             drop_zero = TRUE),
                      "Dropped 2 pulses of length zero with 2 events", fixed = TRUE,
                      class = "velmora_message_zero_length")
  expect_identical(dropped$events, c(1, 0))
  expect_identical(dropped$total, kept$total)
  # Dropping equals leaving the pulses out; no message without such pulses.
  alone <- step_totals(start[c(2, 4)], end[c(2, 4)], 1, step = "year", events = events[c(2, 4)])
  expect_identical(unclass(suppressMessages(step_totals(start, end, 1, step = "year",
                                                        events = events, drop_zero = TRUE))),
                   unclass(alone))
  expect_no_message(step_totals(start[c(2, 4)], end[c(2, 4)], 1, events = events[c(2, 4)]))
  # Without events, length zero says nothing unless dropped; with types too.
  expect_no_message(step_totals(start, end, 1, step = "year", stats = "total"))
  expect_message(step_totals(start, end, 1, step = "year", events = c("a", NA, "b", NA),
                             age = as.Date("1950-01-01"), age_breaks = c(0, Inf)),
                 "2 events came with follow-up of length zero")
})
