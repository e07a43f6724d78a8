# Columns of the table form are data-masked as in dplyr: quosures forwarded
# with {{ }} from a user's function, .data[[ ]] and .env$, a column winning
# over a variable of the caller, strings naming columns; the table given
# first or as `data =`; two columns of one name refused.

masking_fixture <- function() {
  data.frame(start = c(0, 1, 2.5), end = c(2, 4, 3), w = c(2, 3, 5), kw = c(1, 10, 100),
             site = c("a", "b", "a"), stringsAsFactors = FALSE)
}

plain <- function(x) as.data.frame(x)

test_that("wrappers as dplyr users write them give the vector form's totals", {
  tb <- masking_fixture()
  # Variables of the caller that share names with columns, or with functions
  # of base R (`start` is also stats::start).
  w <- 1
  kw <- -7
  name <- "kw"
  rate <- 4
  forward_intensity <- function(d, v) step_totals(d, start, end, {{ v }})
  forward_start <- function(d, s) step_totals(d, {{ s }}, end, w)
  forward_all <- function(d, from, to, value, group) {
    step_totals(d, {{ from }}, {{ to }}, {{ value }}, by = {{ group }})
  }
  by_string <- function(d, column) step_totals(d, start, end, .data[[column]])
  scaled <- function(d, v, k) step_totals(d, start, end, {{ v }} * k)
  in_data <- function(d, ...) step_totals(data = d, ...)
  vector <- function(intensity, by = NULL) {
    step_totals(tb$start, tb$end, intensity, by = by)
  }
  cases <- list(
    list("{{ }} forwards a column over a global of its name", forward_intensity(tb, w),
         vector(tb$w)),
    list("{{ }} forwards `start`, not stats::start", forward_start(tb, start), vector(tb$w)),
    list("every argument forwarded", forward_all(tb, start, end, kw, site),
         vector(tb$kw, by = list(site = tb$site))),
    list("a string through .data[[ ]]", by_string(tb, "kw"), vector(tb$kw)),
    list("an expression of a forwarded column and a caller's number", scaled(tb, kw, 3),
         vector(tb$kw * 3)),
    list("a bare column wins over the caller's `kw`", step_totals(tb, start, end, kw),
         vector(tb$kw)),
    list(".env$ takes the caller's value", step_totals(tb, start, end, .env$kw), vector(-7)),
    list(".env$ in an expression with a column", step_totals(tb, start, end, w * .env$rate),
         vector(tb$w * 4)),
    list("a literal string is a column", step_totals(tb, "start", "end", "kw"), vector(tb$kw)),
    list("a variable that holds a name", step_totals(tb, start, end, name), vector(tb$kw)),
    list("data given by name", step_totals(data = tb, start, end, kw), vector(tb$kw)),
    list("data given by name after the columns", step_totals(start, end, kw, data = tb),
         vector(tb$kw)),
    list("dots forwarded with data =", in_data(tb, start, end, intensity = w),
         vector(tb$w))
  )
  for (case in cases) expect_identical(plain(case[[2]]), plain(case[[3]]), label = case[[1]])
})

test_that("discretize() and step_breaks() mask their columns too", {
  tb <- masking_fixture()
  w <- 1
  f <- function(d, v) discretize(d, start, end, {{ v }}, by = site)
  expect_identical(f(tb, w), discretize(tb$start, tb$end, tb$w, by = tb$site))
  expect_identical(discretize(data = tb, start, end, amount = kw),
                   discretize(tb$start, tb$end, amount = tb$kw))
  g <- function(d, s, e) step_breaks(d, {{ s }}, {{ e }}, step = 0.5)
  expect_identical(g(tb, start, end), step_breaks(tb$start, tb$end, step = 0.5))
  expect_identical(step_breaks(data = tb, .data$start, end), step_breaks(tb$start, tb$end))
})

test_that("age and events are masked as the pulses are", {
  people <- data.frame(start = as.Date(c("1999-03-01", "1998-05-10")),
                       end = as.Date(c("2001-01-01", "2000-08-01")),
                       born = as.Date(c("1950-07-01", "1949-02-28")), died = c(TRUE, FALSE))
  died <- c(FALSE, FALSE)
  f <- function(d, origin, event) {
    step_totals(d, start, end, 1, step = "year", age = {{ origin }}, age_breaks = c(45, 50, 55),
                events = {{ event }})
  }
  expect_identical(plain(f(people, born, died)),
                   plain(step_totals(people$start, people$end, 1, step = "year",
                                     age = people$born, age_breaks = c(45, 50, 55),
                                     events = people$died)))
})

test_that("a string that an expression computes is a value, on one row as on many", {
  deaths <- data.frame(s = c(0, 2), e = c(10, 10), cause = c("Cancer", "cancer"))
  for (rows in list(1L, 1:2)) {
    d <- deaths[rows, ]
    x <- step_totals(d, s, e, 1, events = tolower(cause))
    expect_identical(plain(x), plain(step_totals(d$s, d$e, 1, events = tolower(d$cause))),
                     label = paste(length(rows), "rows"))
    expect_identical(x$events_cancer[[10]], as.double(length(rows)))
  }
  # A literal string and a variable that holds one still name the column.
  typed <- step_totals(deaths, s, e, 1, events = cause)
  column <- "cause"
  expect_identical(step_totals(deaths, s, e, 1, events = "cause"), typed)
  expect_identical(step_totals(deaths, s, e, 1, events = column), typed)
})

