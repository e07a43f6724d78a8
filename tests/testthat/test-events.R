# Events at the ends of pulses, counted in the cell of the pulse's last
# instant.

test_that("an event counts where its pulse's time ended", {
  # Steps [0, 5), [5, 10), [10, 15).
  start <- c(1, 2, 5, 7, 12, -3, 14)
  end <- c(5, 9, 5, 7, 16, 0, 15)
  events <- c(1, 2, 1, 1, 1, 1, 1)
  # Time and events beyond the grid are said: 3 + 1 of time, the events of
  # the pulses that end at the grid's start and beyond its end.
  w <- expect_warning(x <- step_totals(start, end, 1, step = 5, origin = 0, n_steps = 3,
                                       events = events, stats = "total"),
                      class = "velmora_warning_outside_grid")
  expect_identical(w$left_out, data.frame(reason = c("before the grid", "after the grid"),
                                          total = c(3, 1), events = c(1, 1)))
  # Ends on the boundary at 5: the step before. A pulse of length zero at 5
  # and at 7: the step that holds its instant. Ends beyond the grid or at
  # its start: nowhere. Ends at the last boundary: the last step.
  expect_identical(x$events, c(1, 2 + 1 + 1, 1))
  expect_identical(x$total, c(4 + 3, 4, 3 + 1))

  # On the second scale, an end on a birthday counts in the band before it.
  born <- as.Date("2000-03-10")
  y <- step_totals(as.Date(c("2009-12-01", "2010-03-10")), as.Date(c("2010-03-10", "2010-03-10")),
                   1, step = "year", age = born, age_breaks = c(0, 10, 20), events = c(1, 1))
  expect_identical(y$from, as.Date(c("2009-01-01", "2010-01-01", "2010-01-01")))
  expect_identical(y$age_from, c(0, 0, 10))
  expect_identical(y$total, c(31, 31 + 28 + 9, 0))
  expect_identical(y$events, c(0, 1, 1))
})

test_that("events go with their groups, and whole counts add", {
  x <- step_totals(c(0, 0, 1), c(2, 2, 2), 1, by = c("a", "b", "a"),
                   events = c(3, TRUE, 2), stats = "total")
  expect_identical(x$events, c(0, 5, 0, 1))
  logical_events <- step_totals(c(0, 0, 1), c(2, 2, 2), 1, by = c("a", "b", "a"),
                                events = c(TRUE, FALSE, TRUE))
  expect_identical(logical_events$events, c(0, 2, 0, 0))
  expect_identical(step_totals(numeric(), numeric(), 1, events = logical())$events, numeric())
})

test_that("step_totals() checks `events`", {
  expect_error(step_totals(c(0, 1), c(1, 2), 1, events = c(1, NA)),
               "`events` must be whole numbers of 0 or more, but is NA at pulse 2.")
  expect_error(step_totals(c(0, 1), c(1, 2), 1, events = c(1, -1)),
               "`events` must be whole numbers of 0 or more, but is -1 at pulse 2.")
  expect_error(step_totals(c(0, 1), c(1, 2), 1, events = c(0.5, 1)),
               "`events` must be whole numbers of 0 or more, but is 0.5 at pulse 1.")
  expect_error(step_totals(c(0, 1), c(1, 2), 1, events = c(TRUE, NA)),
               "but is NA at pulse 2.")
  expect_error(step_totals(c(0, 1), c(1, 2), 1, events = list(1, 0)),
               "`events` must be logical, whole numbers, or the types of the events",
               fixed = TRUE)
  expect_error(step_totals(c(0, 1), c(1, 2), 1, events = factor(c("a", NA), levels = c("a", ""))),
               "`events` must have types that are named", fixed = TRUE)
  expect_error(step_totals(c(0, 1), c(1, 2), 1, events = c(1, 0, 1)),
               "`events` must have length 1 or the length of `start` \\(2\\), not 3.")
})

test_that("types of which none is present give no events and a column per known type", {
  day <- as.Date("2004-01-01")
  none <- as.Date(character())
  # Each case: the pulses, their events, and the columns of types expected.
  cases <- list(
    list(start = day, events = NA_character_, types = character()),
    list(start = day, events = factor(NA), types = character()),
    list(start = day, events = factor(NA, levels = c("b", "a")), types = c("b", "a")),
    list(start = none, events = character(), types = character()),
    list(start = none, events = factor(character(), levels = "a"), types = "a")
  )
  for (case in cases) {
    label <- paste(deparse(case$events), collapse = "")
    x <- step_totals(case$start, case$start + 730, 1, step = "year",
                     by = rep("g", length(case$start)),
                     age = case$start - 3650, age_breaks = c(0, 20), events = case$events)
    expect_identical(grep("^events", names(x), value = TRUE),
                     c("events", sprintf("events_%s", case$types)), label = label)
    expect_true(all(unlist(x[grep("^events", names(x))]) == 0), label = label)
  }
})

test_that("a chunk of no events of types adds none, with and without `event_types`", {
  chunk <- function(events) data.frame(start = 0, end = 2, intensity = 1, ev = events)
  cases <- list(
    list(chunks = list(chunk("b"), chunk(NA_character_)), types = NULL, events_b = c(0, 1)),
    list(chunks = list(chunk(NA_character_)), types = NULL, events_b = NULL),
    list(chunks = list(chunk(NA_character_), chunk("b")), types = c("a", "b"), events_b = c(0, 1)),
    # All NA as read from a file: a logical column, before or after the types.
    list(chunks = list(chunk(NA), chunk("b")), types = c("a", "b"), events_b = c(0, 1)),
    list(chunks = list(chunk(NA), chunk("b")), types = NULL, events_b = c(0, 1)),
    list(chunks = list(chunk("b"), chunk(NA)), types = NULL, events_b = c(0, 1)),
    # An empty chunk, whose column has no kind, before the types.
    list(chunks = list(chunk(NA)[0, ], chunk("b"), chunk("b")), types = NULL, events_b = c(0, 2))
  )
  for (case in cases) {
    x <- discretize_chunks(case$chunks, breaks = 0:2, events = ev, event_types = case$types)
    expect_identical(x$total, c(1, 1) * sum(vapply(case$chunks, nrow, integer(1))))
    expect_identical(x$events_b, case$events_b)
    expect_identical(x$events, case$events_b %||% c(0, 0))
    if (!is.null(case$types)) expect_identical(x$events_a, c(0, 0))
  }
  # Counts are never NA, whichever chunk tells that the events are counts.
  expect_identical(discretize_chunks(list(chunk(TRUE), chunk(NA)[0, ]), breaks = 0:2,
                                     events = ev)$events, c(0, 1))
  for (chunks in list(list(chunk(TRUE), chunk(NA)), list(chunk(NA), chunk(2)))) {
    error <- expect_error(discretize_chunks(chunks, breaks = 0:2, events = ev),
                          "column `ev` is NA at row 1, but events are counts",
                          class = "velmora_error_chunk")
    expect_identical(error$chunk, if (isTRUE(chunks[[1]]$ev)) 2L else 1L)
  }
})
