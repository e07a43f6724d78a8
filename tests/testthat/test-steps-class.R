# The table of steps in other packages' verbs: its class and metadata last
# exactly as long as they are true, and its header says what the totals are.

steps_fixture <- function() {
  x <- example_pulses
  x$pump <- rep(c("north", "south"), length.out = nrow(x))
  x
}

is_steps <- function(x) inherits(x, "velmora_steps") && !is.null(attr(x, "steps"))
# A plain table: neither the class nor the metadata.
is_plain <- function(x) !inherits(x, "velmora_steps") && is.null(attr(x, "steps"))

test_that("dplyr's verbs keep the class while it is true, and drop it with the metadata", {
  skip_if_not_installed("dplyr")
  skip_if_not_installed("tibble")
  x <- tibble::as_tibble(steps_fixture())
  hourly <- step_totals(x, start, end, intensity, step = "hour", by = pump, per = "hour",
                        unit = "m3")
  daily <- step_totals(x, start, end, intensity, step = "day", by = pump, per = "hour",
                       unit = "kWh")
  other <- step_totals(x[1:5, ], start, end, intensity, step = "hour", by = pump,
                       per = "hour", unit = "m3")
  kept <- list(
    filter = dplyr::filter(hourly, total > 0),
    arrange = dplyr::arrange(hourly, dplyr::desc(total)),
    mutate = dplyr::mutate(hourly, litres = total * 1000),
    select = dplyr::select(hourly, from, to, pump, total),
    slice = dplyr::slice(hourly, 1:3),
    bind_same = dplyr::bind_rows(hourly, other),
    vec_rbind_same = vctrs::vec_rbind(hourly, other)
  )
  for (name in names(kept)) {
    expect_true(is_steps(kept[[name]]), label = name)
    expect_identical(attr(kept[[name]], "steps"), attr(hourly, "steps"), label = name)
    expect_s3_class(kept[[name]], "tbl_df")
  }
  expect_identical(nrow(kept$bind_same), nrow(hourly) + nrow(other))
  dropped <- list(
    select_no_to = dplyr::select(hourly, from, pump),
    select_no_group = dplyr::select(hourly, from, to, total),
    select_no_value = dplyr::select(hourly, from, to, pump, length),
    rename_to = dplyr::rename(hourly, end = to),
    mutate_from = dplyr::mutate(hourly, from = format(from)),
    summarise = dplyr::summarise(dplyr::group_by(hourly, pump), total = sum(total)),
    bind_other_units = dplyr::bind_rows(hourly, daily),
    bind_plain = dplyr::bind_rows(hourly, tibble::as_tibble(as.data.frame(hourly))),
    vec_rbind_other_units = vctrs::vec_rbind(hourly, daily),
    vec_rbind_plain = vctrs::vec_rbind(hourly, as.data.frame(hourly))
  )
  for (name in names(dropped)) {
    expect_true(is_plain(dropped[[name]]), label = name)
    expect_s3_class(dropped[[name]], "tbl_df")
  }
  # A binding keeps every row, in either case.
  expect_identical(dropped$bind_other_units$total, c(hourly$total, daily$total))
  # Another zone is other metadata too.
  berlin <- step_totals(x, start, end, intensity, step = "hour", by = pump, per = "hour",
                        unit = "m3", tz = "Europe/Berlin")
  expect_true(is_plain(dplyr::bind_rows(hourly, berlin)))
})

test_that("autoplot() follows the table only while it is one", {
  skip_if_not_installed("dplyr")
  skip_if_not_installed("ggplot2")
  hourly <- step_totals(tibble::as_tibble(steps_fixture()), start, end, intensity,
                        step = "hour", by = pump)
  expect_s3_class(ggplot2::autoplot(dplyr::filter(hourly, total > 0)), "ggplot")
  # No longer a table of steps: ggplot2's own message, not a missing `to`.
  error <- expect_error(ggplot2::autoplot(dplyr::select(hourly, from, pump)))
  expect_false(grepl("no `to`", conditionMessage(error), fixed = TRUE))
})

