# The locate family answers one question on several branches (arithmetic on
# regular grids, tables of units on whole breaks, integer arithmetic on whole
# grids, a search of the boundaries): every branch must give the steps that
# the search gives, on the boundaries themselves, next to them and outside
# the grid.

grid_of <- function(start, end, ...) {
  settings <- grid_settings(..., step_missing = !"step" %in% names(list(...)))
  build_grid(new_pulse_table(start, end, 1), settings)
}

# Each boundary, the midpoints between boundaries, and times before and after the grid.
times_around <- function(b) {
  c(b, (b[-1L] + b[-length(b)]) / 2, b[[1L]] - c(1, 0.25), b[[length(b)]] + c(0.25, 1))
}

test_that("every grid locates a time in the step that a search of its boundaries gives", {
  cases <- list(
    `regular, whole steps` = grid_of(0, 30, step = 5, origin = 0),
    `regular, fractional steps` = grid_of(0.3, 1.3, step = 0.1, origin = 0.3, n_steps = 10),
    `whole breaks of a few widths` = grid_of(0, 30, breaks = c(0, 3, 10, 11, 30)),
    `fractional breaks` = grid_of(-1.5, 4, breaks = c(-1.5, 0.2, 0.7, 4)),
    `months of Dates` = grid_of(as.Date("2024-01-10"), as.Date("2024-05-02"), step = "month")
  )
  for (label in names(cases)) {
    grid <- cases[[label]]
    b <- as.double(grid_boundaries(grid))
    t <- times_around(b)
    for (rule in c("start", "end", "point")) {
      expect_identical(locate_on_grid(t, grid, rule), locate_times(t, b, rule),
                       label = paste(label, rule))
    }
    both <- locate_both(t, grid)
    expect_identical(both$from, locate_times(t, b, "start"), label = label)
    expect_identical(both$inside, locate_times(t, b, "end") == both$from, label = label)
  }
  # The sweep's whole offsets from the origin of a regular grid of whole steps.
  grid <- cases$`regular, whole steps`
  offsets <- as.integer(c(-7, 0, 4, 5, 29, 30, 31, 40))
  both <- locate_both(offsets, grid, offsets = TRUE)
  expect_identical(both$from, locate_times(offsets, grid_boundaries(grid), "start"))
  expect_identical(both$inside, offsets %% 5L != 0L)
})

test_that("whole grids locate pulses by arithmetic as the search of the breaks does", {
  # Pulses that start and end on boundaries and between them, within the grid.
  pulses_on <- function(b) {
    t <- sort(unique(c(b, (b[-1L] + b[-length(b)]) / 2, b[-length(b)] + 1)))
    pairs <- expand.grid(start = t, end = t)
    pairs[pairs$start < pairs$end & pairs$end <= b[[length(b)]], ]
  }
  b <- seq(0, 40, by = 5)
  p <- pulses_on(b)
  searched <- locate_pulses(p$start, p$end, b)
  expect_identical(locate_steps(p$start, p$end, 0, 5), lapply(searched, `-`, 1L))
  expect_identical(locate_steps(p$start, p$end, 0, 1, from = 1L),
                   locate_pulses(p$start, p$end, seq(0, 40)))
  # Counted from a base other than 0, in doubles.
  located <- locate_steps(p$start + 100, p$end + 100, 100, 5)
  expect_identical(lapply(located, as.integer), lapply(searched, `-`, 1L))

  # Whole breaks of several widths, by the tables of units and, past their
  # size, by the search.
  for (breaks in list(c(0, 3, 10, 11, 30), c(0, 2e6, 3e6, 5e6))) {
    p <- pulses_on(breaks)
    grid <- grid_of(breaks[[1L]], breaks[[length(breaks)]], breaks = breaks)
    located <- locate_whole_breaks(p$start, p$end, breaks, grid)
    searched <- locate_pulses(p$start, p$end, breaks)
    expect_identical(located$start_step, searched$start - 1L)
    expect_identical(located$end_step, searched$end - 1L)
    expect_identical(located$start_boundary, as.integer(breaks[searched$start + 1L]))
    expect_identical(located$end_boundary, as.integer(breaks[searched$end]))
  }
})
