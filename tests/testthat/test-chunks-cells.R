# discretize_chunks() with the features of the tables of cells (events of
# types, further time scales, open bands, expected counts, drop_zero): the
# table that step_totals() gives on all the rows at once, and one call's
# messages and warnings.

# People followed over years, some for no time, dying of a cause or not;
# "accident" only in the last 40 rows, so in one chunk only.
cause_cohort <- function(n = 600, seed = 11) {
  set.seed(seed)
  start <- as.Date("1999-01-01") + sample(0:1500, n, replace = TRUE)
  days <- sample(0:900, n, replace = TRUE)
  days[sample(n, n %/% 15)] <- 0L
  cause <- sample(c(NA, NA, "heart", "cancer", "other"), n, replace = TRUE)
  cause[n - sample(0:39, 3)] <- "accident"
  data.frame(start = start, end = start + days, intensity = 1,
             born = as.Date("1945-01-01") + sample(0:9000, n, replace = TRUE),
             entry = start - sample(0:2500, n, replace = TRUE), cause = cause,
             cause_f = factor(cause, levels = c("other", "heart", "cancer", "accident", "unused")),
             died = !is.na(cause), sex = sample(c("f", "m"), n, replace = TRUE))
}

# Whole seconds and whole intensities over the spring's change of clock, so
# that every sum is exact.
cause_sessions <- function(n = 400, seed = 3) {
  set.seed(seed)
  start <- as.POSIXct("2026-03-20", tz = "Europe/Berlin") + round(runif(n, 0, 20 * 86400))
  data.frame(start = start, end = start + round(rexp(n, 1 / 36000)),
             intensity = sample(1:5, n, replace = TRUE),
             born = start - round(runif(n, 18, 45) * 365.25 * 86400),
             cause = sample(c(NA, "fault", "stop"), n, replace = TRUE),
             sex = sample(c("f", "m"), n, replace = TRUE))
}

# The value of `expr`, and its messages and warnings of Velmora: class,
# message and fields, in the order said.
conditions_of <- function(expr) {
  said <- list()
  keep <- function(condition) {
    said[[length(said) + 1L]] <<- c(list(class = class(condition)[[1]]),
                                    unclass(condition)[setdiff(names(condition), "call")])
  }
  value <- withCallingHandlers(expr,
    velmora_message = function(m) {
      keep(m)
      invokeRestart("muffleMessage")
    },
    velmora_warning = function(w) {
      keep(w)
      invokeRestart("muffleWarning")
    })
  list(value = value, said = said)
}

# Each case: a table, its chunks, the arguments that both calls take
# (expressions of the columns), and those of each call alone.
chunk_cell_cases <- function() {
  people <- cause_cohort()
  years <- step_breaks(people, start, end, step = "year")
  pieces <- c(in_pieces(people, 130), list(NULL))
  sexes <- c("f", "m", "x")
  rates <- expand.grid(age_band = c("40-49", "50-59", "60+"), sex = sexes,
                       stringsAsFactors = FALSE)
  rates$rate <- seq_len(nrow(rates)) / 1e4
  sessions <- cause_sessions()
  numbers <- data.frame(start = sample(0:1000, 500, replace = TRUE), intensity = 1)
  numbers$end <- numbers$start + sample(0:40, 500, replace = TRUE)
  numbers$entry <- numbers$start - sample(0:30, 500, replace = TRUE)
  numbers$cause <- sample(c(NA, "b", "a"), 500, replace = TRUE)
  list(
    list(name = "types of a factor: its levels in order, an unused one included",
         data = people, pieces = pieces, breaks = years, levels = sexes,
         both = list(events = quote(cause_f), age = quote(born), age_breaks = c(40, 50, 60, 70))),
    list(name = "types of character, one in the last chunk only, sorted",
         data = people, pieces = pieces, breaks = years, levels = sexes,
         both = list(events = quote(cause), age = quote(born), age_breaks = c(40, 50, 60, 70))),
    list(name = "types given, one of them in no chunk",
         data = people, pieces = pieces, breaks = years, levels = sexes,
         chunks = list(events = quote(cause),
                       event_types = c("heart", "cancer", "other", "accident", "none")),
         call = list(events = quote(factor(cause, levels = c("heart", "cancer", "other",
                                                              "accident", "none"))))),
    list(name = "a scale since entry beside age, open bands, drop_zero",
         data = people, pieces = pieces, breaks = years, levels = sexes,
         both = list(events = quote(died), age = quote(born), age_breaks = c(40, 50, 60, Inf),
                     time_since = quote(list(fu = entry)),
                     time_since_breaks = list(fu = c(0, 2, 5, Inf)), drop_zero = TRUE)),
    list(name = "expected counts on labelled bands and groups, from a function source",
         data = people, pieces = pieces[-6], breaks = years, levels = sexes, reader = TRUE,
         both = list(events = quote(cause), age = quote(born), age_breaks = c(40, 50, 60, Inf),
                     expected = rates)),
    list(name = "chunks that partition the groups, with levels and types",
         data = people, pieces = split(people, people$sex), breaks = years, levels = sexes,
         both = list(events = quote(cause), stats = c("total", "max", "min")),
         chunks = list(partition = TRUE)),
    list(name = "date-times across a change of clock, one series",
         data = sessions, pieces = in_pieces(sessions, 90),
         breaks = step_breaks(sessions$start, sessions$end, step = "6 hours"),
         both = list(events = quote(cause), time_since = quote(list(life = born)),
                     time_since_breaks = list(life = c(20, 30, Inf)))),
    list(name = "numbers, on a scale in time units",
         data = numbers, pieces = in_pieces(numbers, 120),
         breaks = step_breaks(numbers$start, numbers$end, step = 25),
         both = list(events = quote(cause), time_since = quote(list(fu = entry)),
                     time_since_breaks = list(fu = c(0, 10, 20)), drop_zero = TRUE))
  )
}