test_that("`[` keeps the class while it is true, for data frames and tibbles", {
  x <- steps_fixture()
  tables <- list(data.frame = step_totals(x, start, end, intensity, step = "hour", by = pump))
  if (requireNamespace("tibble", quietly = TRUE)) {
    tables$tibble <- step_totals(tibble::as_tibble(x), start, end, intensity, step = "hour",
                                 by = pump)
  }
  for (kind in names(tables)) {
    steps <- tables[[kind]]
    for (subset in list(steps[1:3, ], steps[steps$total > 0, ], head(steps),
                        steps[c("from", "to", "pump", "mean")])) {
      expect_true(is_steps(subset), label = kind)
      expect_identical(attr(subset, "steps"), attr(steps, "steps"))
    }
    for (subset in list(steps[c("from", "pump")], steps[c("from", "to", "total")],
                        steps[, c("to", "pump", "total")])) {
      expect_true(is_plain(subset), label = kind)
      expect_true(is.data.frame(subset))
    }
    expect_identical(steps[, "total", drop = TRUE], steps$total)
  }
})

test_that("data.table's subsetting keeps the class while it is true", {
  skip_if_not_installed("data.table")
  dt <- data.table::as.data.table(steps_fixture())
  steps <- step_totals(dt, start, end, intensity, step = "hour", by = pump, unit = "m3")
  # Evaluated as user code is, where data.table's syntax is known.
  run <- function(expr) eval(expr, list(steps = steps), globalenv())
  kept <- list(run(quote(steps[total > 0])), run(quote(steps[order(-total)])),
               run(quote(steps[, list(from, to, pump, total)])),
               run(quote(steps[, c("from", "to", "pump", "mean")])))
  for (subset in kept) {
    expect_true(is_steps(subset))
    expect_s3_class(subset, "data.table")
    expect_identical(attr(subset, "steps"), attr(steps, "steps"))
  }
  dropped <- list(run(quote(steps[, list(total = sum(total)), by = "pump"])),
                  run(quote(steps[, list(from, total)])),
                  run(quote(steps[, c("to", "pump", "total")])))
  for (subset in dropped) {
    expect_true(is_plain(subset))
    expect_s3_class(subset, "data.table")
  }
  expect_identical(run(quote(steps[total > 0]))$total, steps$total[steps$total > 0])
  # A column added by reference prints nothing and keeps the table of steps.
  copy <- data.table::copy(steps)
  printed <- utils::capture.output(print(eval(quote(copy[, kwh := total / 3600]),
                                               list(copy = copy), globalenv())))
  expect_identical(printed, character())
  expect_true(is_steps(copy))
  expect_identical(copy$kwh, steps$total / 3600)
})

test_that("the header says the step, the zone and the units in one line", {
  x <- steps_fixture()
  cases <- list(
    list(step_totals(x, start, end, intensity, step = "hour", per = "hour", unit = "m3"),
         "# Steps: 47 x 6 [1 hour] <UTC>, totals in m3, means per hour"),
    # Without a mean, nothing is said of its unit.
    list(step_totals(x, start, end, intensity, step = "hour", per = "hour", unit = "m3",
                     stats = "total"),
         "# Steps: 47 x 5 [1 hour] <UTC>, totals in m3"),
    list(step_totals(x, start, end, intensity, step = "15 mins", by = pump),
         "# Steps: 368 x 7 [15 mins] <UTC>"),
    list(step_totals(as.Date("2026-01-01"), as.Date("2026-04-01"), 1, step = "month"),
         "# Steps: 3 x 5 [1 month]"),
    list(step_totals(as.POSIXct("2026-03-28", tz = "Europe/Berlin"),
                     as.POSIXct("2026-03-31", tz = "Europe/Berlin"), 1, step = "day"),
         "# Steps: 3 x 6 [1 day] <Europe/Berlin>"),
    list(step_totals(0, 10, 1, breaks = c(0, 1, 5, 10)), "# Steps: 3 x 5 [uneven steps]"),
    list(step_totals(0, 4, 1, step = 2), "# Steps: 2 x 5 [step 2]")
  )
  for (case in cases) {
    printed <- utils::capture.output(print(case[[1]]))
    expect_identical(printed[[1]], case[[2]])
    # The rows follow as the data frame prints them.
    expect_identical(printed[-1], utils::capture.output(print(as.data.frame(case[[1]]))))
  }
  skip_if_not_installed("tibble")
  skip_if_not_installed("pillar")
  tibble <- step_totals(tibble::as_tibble(x), start, end, intensity, step = "hour", unit = "m3")
  printed <- utils::capture.output(print(tibble, n = 2))
  expect_identical(printed[[1]], "# Steps: 47 x 6 [1 hour] <UTC>, totals in m3")
  expect_match(printed[[2]], "from", fixed = TRUE)
})

