# Every column of a grouped result must equal, bit for bit, the group's
# pulses discretized alone on the same grid: on whole grids all groups share
# one native call with shifted step indices, on other grids each group has
# its own.

group_case <- function(seed, times = c("numeric", "POSIXct")) {
  set.seed(seed)
  n <- sample(30:300, 1)
  start <- runif(n, -5, 200)
  on_whole <- runif(n) < 0.3
  start[on_whole] <- round(start[on_whole])
  end <- start + ifelse(runif(n) < 0.2, 0, rexp(n, 1 / 8))
  list(start = start, end = end,
       intensity = ifelse(runif(n) < 0.05, NA, round(rnorm(n), 4)),
       by = sample(c("a", "b", "c", "d", "e"), n, replace = TRUE))
}

expect_columns_alone <- function(pulses, grid_args, label) {
  grouped <- do.call(discretize, c(pulses, grid_args))
  expect_identical(colnames(grouped), levels(factor(pulses$by)), label = label)
  for (group in colnames(grouped)) {
    rows <- pulses$by == group
    alone <- do.call(discretize, c(list(pulses$start[rows], pulses$end[rows],
                                        pulses$intensity[rows]), grid_args))
    expect_true(identical(grouped[, group], alone, num.eq = FALSE),
                label = sprintf("%s, group %s", label, group))
  }
}

test_that("grouped columns equal each group alone, bit for bit", {
  for (seed in 1:12) {
    pulses <- group_case(seed)
    grids <- list(
      "whole steps" = list(step = 1, origin = 0, n_steps = 150),
      "steps of 5 from 3" = list(step = 5, origin = 3, n_steps = 30),
      "fractional steps" = list(step = 0.7, origin = 0, n_steps = 250),
      "non-whole origin" = list(step = 2, origin = 0.5, n_steps = 80),
      "breaks" = list(breaks = c(-1, 0, 3, 10, 50, 51, 120, 180))
    )
    for (name in names(grids)) {
      expect_columns_alone(pulses, grids[[name]], sprintf("%s, seed %d", name, seed))
    }
  }
  # Date-times on a calendar grid.
  pulses <- group_case(99)
  t0 <- as.POSIXct("2026-03-27", tz = "Europe/Berlin")
  pulses$start <- t0 + pulses$start * 3600
  pulses$end <- t0 + pulses$end * 3600
  breaks <- seq(t0 - 86400, by = "DSTday", length.out = 12)
  expect_columns_alone(pulses, list(breaks = breaks), "calendar days in Berlin")
  expect_columns_alone(pulses, list(step = 3600, origin = t0 - 86400, n_steps = 250),
                       "hours in Berlin")
})

test_that("grouped results are matrices with one column per level", {
  totals <- discretize(c(0, 1, 2), c(1, 2, 3), c(1, 2, 3), by = factor(c("y", "x", "y")))
  expect_identical(totals, matrix(c(0, 2, 0, 1, 0, 3), 3, 2,
                                  dimnames = list(NULL, c("x", "y"))))
  # The grid is that of all pulses; a group that has no pulse on it is zeros.
  totals <- discretize(c(0, 10), c(1, 12), 1, by = c(2L, 1L), n_steps = 3)
  expect_identical(totals, matrix(c(0, 0, 0, 1, 0, 0), 3, 2, dimnames = list(NULL, c("1", "2"))))
  expect_identical(dim(discretize(numeric(0), numeric(0), 1, by = character(0))), c(0L, 0L))
  # Columns follow the levels of factor(by), whatever the type of `by`.
  for (by in list(c("b", "a", "B", "10", "9"), c(10, 9, 1.5, 9, 2), c(3L, -1L, 3L, 0L, 7L),
                  c(-.Machine$integer.max, 0L, 5L, -.Machine$integer.max + 3L, 5L),
                  c(.Machine$integer.max, 1L, 1L, 2L, .Machine$integer.max - 1L),
                  .Machine$integer.max - c(0L, 1L, 0L, 7L, 1L),
                  c(0.1 + 0.2, 0.3, 1, 0.3, 2))) {
    expect_identical(colnames(discretize(1:5, 2:6, 1, by = by)), levels(factor(by)))
  }
  # A factor keeps all its levels, unused ones as columns of zeros, so that
  # two periods bind together; one level is still a one-column matrix.
  by <- factor(c("u", "v", "u", "u", "v"), levels = c("w", "v", "u"))
  totals <- discretize(1:5, 2:6, 1, by = by)
  expect_identical(colnames(totals), c("w", "v", "u"))
  expect_identical(totals[, "w"], rep(0, 6))
  expect_identical(discretize(0, 2, 1, step = 1, by = factor("a", levels = c("a", "b"))),
                   matrix(c(1, 1, 0, 0), 2, 2, dimnames = list(NULL, c("a", "b"))))
  expect_identical(discretize(0, 2, 1, by = "a"), matrix(c(1, 1), 2, 1, dimnames = list(NULL, "a")))
  daily <- discretize(as.Date("2026-01-01") + 0:1, as.Date("2026-01-03") + 0:1, 1,
                      step = "day", by = c("p", "q"))
  expect_identical(daily, matrix(c(1, 1, 0, 0, 1, 1), 3, 2, dimnames = list(NULL, c("p", "q"))))
})