chunked_cells <- function(case, block_size = NULL) {
  source <- if (isTRUE(case$reader)) reader_of(case$pieces) else case$pieces
  groups <- if (!is.null(case$levels)) list(levels = case$levels, by = quote(sex))
  rlang::inject(discretize_chunks(source, case$breaks, block_size = block_size, !!!groups,
                                  !!!case$both, !!!case$chunks))
}

one_call_cells <- function(case) {
  groups <- if (!is.null(case$levels)) list(by = quote(list(sex = factor(sex, levels = levels))))
  levels <- case$levels
  rlang::inject(step_totals(case$data, start, end, intensity, breaks = case$breaks,
                            all_cells = TRUE, !!!groups, !!!case$both, !!!case$call))
}

test_that("chunks give step_totals()'s table and conditions on all the rows at once", {
  for (case in chunk_cell_cases()) {
    one_call <- conditions_of(one_call_cells(case))
    for (block_size in list(NULL, 2)) {
      chunked <- conditions_of(chunked_cells(case, block_size))
      label <- paste(case$name, "- block_size", format(block_size %||% "default"))
      expect_true(identical(chunked$value, one_call$value, num.eq = FALSE), label = label)
      expect_identical(chunked$said, one_call$said, label = label)
    }
  }
})

test_that("on workers, the cells and conditions are the sequential ones", {
  skip_without_workers()
  cases <- chunk_cell_cases()
  sequential <- lapply(cases, function(case) conditions_of(chunked_cells(case)))
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old))
  for (k in seq_along(cases)) {
    on_workers <- conditions_of(chunked_cells(cases[[k]]))
    expect_true(identical(on_workers$value, sequential[[k]]$value, num.eq = FALSE),
                label = cases[[k]]$name)
    expect_identical(on_workers$said, sequential[[k]]$said, label = cases[[k]]$name)
  }
})

test_that("`time_since` names its columns as the other columns are named", {
  people <- cause_cohort(200)
  years <- step_breaks(people, start, end, step = "year")
  pieces <- in_pieces(people, 70)
  bands <- list(fu = c(0, 2, Inf))
  column <- "entry"
  scales <- list(fu = "entry")
  expected <- discretize_chunks(pieces, years, time_since = list(fu = entry),
                                time_since_breaks = bands)
  expect_identical(levels(expected$fu_band), c("0-1", "2+"))
  forms <- list(quote(list(fu = "entry")), quote(c(fu = "entry")), quote(list(fu = column)),
                quote(scales))
  for (form in forms) {
    chunked <- rlang::inject(discretize_chunks(pieces, years, time_since = !!form,
                                               time_since_breaks = bands))
    expect_identical(chunked, expected, label = deparse(form))
  }
})

test_that("follow-up of length zero is one message for the call, with its counts", {
  people <- cause_cohort(300)
  years <- step_breaks(people, start, end, step = "year")
  zero <- people$start == people$end
  # Chunk 2's pulses of length zero have no events: they count all the same.
  people$died[zero & seq_len(300) > 100 & seq_len(300) <= 200] <- FALSE
  pieces <- in_pieces(people, 100)
  for (drop_zero in c(FALSE, TRUE)) {
    chunked <- conditions_of(discretize_chunks(pieces, years, events = died,
                                               drop_zero = drop_zero))
    one_call <- conditions_of(step_totals(people, start, end, intensity, breaks = years,
                                          events = died, drop_zero = drop_zero))
    expect_length(chunked$said, 1L)
    expect_identical(chunked$said, one_call$said)
    expect_identical(chunked$said[[1]]$pulses, sum(zero))
  }
  # Without events, only dropping them is said.
  expect_message(discretize_chunks(pieces, years, drop_zero = TRUE),
                 sprintf("^Dropped %d pulses of length zero \\(", sum(zero)),
                 class = "velmora_message_zero_length")
  expect_no_message(discretize_chunks(pieces, years, stats = "total"))
})