test_that("a group or scale named like a column of the result is refused, naming both", {
  d <- data.frame(site = c("a", "b"), s = c(0, 1), e = c(3, 4), born = c(-30, -40),
                  period = "p", from = "f", age_band = "b", fu_band = "u", events = "v",
                  cause = c("x", NA), events_x = "w")
  ages <- c(0, 35, 50)
  cases <- list(
    list(quote(step_totals(d, s, e, 1, by = c(total = site))), "total", "a column of the statistics"),
    list(quote(step_totals(d, s, e, 1, by = c(mean = site), stats = "mean")), "mean", "statistics"),
    list(quote(step_totals(d, s, e, 1, by = from)), "from", "a column of the steps"),
    list(quote(step_totals(d, s, e, 1, by = period, age = born, age_breaks = ages)), "period",
         "calendar periods"),
    list(quote(step_totals(d, s, e, 1, by = age_band, age = born, age_breaks = ages)), "age_band",
         "bands of age"),
    list(quote(step_totals(d, s, e, 1, by = fu_band, time_since = list(fu = s),
                           time_since_breaks = list(fu = c(0, 1, Inf)))),
         "fu_band", "time scale \"fu\""),
    list(quote(step_totals(d, s, e, 1, by = events, events = cause)), "events", "statistics"),
    list(quote(step_totals(d, s, e, 1, by = events_x, events = cause)), "events_x", "statistics"),
    list(quote(step_totals(d, s, e, 1, by = c(expected = site), age = born, age_breaks = ages,
                           expected = data.frame(age_band = factor("0-34"), rate = 1))),
         "expected", "statistics"),
    list(quote(step_totals(0, 1, 1, by = list(length = "a"))), "length", "steps"),
    # Before the first chunk is read.
    list(quote(discretize_chunks(function() stop("read"), 0:5, start = s, end = e, intensity = 1,
                                 by = period, levels = "p", age = born, age_breaks = ages)),
         "period", "calendar periods"),
    list(quote(discretize_chunks(function() stop("read"), 0:5, start = s, end = e, intensity = 1,
                                 by = expected, levels = "p", age = born, age_breaks = ages,
                                 expected = data.frame(age_band = factor("0-34"), rate = 1))),
         "expected", "statistics"),
    list(quote(discretize_chunks(list(transform(d, total = site)), 0:5, start = s, end = e,
                                 intensity = 1, by = total, levels = c("a", "b"),
                                 stats = "total", age = born, age_breaks = ages)),
         "total", "statistics"),
    # The types of events are known only once the chunks are read.
    list(quote(discretize_chunks(list(d), 0:5, start = s, end = e, intensity = 1,
                                 by = events_x, levels = "w", events = cause)),
         "events_x", "statistics")
  )
  for (case in cases) {
    error <- expect_error(eval(case[[1]]), class = "velmora_error_column",
                          label = deparse(case[[1]])[[1]])
    expect_identical(error$column, case[[2]])
    expect_identical(error$argument, "by")
    expect_match(conditionMessage(error), sprintf("named \"%s\": .*%s", case[[2]], case[[3]]))
    expect_match(conditionMessage(error), "group column (`by`)", fixed = TRUE)
  }
  # A scale of `time_since` is renamed where no group takes part: its
  # `events_from` is that of the events of type "from".
  error <- expect_error(step_totals(transform(d, kind = c("from", NA)), s, e, 1, events = kind,
                                    time_since = list(events = s),
                                    time_since_breaks = list(events = c(0, Inf))),
                        class = "velmora_error_column")
  expect_identical(error[c("argument", "column")], list(argument = "time_since", column = "events_from"))
  expect_match(conditionMessage(error), "time scale \"events\" (`time_since`)", fixed = TRUE)
  # Named apart, the same groups are a table of one name a column.
  kept <- step_totals(d, s, e, 1, by = c(site_total = site))
  expect_false(anyDuplicated(names(kept)) > 0L)
  expect_identical(unique(kept$site_total), c("a", "b"))
})

