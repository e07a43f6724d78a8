# The data-frame form: a table first and its columns by name, bare or as
# strings, several groupings, and the class of the table coming back.

sessions_fixture <- function() {
  set.seed(77)
  n <- 60
  start <- as.POSIXct("2026-10-24 18:00", tz = "Europe/Amsterdam") + round(runif(n) * 2 * 86400)
  data.frame(
    begin = start,
    finish = start + round(rexp(n, 1 / 7200)),
    kw = round(runif(n, 1, 22), 1),
    site = sample(c("west", "east"), n, replace = TRUE),
    connector = factor(sample(c("ccs", "type2"), n, replace = TRUE),
                       levels = c("type2", "ccs", "chademo")),
    bay = sample(c(3L, 1L, 2L), n, replace = TRUE),
    stringsAsFactors = FALSE
  )
}

plain <- function(x) as.data.frame(x)

test_that("tables of each class, with bare or quoted columns, give the vector form's totals", {
  x <- sessions_fixture()
  expected <- step_totals(x$begin, x$finish, x$kw, step = "hour", by = list(site = x$site))
  classes <- list(data.frame = function(d) d)
  if (requireNamespace("tibble", quietly = TRUE)) classes$tbl_df <- tibble::as_tibble
  if (requireNamespace("data.table", quietly = TRUE)) classes$data.table <- data.table::as.data.table
  for (class in names(classes)) {
    data <- classes[[class]](x)
    bare <- step_totals(data, begin, finish, kw, step = "hour", by = site)
    quoted <- step_totals(data, "begin", "finish", "kw", step = "hour", by = "site")
    named <- step_totals(data, begin, end = "finish", intensity = kw, step = "hour",
                         by = c(site))
    for (result in list(bare, quoted, named)) {
      expect_identical(class(result)[-1], class(data), label = class)
      expect_s3_class(result, "velmora_steps")
      expect_identical(plain(result), plain(expected), label = class)
    }
  }
  # A variable that holds a column's name, and expressions of the columns.
  column <- "kw"
  expect_identical(plain(step_totals(x, begin, finish, column, step = "hour")),
                   plain(step_totals(x$begin, x$finish, x$kw, step = "hour")))
  expect_identical(step_totals(x, begin, finish, kw * 1000, step = "day")$total,
                   step_totals(x$begin, x$finish, x$kw * 1000, step = "day")$total)
  expect_identical(step_breaks(x, begin, finish, step = "day"),
                   step_breaks(x$begin, x$finish, step = "day"))
})

test_that("several groupings give a column each, with its type and levels, and exact groups", {
  x <- sessions_fixture()
  steps <- step_totals(x, begin, finish, kw, step = "6 hours", by = c(site, connector, bay))
  expect_identical(names(steps),
                   c("from", "to", "offset", "length", "site", "connector", "bay", "total",
                     "mean"))
  expect_type(steps$site, "character")
  expect_type(steps$bay, "integer")
  expect_identical(levels(steps$connector), c("type2", "ccs", "chademo"))
  n_steps <- length(step_breaks(x, begin, finish, step = "6 hours")) - 1L
  groups <- unique(steps[c("site", "connector", "bay")])
  # The combinations that occur, each with every connector, in sorted order.
  occurring <- unique(x[c("site", "bay")])
  expect_identical(nrow(groups), nrow(occurring) * 3L)
  expect_identical(groups$site, sort(groups$site))
  expect_identical(order(groups$site, as.integer(groups$connector), groups$bay),
                   seq_len(nrow(groups)))
  breaks <- step_breaks(x, begin, finish, step = "6 hours")
  for (g in seq_len(nrow(groups))) {
    rows <- x$site == groups$site[[g]] & x$connector == groups$connector[[g]] &
      x$bay == groups$bay[[g]]
    alone <- discretize(x$begin[rows], x$finish[rows], x$kw[rows], breaks = breaks)
    if (!any(rows)) alone <- numeric(n_steps)
    mine <- steps$site == groups$site[[g]] & steps$connector == groups$connector[[g]] &
      steps$bay == groups$bay[[g]]
    expect_true(identical(steps$total[mine], alone, num.eq = FALSE))
  }
  # The vector form: a list names its columns; a single vector keeps `group`.
  listed <- step_totals(x$begin, x$finish, x$kw, step = "6 hours",
                        by = list(site = x$site, connector = x$connector, bay = x$bay))
  expect_identical(plain(listed), plain(steps))
  expect_identical(names(step_totals(x$begin, x$finish, x$kw, step = "day", by = x$site))[5],
                   "group")
  matrix <- discretize(x$begin, x$finish, x$kw, step = "day", by = x[c("site", "connector")])
  expect_identical(colnames(matrix)[1:3], c("east.type2", "east.ccs", "east.chademo"))
  expect_error(discretize(1, 2, 1, by = list(1)),
               "Several groupings go in a list or data frame of vectors with distinct names.",
               fixed = TRUE)
})

