# One statistics stage: each column is the same bits whatever else is
# asked, on one scale, on further scales, on the cells reached and over
# chunks; a mean comes with its total.

test_that("each column is the same whatever else is asked, on every path", {
  set.seed(20270105)
  all_stats <- c("total", "mean", "max", "max_at", "min")
  subsets <- list("total", "mean", "max", c("mean", "max"), c("total", "mean"),
                  c("min", "max_at"), c("max", "mean", "min"))
  for (t in seq_len(placement_table_count(40L))) {
    n <- sample(c(1:10, 50), 1)
    start <- round(runif(n, 0, 20), sample(0:2, 1))
    end <- start + round(rexp(n, 1 / 4), 2) * (runif(n) > 0.1)
    intensity <- round(runif(n, 0.1, 3), 3)
    path <- c("one scale", "scales", "reached")[[(t - 1L) %% 3L + 1L]]
    args <- list(start, end, intensity, step = sample(c(1, 2.5, 3), 1),
                 by = if (runif(1) < 0.5) sample(c("a", "b"), n, TRUE))
    if (runif(1) < 0.5) args$per <- sample(c(3, 0.5, 7), 1)
    if (path != "one scale") {
      args$age <- start - round(runif(n, 0, 10))
      args$age_breaks <- c(0, 4, 8, Inf)
    }
    args$all_cells <- path != "reached"
    full <- suppressWarnings(do.call(step_totals, c(args, list(stats = all_stats))))
    for (stats in subsets) {
      x <- suppressWarnings(do.call(step_totals, c(args, list(stats = stats))))
      columns <- intersect(all_stats, c(stats, if ("mean" %in% stats) "total"))
      label <- sprintf("table %d (%s), stats %s", t, path, paste(stats, collapse = ", "))
      expect_identical(intersect(names(x), all_stats), columns, label = label)
      if (path == "reached" && !any(c("max", "min", "max_at") %in% stats)) {
        # The cells reached are those of the totals; the levels' cells may
        # hold more (a piece of no total at a level of 0).
        rows <- match(paste(x$from, x$age_band, x$group), paste(full$from, full$age_band, full$group))
        expect_false(anyNA(rows), label = label)
        full_rows <- lapply(unclass(full)[columns], `[`, rows)
        expect_identical(unclass(x)[columns], full_rows, label = label)
      } else {
        expect_identical(unclass(x)[columns], unclass(full)[columns], label = label)
      }
    }
  }
})

test_that("the sums over chunks give one call's columns, whatever else is asked", {
  set.seed(11)
  n <- 80
  table <- data.frame(start = round(runif(n, 0, 30), 1), intensity = round(runif(n, 0.1, 2), 2),
                      by = sample(c("a", "b"), n, TRUE))
  table$end <- table$start + round(rexp(n, 1 / 5), 1)
  breaks <- seq(0, 60, by = 2.5)
  pieces <- split(table, table$by)
  full <- discretize_chunks(pieces, breaks, levels = c("a", "b"),
                            stats = c("total", "mean", "max", "min"), partition = TRUE)
  for (stats in list("mean", c("mean", "max"), "min", c("total", "min"))) {
    chunked <- discretize_chunks(pieces, breaks, levels = c("a", "b"), stats = stats,
                                 partition = TRUE)
    one_call <- step_totals(table, start, end, intensity, breaks = breaks,
                            by = list(by = factor(by)), stats = stats, all_cells = TRUE)
    expect_true(identical(chunked, one_call, num.eq = FALSE))
    columns <- intersect(c("total", "mean", "max", "min"), names(chunked))
    expect_identical(unclass(chunked)[columns], unclass(full)[columns])
  }
})

test_that("the mean is the total over the length in units of `per`, on every path", {
  s <- c(0.3, 1.1, 2.7)
  e <- c(1.9, 4.2, 3.3)
  v <- c(1.7, 2.3, 0.9)
  one <- step_totals(s, e, v, per = 3)
  expect_identical(step_totals(s, e, v, per = 3, stats = c("total", "mean", "max"))$mean,
                   one$mean)
  expect_identical(one$mean, one$total / (one$length / 3))
  # Asked alone, the mean brings its total.
  expect_identical(names(step_totals(s, e, v, stats = c("mean", "max"))),
                   c("from", "to", "length", "total", "mean", "max"))
  expect_false("total" %in% names(step_totals(s, e, v, stats = "max")))
})