test_that("replacing columns, rbind() and merge() keep the class while it is true", {
  x <- steps_fixture()
  hourly <- step_totals(x, start, end, intensity, step = "hour", by = pump, per = "hour",
                        unit = "m3")
  kwh <- step_totals(x, start, end, intensity, step = "hour", by = pump, per = "hour",
                     unit = "kWh")
  berlin <- step_totals(x, start, end, intensity, step = "hour", by = pump, per = "hour",
                        unit = "m3", tz = "Europe/Berlin")
  set <- function(f) { table <- hourly; f(table) }
  pumps <- data.frame(pump = c("north", "south"), area = c("N", "S"))
  kept <- list(
    dollar_new = set(function(t) { t$litres <- t$total * 1000; t }),
    brackets_one_value = set(function(t) { t["total"] <- NULL; t }),
    within_new = within(hourly, litres <- total * 1000),
    rbind_same = rbind(hourly, hourly[1:3, ]),
    merge = merge(hourly, pumps, by = "pump")
  )
  for (name in names(kept)) {
    expect_true(is_steps(kept[[name]]), label = name)
    expect_identical(attr(kept[[name]], "steps"), attr(hourly, "steps"), label = name)
  }
  expect_identical(nrow(kept$rbind_same), nrow(hourly) + 3L)
  expect_identical(sort(unique(kept$merge$area)), c("N", "S"))
  dropped <- list(
    dollar_to = set(function(t) { t$to <- NULL; t }),
    double_brackets_group = set(function(t) { t[["pump"]] <- NULL; t }),
    brackets_values = set(function(t) { t[c("total", "mean")] <- NULL; t }),
    dollar_from_text = set(function(t) { t$from <- format(t$from); t }),
    within_rm = within(hourly, rm(to)),
    rbind_other_units = rbind(hourly, kwh),
    rbind_other_zone = rbind(hourly, berlin),
    rbind_plain = rbind(hourly, as.data.frame(hourly)),
    as_data_frame = as.data.frame(hourly)
  )
  for (name in names(dropped)) {
    expect_true(is_plain(dropped[[name]]), label = name)
    expect_true(is.data.frame(dropped[[name]]), label = name)
  }
  # Every row is bound, and the tables given stay as they were.
  expect_identical(dropped$rbind_other_units$total, c(hourly$total, kwh$total))
  expect_true(is_steps(kwh))
  # Printing, once plain, warns of nothing.
  expect_no_warning(utils::capture.output(print(dropped$dollar_to)))
})