test_that("errors name the columns, and pulses are rows", {
  x <- sessions_fixture()
  x$text <- as.character(x$kw)
  x$early <- x$begin - 60
  x$site[[4]] <- NA
  cases <- list(
    list(quote(step_totals(x, begin, finish, watts, step = "hour")),
         "column `watts` (`intensity`) is not in the data."),
    list(quote(step_totals(x, begin, finish, "watts", step = "hour")),
         "column `watts` (`intensity`) is not in the data."),
    list(quote(step_totals(x, begin, finish, text, step = "hour")),
         "column `text` must be numeric, not character."),
    list(quote(step_totals(x, begin, early, kw, step = "hour")),
         "column `early` is before column `begin` at row 1."),
    list(quote(step_totals(x, begin, finish, kw, step = "hour", by = c(connector, site))),
         "column `site` is NA at row 4."),
    list(quote(step_totals(x, begin, finish, step = "hour")),
         "Give `intensity` or `amount` for the pulses."),
    list(quote(step_breaks(x, begin, step = "hour")), "`end` is missing")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("pipes and verbs of dplyr and data.table work on the table of steps", {
  skip_if_not_installed("dplyr")
  skip_if_not_installed("tibble")
  x <- tibble::as_tibble(sessions_fixture())
  `%>%` <- dplyr::`%>%`
  piped <- x %>% step_totals(begin, finish, kw, step = "hour", by = site)
  expect_identical(plain(piped),
                   plain(step_totals(x$begin, x$finish, x$kw, step = "hour",
                                     by = list(site = x$site))))
  # A grouped tibble's groups are the groupings, and a single grid is kept.
  grouped <- x %>% dplyr::group_by(site) %>% step_totals(begin, finish, kw, step = "hour")
  expect_identical(plain(grouped), plain(piped))
  both <- x %>% dplyr::group_by(site) %>%
    step_totals(begin, finish, kw, step = "hour", by = connector)
  expect_identical(names(both)[5:6], c("site", "connector"))
  kept <- piped %>% dplyr::filter(total > 0) %>% dplyr::mutate(kwh = total / 3600)
  expect_s3_class(kept, "tbl_df")
  expect_identical(kept$kwh, piped$total[piped$total > 0] / 3600)
  summary <- piped %>% dplyr::group_by(site) %>% dplyr::summarise(kwh = sum(total) / 3600)
  expect_identical(summary$kwh, as.vector(tapply(piped$total, piped$site, sum)) / 3600)

  skip_if_not_installed("data.table")
  dt <- data.table::as.data.table(sessions_fixture())
  steps <- step_totals(dt, "begin", "finish", "kw", step = "hour", by = c("site", "bay"))
  expect_s3_class(steps, "data.table")
  # Evaluated as user code is, where data.table's syntax is known.
  by_site <- eval(quote(steps[, list(total = sum(total)), by = "site"]),
                  list(steps = steps), globalenv())
  expect_equal(by_site$total, as.vector(tapply(steps$total, steps$site, sum)))
  expect_identical(plain(data.table::setDT(plain(steps))), plain(steps))
})

test_that("discretize_chunks() takes its columns bare or as strings", {
  x <- sessions_fixture()
  pieces <- split(x, rep(1:3, length.out = nrow(x)))
  breaks <- step_breaks(x, begin, finish, step = "hour")
  expected <- discretize(x$begin, x$finish, x$kw, breaks = breaks, by = x$site)
  for (result in list(
    discretize_chunks(pieces, breaks, levels = c("east", "west"), start = begin, end = finish,
                      intensity = kw, by = site),
    discretize_chunks(pieces, breaks, levels = c("east", "west"), start = "begin",
                      end = "finish", intensity = "kw", by = "site")
  )) {
    expect_equal(result, expected)
  }
  column <- "kw"
  expect_equal(discretize_chunks(pieces, breaks, start = begin, end = finish,
                                 intensity = column),
               discretize(x$begin, x$finish, x$kw, breaks = breaks))
})

test_that("discretize() takes a table too", {
  x <- sessions_fixture()
  expect_identical(discretize(x, begin, finish, kw, step = "hour", by = site),
                   discretize(x$begin, x$finish, x$kw, step = "hour", by = x$site))
})
