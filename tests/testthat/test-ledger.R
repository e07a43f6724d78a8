# What a table leaves out is in one ledger, each piece under one reason:
# the table plus the ledger is what was given, exactly on whole data.

# The table and the ledger of one call (none when it does not warn), with
# the events of pulses of length zero that it dropped on request.
table_and_ledger <- function(...) {
  ledger <- NULL
  dropped <- 0
  warnings <- 0
  table <- withCallingHandlers(step_totals(...),
    velmora_warning_left_out = function(w) {
      warnings <<- warnings + 1
      ledger <<- w$left_out
      invokeRestart("muffleWarning")
    },
    velmora_message_zero_length = function(m) {
      if (grepl("^Dropped", conditionMessage(m))) dropped <<- m$events
      invokeRestart("muffleMessage")
    })
  ledger <- ledger %||% data.frame(reason = character(), total = numeric(), events = numeric())
  if (!"of length zero, dropped" %in% ledger$reason) {
    ledger <- rbind(ledger, data.frame(reason = "of length zero, dropped", total = 0,
                                       events = dropped))
  }
  list(table = table, ledger = ledger, warnings = warnings)
}

# The same for discretize_chunks() on the chunks of a table, with the
# arguments of one step_totals() call.
table_and_ledger_of_chunks <- function(chunks, breaks, args) {
  calls <- list(chunks, breaks, events = "events", drop_zero = args$drop_zero)
  if (!is.null(args$age)) calls <- c(calls, list(age = "born", age_breaks = args$age_breaks))
  if (!is.null(args$time_since)) {
    calls <- c(calls, list(time_since = list(fu = "entry"),
                           time_since_breaks = args$time_since_breaks))
  }
  environment(table_and_ledger) <- list2env(list(step_totals = discretize_chunks),
                                            parent = environment())
  do.call(table_and_ledger, calls)
}

test_that("the table and its ledger add up to what was given, on random tables", {
  set.seed(20270104)
  n_tables <- placement_table_count(150L)
  for (t in seq_len(n_tables)) {
    # Numbers, Dates, and date-times of whole hours across clock changes.
    kind <- c("numeric", "Date", "POSIXct")[[t %% 3L + 1L]]
    dates <- kind != "numeric"
    n <- sample(c(1:12, 40), 1)
    start <- sample(-20:120, n, TRUE)
    end <- start + sample(c(0, 0, 1, 5, 30, 90), n, TRUE)
    born <- start - sample(0:60, n, TRUE)
    entry <- start - sample(0:5, n, TRUE)
    intensity <- sample(1:3, n, TRUE)
    typed <- runif(1) < 0.3
    events <- if (typed) factor(sample(c("a", "b", NA), n, TRUE), levels = c("a", "b", "c"))
              else sample(0:2, n, TRUE)
    if (dates) {
      day <- if (kind == "Date") function(x) as.Date("1995-01-01") + x * 30
             else function(x) as.POSIXct("1995-01-01", tz = "Europe/Berlin") + x * 30 * 86400
      start <- day(start)
      end <- day(end)
      born <- day(born) - 365 * 20 * if (kind == "Date") 1 else 86400
      entry <- day(entry)
    }
    years <- if (kind == "Date") seq(as.Date("1994-01-01"), by = "year", length.out = 6)
             else seq(as.POSIXct("1994-01-01", tz = "Europe/Berlin"), by = "year", length.out = 6)
    grid <- switch(sample(3, 1),
      list(breaks = if (dates) years else sort(sample(-10:110, 5))),
      list(step = if (dates) "year" else 7, n_steps = sample(2:8, 1)),
      list(step = if (dates) "year" else 10))
    scales <- sample(0:2, 1)
    args <- c(list(start, end, intensity), grid,
              list(events = events, all_cells = runif(1) < 0.5, drop_zero = runif(1) < 0.3))
    if (scales >= 1L) {
      args$age <- born
      args$age_breaks <- if (dates) c(20, 22, 25) else c(5, 20, 40)
    }
    if (scales == 2L) {
      args$time_since <- list(fu = entry)
      args$time_since_breaks <- list(fu = if (dates) c(1, 2, 4) else c(1, 10, 30))
    }
    found <- do.call(table_and_ledger, args)
    label <- sprintf("table %d", t)
    expect_lte(found$warnings, 1)
    given <- sum(intensity * (as.double(end) - as.double(start)))
    expect_identical(sum(found$table$total) + sum(found$ledger$total), given, label = label)
    counts <- if (typed) sum(!is.na(events)) else sum(events)
    expect_identical(sum(found$table$events) + sum(found$ledger$events), as.double(counts),
                     label = label)
    expect_false(anyDuplicated(found$ledger$reason) > 0, label = label)
    if (!is.null(grid$breaks)) {
      # Over chunks, the ledgers of the chunks add up to one call's.
      table <- data.frame(start = start, end = end, intensity = intensity, born = born,
                          entry = entry, events = events)
      chunked <- table_and_ledger_of_chunks(
        split(table, seq_len(n) %% 2L), grid$breaks, args)
      expect_identical(chunked$ledger, found$ledger, label = label)
      expect_lte(chunked$warnings, 1)
    }
  }
})