test_that("as_tibble(), data.table and group_by() give plain tables, or kept ones while true", {
  skip_if_not_installed("tibble")
  skip_if_not_installed("dplyr")
  skip_if_not_installed("data.table")
  x <- steps_fixture()
  frame <- step_totals(x, start, end, intensity, step = "hour", by = pump, unit = "m3")
  tibble <- step_totals(tibble::as_tibble(x), start, end, intensity, step = "hour", by = pump,
                        unit = "m3")
  dt <- step_totals(data.table::as.data.table(x), start, end, intensity, step = "hour",
                    by = pump, unit = "m3")
  kwh <- step_totals(data.table::as.data.table(x), start, end, intensity, step = "hour",
                     by = pump, unit = "kWh")
  plain <- list(
    as_tibble = list(tibble::as_tibble(frame), "tbl_df"),
    as_data_frame_of_tibble = list(as.data.frame(tibble), "data.frame"),
    as_data_frame_of_dt = list(as.data.frame(dt), "data.frame"),
    as_data_table = list(data.table::as.data.table(frame), "data.table"),
    as_data_table_of_dt = list(data.table::as.data.table(dt), "data.table"),
    group_by = list(dplyr::group_by(tibble, pump), "grouped_df"),
    rbind_dt_other_units = list(rbind(dt, kwh), "data.table")
  )
  for (name in names(plain)) {
    expect_true(is_plain(plain[[name]][[1]]), label = name)
    expect_s3_class(plain[[name]][[1]], plain[[name]][[2]])
  }
  expect_identical(dplyr::summarise(plain$group_by[[1]], total = sum(total))$total,
                   as.vector(tapply(frame$total, frame$pump, sum)))
  # data.table's merge() kept the class without the metadata.
  merged <- merge(dt, data.table::data.table(pump = c("north", "south"), area = c("N", "S")),
                  by = "pump")
  expect_true(is_steps(merged))
  expect_s3_class(merged, "data.table")
  expect_identical(attr(merged, "steps"), attr(dt, "steps"))
  expect_true(is_steps(rbind(dt, dt)))
  # Nothing is changed in place in the tables given.
  expect_true(is_steps(dt))
  expect_true(is_steps(kwh))
})

test_that("a table changed in place prints and draws as what it is, without warnings", {
  skip_if_not_installed("tibble")
  skip_if_not_installed("pillar")
  tibble <- step_totals(tibble::as_tibble(steps_fixture()), start, end, intensity,
                        step = "hour", by = pump)
  # The class and metadata without `to`, as a change in place leaves them.
  stale <- structure(tibble[c("from", "pump", "mean")], class = class(tibble),
                     steps = attr(tibble, "steps"))
  printed <- expect_no_warning(utils::capture.output(print(stale, n = 2)))
  expect_identical(printed[[1]], "# A tibble: 94 x 3")
  skip_if_not_installed("data.table")
  x <- data.table::as.data.table(steps_fixture())
  dt <- step_totals(x, start, end, intensity, step = "hour", by = pump, unit = "m3")
  renamed <- data.table::copy(dt)
  data.table::setnames(renamed, "to", "end")
  no_group <- data.table::copy(dt)
  data.table::setnames(no_group, "pump", "station")
  # `:=` goes through `[`, which drops the class in place.
  no_to <- data.table::copy(dt)
  eval(quote(no_to[, to := NULL]), list(no_to = no_to), globalenv())
  expect_true(is_plain(no_to))
  for (table in list(renamed, no_group)) {
    # Still of the class (nothing can take it away in place), not read as one.
    expect_s3_class(table, "velmora_steps")
    printed <- expect_no_warning(utils::capture.output(print(table)))
    plain <- structure(table, class = c("data.table", "data.frame"))
    expect_identical(printed, utils::capture.output(print(plain)))
  }
  skip_if_not_installed("ggplot2")
  error <- expect_error(ggplot2::autoplot(no_group), class = "velmora_error_bad_argument")
  expect_match(conditionMessage(error), "no longer a table of steps: it has no group column `pump`",
               fixed = TRUE)
  expect_error(ggplot2::autoplot(renamed), "it has no `to`", fixed = TRUE)
})