test_that("a chunk with a type outside the call's types stops with its number and row", {
  people <- cause_cohort(300)
  years <- step_breaks(people, start, end, step = "year")
  pieces <- in_pieces(people, 100)
  pieces[[3]]$cause_f <- factor(pieces[[3]]$cause, levels = c(levels(people$cause_f), "fall"))
  pieces[[3]]$cause_f[c(9, 4)] <- "fall"
  pieces[[2]]$cause[7] <- "fall"
  lazy <- lapply(pieces, function(piece) function() piece)
  cases <- list(
    list(call = quote(discretize_chunks(pieces, years, events = cause_f)), chunk = 3L, row = 4L,
         message = paste0("In chunk 3: column `cause_f` is \"fall\" at row 4, which is not ",
                          "among the types of events, the levels of the column in chunk 1 ")),
    list(call = quote(discretize_chunks(c(list(NULL), lazy), years, events = cause_f,
                                        block_size = 1)), chunk = 4L, row = 4L,
         message = "In chunk 4: .* the levels of the column in chunk 2 "),
    list(call = quote(discretize_chunks(pieces, years, events = cause,
                                        event_types = c("heart", "cancer", "other",
                                                        "accident"))), chunk = 2L, row = 7L,
         message = "In chunk 2: column `cause` is \"fall\" at row 7, .* among `event_types`.")
  )
  for (case in cases) {
    error <- expect_error(eval(case$call), case$message, class = "velmora_error_chunk",
                          label = deparse(case$call))
    expect_identical(error$chunk, case$chunk)
    expect_s3_class(error$parent, "velmora_error_bad_argument")
    expect_identical(error$parent[c("pulse", "type")], list(pulse = case$row, type = "fall"))
  }
})

test_that("discretize_chunks() checks the arguments of cells before the first chunk", {
  people <- cause_cohort(60)
  years <- step_breaks(people, start, end, step = "year")
  unread <- list(function() stop("read"))
  rates <- data.frame(age_band = "40-49", rate = 0.1)
  mixed <- list(people, transform(people, died = cause))
  cases <- list(
    list(quote(discretize_chunks(unread, years, event_types = "heart")),
         "velmora_error_bad_argument", "`event_types` needs `events`"),
    list(quote(discretize_chunks(unread, years, events = cause, event_types = c("a", "a"))),
         "velmora_error_bad_argument", "`event_types` must be the distinct names"),
    list(quote(discretize_chunks(unread, years, time_since = list(fu = entry))),
         "velmora_error_bad_argument", "`time_since` needs `time_since_breaks`"),
    list(quote(discretize_chunks(unread, years, time_since = "entry",
                                 time_since_breaks = list(fu = 0:2))),
         "velmora_error_bad_argument", "`time_since` must be a list with a distinct name"),
    list(quote(discretize_chunks(unread, years, time_since = list(fu = entry),
                                 time_since_breaks = list(fu = c(0, 0.5)))),
         "velmora_error_bad_breaks", "`time_since_breaks\\$fu` must be whole years"),
    list(quote(discretize_chunks(unread, years, age = born, age_breaks = c(0, 50),
                                 time_since = list(age = entry),
                                 time_since_breaks = list(age = c(0, 5)))),
         "velmora_error_bad_argument", "`time_since` has a scale `age`, and `age` is given"),
    list(quote(discretize_chunks(unread, years, expected = rates)),
         "velmora_error_bad_argument", "`expected` has the column `age_band`, which the result"),
    list(quote(discretize_chunks(unread, years, age = born, age_breaks = c(40, 50),
                                 expected = rates, stats = "max", partition = TRUE)),
         "velmora_error_bad_argument", "`expected` needs the totals"),
    list(quote(discretize_chunks(unread, years, drop_zero = NA)),
         "velmora_error_bad_argument", "`drop_zero` must be TRUE or FALSE"),
    list(quote(discretize_chunks(list(people), years, time_since = list(fu = "joined"),
                                 time_since_breaks = list(fu = 0:2))),
         "velmora_error_chunk", "In chunk 1: the chunk has no column \"joined\""),
    list(quote(discretize_chunks(list(transform(people, entry = as.numeric(entry))), years,
                                 time_since = list(fu = entry),
                                 time_since_breaks = list(fu = 0:2))),
         "velmora_error_chunk", "In chunk 1: column `entry` must be Date like"),
    list(quote(discretize_chunks(mixed, years, events = died)),
         "velmora_error_chunk", "In chunk 2: column `died` is character, but it is logical in chunk 1"),
    list(quote(discretize_chunks(list(people), years, events = died, event_types = "x")),
         "velmora_error_chunk", "`died` is logical, but `event_types` needs the types")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[3]], class = case[[2]], label = deparse(case[[1]]))
  }
})