test_that("groups that first appear late in a long table are found", {
  by <- c(rep(c("b", "a"), 6000), "c", "a")
  n <- length(by)
  totals <- discretize(seq_len(n), seq_len(n) + 1, 1, by = by)
  expect_identical(colnames(totals), c("a", "b", "c"))
  expect_identical(colSums(totals), c(a = 6001, b = 6000, c = 1))
  # Many groups among the first pulses and more after them: the groups of
  # factor(), in its order, with their pulses.
  set.seed(5)
  names <- c(sprintf("g%04d", 1:3000), "_x", "B", "a b")
  for (by in list(sample(names, 30000, TRUE), c(sample(names[1:2000], 15000, TRUE),
                                                sample(names, 15000, TRUE)))) {
    expected <- factor(by)
    groups <- new_group_factor(by)
    expect_identical(levels(groups), levels(expected))
    expect_identical(as.integer(groups), as.integer(expected))
  }
})

test_that("groups of strings in two encodings are the groups of factor()", {
  # The same word in latin1 and in UTF-8 is one group.
  latin <- "caf\xe9"
  Encoding(latin) <- "latin1"
  by <- c(latin, enc2utf8(latin), "tea", latin)
  groups <- new_group_factor(by)
  expect_identical(levels(groups), levels(factor(by)))
  expect_identical(as.integer(groups), as.integer(factor(by)))
  expect_identical(as.integer(groups), c(1L, 1L, 2L, 1L))
})

test_that("groups of strings sort as sort() sorts them", {
  cases <- list(sprintf("g%05d", 100:1), c("B", "a", "_b", "a_", "Z", "g 1"),
                c("\u00e9t\u00e9", "ete", "Ete", "eta"), c("10", "9", "1", "a1", "A1"), "one")
  for (x in cases) expect_identical(sort_strings(x), sort(x))
})

test_that("`by` is checked", {
  expect_error(discretize(0:2, 1:3, 1, by = c("a", NA, "b")), "`by` is NA at pulse 2.",
               fixed = TRUE)
  expect_error(discretize(0:2, 1:3, 1, by = c("a", "b")),
               "`by` must have the length of `start` (3), not 2.", fixed = TRUE)
  expect_error(discretize(0:2, 1:3, 1, by = list(1, 2, 3)),
               "`by` must be a factor, a character or a numeric vector, not list.", fixed = TRUE)
  # Factors built by hand with codes that name no level.
  for (codes in list(c(1L, 5L, 2L), c(1L, 0L, 2L), c(2L, 1L, -3L))) {
    by <- structure(codes, levels = c("a", "b"), class = "factor")
    at <- which(!codes %in% 1:2)
    expect_error(discretize(0:2, 1:3, 1, by = by),
                 sprintf("`by` is a factor whose code at pulse %d, %d, is not one of its 2 levels.",
                         at, codes[[at]]), fixed = TRUE)
  }
  # No pulses and no levels: no codes to name a level, and no columns.
  expect_identical(dim(discretize(numeric(), numeric(), numeric(), breaks = 0:3,
                                  by = factor(character()))), c(3L, 0L))
})