test_that("the vector form moves its arguments one place along", {
  s <- c(0, 1)
  e <- c(2, 4)
  i <- c(2, 3)
  expected <- step_totals(start = s, end = e, intensity = i, step = 0.5)
  calls <- list(
    step_totals(s, e, i, 0.5),
    step_totals(s, e, i, step = 0.5),
    step_totals(s, e, intensity = i, step = 0.5),
    step_totals(s, end = e, i, step = 0.5),
    step_totals(step = 0.5, s, e, i),
    step_totals(intensity = i, s, e, step = 0.5)
  )
  for (k in seq_along(calls)) expect_identical(calls[[k]], expected, label = k)
  expect_identical(discretize(s, e, amount = i), discretize(start = s, end = e, amount = i))
  expect_identical(step_breaks(s, e, 0.5), step_breaks(start = s, end = e, step = 0.5))
  # A missing argument stays missing for the vector form.
  expect_error(discretize(s, e), class = "velmora_error_bad_argument")
})

test_that("columns that are not there, or not data, are named", {
  tb <- masking_fixture()
  forward <- function(d, v) step_totals(d, start, end, {{ v }})
  cases <- list(
    list(quote(forward(tb, watts)), "column", "intensity", "watts",
         "column `watts` (`intensity`) is not in the data."),
    list(quote(step_totals(tb, begin, end, w)), "column", "start", "begin",
         "column `begin` (`start`) is not in the data."),
    list(quote(step_totals(tb, start, end, "watts")), "column", "intensity", "watts",
         "column `watts` (`intensity`) is not in the data."),
    list(quote(step_totals(tb, start, end, .data$watts)), "column", "intensity", ".data$watts",
         "`intensity` could not be computed from the data."),
    list(quote(step_totals(data = tb)), "bad_argument", "start", NULL,
         "`start` is missing: name the column of the pulses' starts."),
    list(quote(step_totals(data = 1:3, start, end, w)), "bad_argument", "data", NULL,
         "`data` must be a data frame, a tibble or a data.table, not integer.")
  )
  for (case in cases) {
    error <- expect_error(eval(case[[1]]), class = paste0("velmora_error_", case[[2]]))
    expect_identical(error$argument, case[[3]])
    expect_identical(error$column, case[[4]])
    expect_match(conditionMessage(error), case[[5]], fixed = TRUE)
  }
  # A column that is not there in a wrapper does not find the caller's function.
  start_less <- tb[c("end", "w")]
  error <- expect_error(step_totals(start_less, start, end, w), class = "velmora_error_column")
  expect_identical(error$column, "start")
})

test_that("a table with two columns of one name is refused, naming the column", {
  twice_kw <- data.frame(start = 0, end = 1, kw = 1, kw = 2, check.names = FALSE)
  twice_start <- data.frame(start = 0, end = 1, start = 5, kw = 1, check.names = FALSE)
  tables <- list(data.frame = function(d) d)
  if (requireNamespace("tibble", quietly = TRUE)) {
    tables$tibble <- function(d) tibble::as_tibble(d, .name_repair = "minimal")
  }
  if (requireNamespace("data.table", quietly = TRUE)) {
    tables$data.table <- function(d) data.table::as.data.table(d)
  }
  for (kind in names(tables)) {
    for (case in list(list(twice_kw, "kw"), list(twice_start, "start"))) {
      table <- tables[[kind]](case[[1]])
      for (verb in list(function(d) step_totals(d, start, end, kw),
                        function(d) discretize(d, start, end, kw),
                        function(d) step_breaks(d, start, end))) {
        error <- expect_error(verb(table), class = "velmora_error_column", label = kind)
        expect_identical(error$column, case[[2]])
        expect_match(conditionMessage(error),
                     sprintf("more than one column named `%s`", case[[2]]), fixed = TRUE)
      }
    }
  }
})

test_that("wrappers work inside dplyr pipes and on grouped tibbles", {
  skip_if_not_installed("dplyr")
  skip_if_not_installed("tibble")
  tb <- tibble::as_tibble(masking_fixture())
  hourly <- function(d, value, ...) {
    d |> dplyr::filter({{ value }} > 0) |> step_totals(start, end, {{ value }}, ...)
  }
  expect_identical(plain(hourly(tb, kw, by = site)),
                   plain(step_totals(tb$start, tb$end, tb$kw, by = list(site = tb$site))))
  grouped <- dplyr::group_by(tb, site) |> step_totals(start, end, kw)
  expect_identical(plain(grouped), plain(hourly(tb, kw, by = site)))
  # An error of the table form inside a dplyr verb keeps its message.
  error <- expect_error(dplyr::summarise(tb, n = nrow(step_totals(dplyr::pick(dplyr::everything()),
                                                                  start, end, watts))),
                        class = "velmora_error_column")
  expect_match(rlang::cnd_message(error), "column `watts` (`intensity`) is not in the data.",
               fixed = TRUE)
})