test_that("amounts outside a grid are in the ledger, and add up with the table", {
  set.seed(4)
  for (t in 1:30) {
    n <- sample(1:10, 1)
    start <- sample(-5:15, n, TRUE)
    end <- start + sample(c(0, 1, 4, 9), n, TRUE)
    amount <- sample(1:20, n, TRUE)
    by <- sample(c("a", "b"), n, TRUE)
    found <- table_and_ledger(start, end, amount = amount, breaks = sort(sample(0:10, 3)),
                              by = by)
    expect_identical(sum(found$table$total) + sum(found$ledger$total), as.double(sum(amount)))
  }
})

test_that("the ledger says what it leaves out, in the table's units, once", {
  # An event and an amount at the last given break lie after the grid.
  # An instant at the last break is after the grid, and not said to count.
  expect_no_message(
    expect_warning(x <- step_totals(c(0, 5), c(3, 5), 1, breaks = c(0, 5), events = c(1, 1)),
                   "1 event after the grid", class = "velmora_warning_left_out"))
  expect_identical(x$events, 1)
  w <- tryCatch(step_totals(c(0, 5), c(3, 8), amount = c(3, 6), breaks = c(0, 6), unit = "kWh"),
                warning = identity)
  expect_s3_class(w, "velmora_warning_outside_grid")
  expect_match(conditionMessage(w), "4 kWh after the grid", fixed = TRUE)
  expect_identical(w$left_out, data.frame(reason = "after the grid", total = 4, events = 0))
  # Typed events are counted as events, not as their codes.
  w <- tryCatch(step_totals(c(0, 1, 2), c(5, 12, 13), 1, breaks = c(0, 10),
                            events = factor(c("a", "c", "c"), levels = c("a", "b", "c"))),
                warning = identity)
  expect_identical(w$left_out$events, 2)
  # Time past the grid and below the bands at once is under one reason.
  w <- tryCatch(step_totals(0, 20, 1, breaks = c(5, 10, 15), age = 0, age_breaks = c(8, 12)),
                warning = identity)
  expect_s3_class(w, c("velmora_warning_outside_bands", "velmora_warning_outside_grid"))
  expect_identical(w$left_out,
                   data.frame(reason = c("before the grid", "after the grid",
                                         "below the first age band", "past the last age band"),
                              total = c(5, 5, 3, 3), events = 0))
  # Time in kWh, not in hours.
  start <- as.POSIXct("2026-01-01 00:00", tz = "UTC")
  w <- tryCatch(step_totals(start, start + 7 * 3600, 1000, per = "hour", unit = "kWh",
                            breaks = start + c(0, 3600) * 2, stats = "total"),
                warning = identity)
  expect_match(conditionMessage(w), "5,000 kWh after the grid", fixed = TRUE)
})

test_that("discretize_chunks() adds its chunks' ledgers and warns once", {
  chunks <- list(data.frame(start = c(-2, 0), end = c(1, 1), intensity = 1, died = c(1, 0)),
                 data.frame(start = 50, end = 60, intensity = 2, died = 1))
  for (events in list(NULL, "died")) {
    w <- NULL
    withCallingHandlers(discretize_chunks(chunks, breaks = c(0, 1, 2), events = !!events),
                        velmora_warning = function(x) {
                          w <<- c(w, list(x))
                          invokeRestart("muffleWarning")
                        })
    expect_length(w, 1)
    expect_s3_class(w[[1]], c("velmora_warning_outside_grid", "velmora_warning_left_out"))
    expect_identical(w[[1]]$left_out$total, c(2, 20))
    expect_identical(w[[1]]$left_out$events, if (is.null(events)) c(0, 0) else c(0, 1))
  }
})
