# discretize_chunks(): the sum of the chunks' totals on a fixed grid,
# whatever reads or runs the chunks.

test_that("chunked totals are the sum of the chunks, within rounding of one call", {
  table <- chunk_table(3000)
  breaks <- step_breaks(table$start, table$end, step = "15 mins")
  levels <- c("a", "b", "c", "d")
  one_call <- discretize(table$start, table$end, table$intensity, breaks = breaks,
                         by = factor(table$by, levels = levels))
  pieces <- in_pieces(table, 700)
  chunked <- discretize_chunks(pieces, breaks, levels = levels)
  expect_identical(dimnames(chunked), list(NULL, levels))
  expect_identical(chunked[, "d"], rep(0, nrow(chunked)))
  # The chunks' totals added in chunk order, bit for bit.
  by_chunk <- Reduce(`+`, lapply(pieces, function(p) {
    discretize(p$start, p$end, p$intensity, breaks = breaks, by = factor(p$by, levels = levels))
  }))
  expect_true(identical(chunked, by_chunk, num.eq = FALSE))
  # The same from a function source and from other chunkings, to rounding.
  expect_true(identical(discretize_chunks(reader_of(pieces), breaks, levels = levels), chunked,
                        num.eq = FALSE))
  lazy <- lapply(pieces, function(piece) function() piece)
  expect_true(identical(discretize_chunks(lazy, breaks, levels = levels), chunked,
                        num.eq = FALSE))
  absolute <- discretize(table$start, table$end, abs(table$intensity), breaks = breaks,
                         by = factor(table$by, levels = levels))
  for (size in c(1, 50, 3000)) {
    other <- discretize_chunks(in_pieces(table, size), breaks, levels = levels)
    expect_true(all(abs(other - one_call) <= nrow(table) * 2^-52 * absolute), label = size)
  }
  # Whole contributions give one call's totals exactly.
  days <- data.frame(start = as.Date("2020-01-01") + (0:999) %% 400, intensity = 1)
  days$end <- days$start + 1 + (0:999) %% 97
  breaks <- step_breaks(days$start, days$end, step = "month")
  expect_identical(discretize_chunks(in_pieces(days, 77), breaks),
                   discretize(days$start, days$end, 1, breaks = breaks))
})

test_that("chunks take other column names, and an empty source gives zeros", {
  table <- chunk_table(200)
  names(table) <- c("from", "to", "kw", "station")
  breaks <- step_breaks(table$from, table$to, step = "hour")
  chunked <- discretize_chunks(in_pieces(table, 64), breaks, start = "from", end = "to",
                               intensity = "kw", levels = c("a", "b", "c"), by = "station")
  expect_equal(chunked, discretize(table$from, table$to, table$kw, breaks = breaks,
                                   by = table$station))
  expect_identical(discretize_chunks(list(), breaks), numeric(length(breaks) - 1L))
  expect_identical(discretize_chunks(function() NULL, breaks, levels = c("x", "y")),
                   matrix(0, length(breaks) - 1L, 2, dimnames = list(NULL, c("x", "y"))))
})

test_that("one intensity for all is a number, as step_totals() takes it", {
  # Whole seconds on whole hours: every total is exact, so chunks add to the
  # one-call totals bit for bit.
  table <- chunk_table(300)
  table$start <- round(table$start)
  table$end <- table$start + round(runif(nrow(table), 0, 7200))
  breaks <- step_breaks(table$start, table$end, step = "hour")
  pieces <- in_pieces(table[c("start", "end", "by")], 64)
  expect_identical(discretize_chunks(pieces, breaks, intensity = 3),
                   discretize(table$start, table$end, 3, breaks = breaks))
  expect_identical(discretize_chunks(pieces, breaks, intensity = 3, levels = c("a", "b", "c")),
                   discretize(table$start, table$end, 3, breaks = breaks,
                              by = factor(table$by, levels = c("a", "b", "c"))))
  cohort <- data.frame(entry = as.Date("2001-03-01") + 0:9, exit = as.Date("2003-01-01") + 0:9,
                       born = as.Date("1950-06-15") + 100 * (0:9))
  years <- seq(as.Date("2001-01-01"), as.Date("2004-01-01"), by = "year")
  expect_identical(
    discretize_chunks(split(cohort, rep(1:3, length.out = 10)), years, start = entry, end = exit,
                      intensity = 1, age = born, age_breaks = c(0, 50, 52, Inf)),
    step_totals(cohort, entry, exit, 1, breaks = years, age = born,
                age_breaks = c(0, 50, 52, Inf), all_cells = TRUE))
  expect_error(discretize_chunks(pieces, breaks, intensity = c(1, 2)),
               "`intensity` must be the name of a column or one number for every pulse, not 2 numbers.",
               fixed = TRUE, class = "velmora_error_bad_argument")
})

test_that("bad input in a chunk stops with discretize()'s message and the chunk", {
  table <- chunk_table(30)
  breaks <- step_breaks(table$start, table$end, step = "hour")
  bad <- table
  bad$end[[25]] <- bad$start[[25]] - 1
  expect_error(discretize_chunks(in_pieces(bad, 10), breaks),
               "In chunk 3: column `end` is before column `start` at row 5.", fixed = TRUE)
  expect_error(discretize_chunks(in_pieces(table, 10), breaks, levels = c("a", "b")),
               "In chunk 1: column `by` is \"c\" at row ", fixed = TRUE)
  # Checked chunk by chunk, so that a block of several names the chunk and its row.
  missing_group <- table
  missing_group$by[[17]] <- NA
  expect_error(discretize_chunks(in_pieces(missing_group, 10), breaks, levels = c("a", "b", "c"),
                                 block_size = 3),
               "In chunk 2: column `by` is NA at row 7.", fixed = TRUE)
  words <- in_pieces(table, 10)
  words[[3]]$intensity <- as.character(words[[3]]$intensity)
  expect_error(discretize_chunks(words, breaks, block_size = 3),
               "^In chunk 3: column `intensity` must be")
  expect_error(discretize_chunks(list(table, "x"), breaks),
               "In chunk 2: a chunk must be a data frame, not character.", fixed = TRUE)
  expect_error(discretize_chunks(list(table), breaks, intensity = "kw"),
               "In chunk 1: the chunk has no column \"kw\".", fixed = TRUE)
  expect_error(discretize_chunks(table, breaks), "`chunks` must be a list of data frames",
               fixed = TRUE)
  expect_error(discretize_chunks(list(table), c("a", "b")),
               "`breaks` must be numeric, POSIXct or Date, not character.", fixed = TRUE)
  expect_error(discretize_chunks(list(table), breaks, start = 1),
               "`start` must be the name of a column, not 1.", fixed = TRUE)
})

test_that("a NULL in a list is an empty chunk; only a function source ends on NULL", {
  grid <- 0:3
  cases <- list(
    list(chunks = list(pulse(0, 1), NULL, pulse(2, 3)), totals = c(1, 0, 1)),
    list(chunks = list(NULL, NULL, pulse(2, 3, 2)), totals = c(0, 0, 2)),
    list(chunks = list(pulse(0, 1), function() NULL, pulse(1, 3)), totals = c(1, 1, 1)),
    list(chunks = list(NULL), totals = c(0, 0, 0)),
    list(chunks = reader_of(list(pulse(0, 1), NULL, pulse(2, 3))), totals = c(1, 0, 0))
  )
  for (case in cases) {
    expect_identical(discretize_chunks(case$chunks, grid), case$totals)
  }
  # An empty chunk leaves the sum of the others as it was, bit for bit.
  table <- chunk_table(500, seed = 6)
  breaks <- step_breaks(table$start, table$end, step = "hour")
  pieces <- unname(in_pieces(table, 90))
  holes <- append(append(pieces, list(NULL), 2L), list(function() NULL), 5L)
  expect_true(identical(discretize_chunks(holes, breaks, levels = c("a", "b", "c")),
                        discretize_chunks(pieces, breaks, levels = c("a", "b", "c")),
                        num.eq = FALSE))
})

test_that("an error while reading or computing a chunk names it and keeps the original", {
  grid <- 0:3
  failing_source <- function(at, message) {
    i <- 0L
    function() {
      i <<- i + 1L
      if (i == at) stop(message, call. = FALSE)
      if (i > 4L) NULL else pulse(0, 1)
    }
  }
  cases <- list(
    list(chunks = failing_source(3L, "cursor closed"), chunk = 3L, parent = "cursor closed"),
    list(chunks = failing_source(1L, "no such table"), chunk = 1L, parent = "no such table"),
    list(chunks = list(pulse(0, 1), function() stop("file is gone")), chunk = 2L,
         parent = "file is gone"),
    list(chunks = list(pulse(0, 1), pulse(0, 1), pulse(2, 1)), chunk = 3L,
         parent = "column `end` is before column `start` at row 1.")
  )
  for (case in cases) {
    error <- expect_error(discretize_chunks(case$chunks, grid), class = "velmora_chunk_error")
    expect_s3_class(error, c("velmora_chunk_error", "velmora_error", "error"))
    expect_identical(conditionMessage(error), sprintf("In chunk %d: %s", case$chunk, case$parent))
    expect_identical(error$chunk, case$chunk)
    expect_identical(conditionMessage(error$parent), case$parent)
  }
})

test_that("a chunk whose times are of another kind than the grid names the column", {
  days <- as.Date(c("2026-03-27", "2026-04-01"))
  moments <- as.POSIXct(c("2026-03-27", "2026-04-01"), tz = "UTC")
  cases <- list(
    list(chunk = pulse(moments[1], moments[2]), breaks = days,
         message = "In chunk 2: column `start` is POSIXct, but `breaks` are Date; "),
    list(chunk = pulse(days[1], days[2]), breaks = moments,
         message = "In chunk 2: column `start` is Date, but `breaks` are POSIXct; "),
    list(chunk = pulse(0, 3600), breaks = moments,
         message = "In chunk 2: column `start` is numeric, but `breaks` are POSIXct; "),
    list(chunk = data.frame(start = moments[1], end = days[2], intensity = 1), breaks = moments,
         message = "In chunk 2: column `end` is Date, but `breaks` are POSIXct; "),
    list(chunk = data.frame(from = days[1], to = days[2], kw = 1), breaks = moments,
         start = "from", end = "to", intensity = "kw",
         message = "In chunk 2: column `from` is Date, but `breaks` are POSIXct; ")
  )
  for (case in cases) {
    expect_error(discretize_chunks(list(NULL, case$chunk), case$breaks,
                                   start = case$start %||% "start", end = case$end %||% "end",
                                   intensity = case$intensity %||% "intensity"),
                 case$message, fixed = TRUE)
  }
})

test_that("`in_flight` is checked whatever runs the chunks", {
  grid <- 0:3
  for (bad in list(-3, 0, 1.5, NA, NaN, "x", TRUE, c(2, 3), as.difftime(2, units = "secs"))) {
    expect_error(discretize_chunks(list(pulse(0, 1)), grid, in_flight = bad),
                 "`in_flight` must be a whole number of 1 or more, or Inf, not ", fixed = TRUE,
                 label = format(bad))
  }
  for (good in list(1, 3L, 1e10, Inf)) {
    expect_identical(discretize_chunks(list(pulse(0, 1), pulse(1, 3)), grid, in_flight = good),
                     c(1, 1, 1))
  }
})

test_that("a database read through DBI in chunks gives the one-call totals", {
  skip_if_not_installed("DBI")
  skip_if_not_installed("RSQLite")
  table <- chunk_table(1e5, seed = 2)
  stored <- data.frame(start = as.numeric(table$start), end = as.numeric(table$end),
                       intensity = table$intensity, by = table$by)
  db <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  on.exit(DBI::dbDisconnect(db))
  DBI::dbWriteTable(db, "sessions", stored)
  result <- DBI::dbSendQuery(db, "SELECT start, end, intensity, by FROM sessions")
  next_chunk <- function() {
    if (DBI::dbHasCompleted(result)) return(NULL)
    chunk <- DBI::dbFetch(result, n = 15000)
    if (nrow(chunk) == 0L) return(NULL)
    chunk$start <- .POSIXct(chunk$start, "Europe/Berlin")
    chunk$end <- .POSIXct(chunk$end, "Europe/Berlin")
    chunk
  }
  breaks <- step_breaks(table$start, table$end, step = "hour")
  from_db <- discretize_chunks(next_chunk, breaks, levels = c("a", "b", "c"))
  DBI::dbClearResult(result)
  expect_equal(from_db, discretize(table$start, table$end, table$intensity, breaks = breaks,
                                   by = table$by), tolerance = 1e-12)
  expect_identical(sum(from_db > 0), sum(discretize(table$start, table$end, table$intensity,
                                                    breaks = breaks, by = table$by) > 0))
  # A result cleared while it is read: the driver's error, after the chunk.
  result <- DBI::dbSendQuery(db, "SELECT start, end, intensity, by FROM sessions")
  fetched <- 0L
  cleared_midway <- function() {
    fetched <<- fetched + 1L
    if (fetched == 3L) DBI::dbClearResult(result)
    next_chunk()
  }
  error <- expect_error(discretize_chunks(cleared_midway, breaks, levels = c("a", "b", "c")),
                        "^In chunk 3: ", class = "velmora_chunk_error")
  expect_identical(conditionMessage(error), paste("In chunk 3:", conditionMessage(error$parent)))
})

test_that("a CSV read in pieces gives the one-call totals", {
  table <- chunk_table(5000, seed = 3)
  file <- tempfile(fileext = ".csv")
  on.exit(unlink(file))
  write.csv(data.frame(start = format(table$start, "%Y-%m-%d %H:%M:%OS3"),
                       end = format(table$end, "%Y-%m-%d %H:%M:%OS3"),
                       intensity = table$intensity), file, row.names = FALSE)
  read <- 0L
  next_chunk <- function() {
    if (read >= nrow(table)) return(NULL)
    chunk <- read.csv(file, skip = read + 1L, nrows = 1200, header = FALSE,
                      col.names = c("start", "end", "intensity"))
    read <<- read + nrow(chunk)
    chunk$start <- as.POSIXct(chunk$start, tz = "Europe/Berlin")
    chunk$end <- as.POSIXct(chunk$end, tz = "Europe/Berlin")
    chunk
  }
  breaks <- step_breaks(table$start, table$end, step = "day")
  expect_equal(discretize_chunks(next_chunk, breaks),
               discretize(as.POSIXct(format(table$start, "%Y-%m-%d %H:%M:%OS3"), tz = "Europe/Berlin"),
                          as.POSIXct(format(table$end, "%Y-%m-%d %H:%M:%OS3"), tz = "Europe/Berlin"),
                          table$intensity, breaks = breaks), tolerance = 1e-12)
})

test_that("chunks on worker processes give the sequential totals, bit for bit", {
  skip_without_workers()
  table <- chunk_table(4000, seed = 4)
  breaks <- step_breaks(table$start, table$end, step = "15 mins")
  pieces <- in_pieces(table, 300)
  sequential <- discretize_chunks(pieces, breaks, levels = c("a", "b", "c"))
  # A function source makes its blocks by their rows: other blocks than a list's.
  sequential_source <- discretize_chunks(reader_of(pieces), breaks, levels = c("a", "b", "c"))
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old))
  expect_true(identical(discretize_chunks(pieces, breaks, levels = c("a", "b", "c")),
                        sequential, num.eq = FALSE))
  expect_true(identical(discretize_chunks(reader_of(pieces), breaks, levels = c("a", "b", "c"),
                                          in_flight = 3), sequential_source, num.eq = FALSE))
  expect_error(discretize_chunks(list(table[1:5, ], "x"), breaks),
               "In chunk 2: a chunk must be a data frame", fixed = TRUE)
  # Chunks that the workers read themselves.
  lazy <- lapply(seq_along(pieces), function(i) function() pieces[[i]])
  expect_true(identical(discretize_chunks(lazy, breaks, levels = c("a", "b", "c")),
                        sequential, num.eq = FALSE))
  # Many groups of a large table go to the workers in blocks of columns.
  big <- chunk_table(2.5e5, seed = 5)
  big$by <- sample(sprintf("g%02d", 1:40), nrow(big), replace = TRUE)
  parallel <- discretize(big$start, big$end, big$intensity, step = "hour", by = big$by)
  future::plan(future::sequential)
  expect_true(identical(parallel, discretize(big$start, big$end, big$intensity, step = "hour",
                                             by = big$by), num.eq = FALSE))
  future::plan(future::cluster, workers = c("localhost", "localhost"))
  expect_true(identical(discretize_chunks(reader_of(pieces), breaks, levels = c("a", "b", "c")),
                        sequential_source, num.eq = FALSE))
})

test_that("progress is signalled where it is asked for", {
  skip_if_not_installed("progressr")
  table <- chunk_table(100)
  breaks <- step_breaks(table$start, table$end, step = "hour")
  # Silent unless asked, as progressr is outside interactive sessions.
  expect_silent(discretize_chunks(in_pieces(table, 40), breaks))
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  messages <- character(0)
  withCallingHandlers(
    discretize_chunks(reader_of(in_pieces(table, 40)), breaks),
    progression = function(p) messages <<- c(messages, p$message)
  )
  expect_identical(messages, c("chunk 1 read, 40 pulses so far", "chunk 2 read, 80 pulses so far",
                               "chunk 3 read, 100 pulses so far", "all 100 pulses done"))
})

# Progress comes from the block as it runs: chunk 2 waits for a file that
# the caller writes only once it has heard that chunk 1 is read.
test_that("on workers, progress arrives while the block still runs", {
  skip_without_workers()
  skip_if_not_installed("progressr")
  old_options <- options(progressr.enable = TRUE)
  old <- future::plan(future::multisession, workers = 2)
  on.exit({
    future::plan(old)
    options(old_options)
  })
  go <- tempfile("go")
  gave_up <- tempfile("gave-up")
  waits <- waiting_chunk(go, gave_up, 300, pulse(1, 2))
  totals <- withCallingHandlers(
    discretize_chunks(list(pulse(0, 1), waits), 0:3, block_size = 2),
    progression = function(p) {
      if (identical(p$message, "chunk 1 read, 1 pulses")) file.create(go)
    }
  )
  expect_false(file.exists(gave_up))
  expect_identical(totals, c(1, 1, 0))
})

test_that("on workers, chunk functions take their globals and empty chunks add nothing", {
  skip_without_workers()
  table <- chunk_table(1200, seed = 7)
  breaks <- step_breaks(table$start, table$end, step = "hour")
  pieces <- unname(in_pieces(table, 250))
  # As a user writes it at the top level: the reader and the pieces are
  # globals of the chunk functions, the `k` of each is in its closure.
  top <- globalenv()
  assign("velmora_test_pieces", pieces, envir = top)
  assign("velmora_test_read_part", evalq(function(k) velmora_test_pieces[[k]], top), envir = top)
  on.exit(rm(list = c("velmora_test_pieces", "velmora_test_read_part"), envir = top), add = TRUE)
  # Attached data is found by name too.
  attach(list(velmora_test_scale = 1), name = "velmora_test_data", warn.conflicts = FALSE)
  on.exit(detach("velmora_test_data"), add = TRUE)
  readers <- evalq(lapply(seq_along(velmora_test_pieces), function(k) {
    force(k)
    function() {
      piece <- velmora_test_read_part(k)
      piece$intensity <- piece$intensity * velmora_test_scale
      piece
    }
  }), top)
  sequential <- discretize_chunks(pieces, breaks)
  expect_true(identical(discretize_chunks(readers, breaks), sequential, num.eq = FALSE))
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  holes <- append(append(readers, list(NULL), 1L), list(function() NULL), 3L)
  for (in_flight in list(NULL, 1, 1e10, Inf)) {
    expect_true(identical(discretize_chunks(holes, breaks, in_flight = in_flight), sequential,
                          num.eq = FALSE), label = format(in_flight))
  }
  expect_error(discretize_chunks(readers, breaks, in_flight = -3),
               "`in_flight` must be a whole number of 1 or more, or Inf, not -3.", fixed = TRUE)
})

test_that("on workers, errors name the chunk, and so does a worker that stopped", {
  skip_without_workers()
  grid <- 0:3
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old))
  i <- 0L
  source <- function() {
    i <<- i + 1L
    if (i == 3L) stop("cursor closed", call. = FALSE)
    pulse(0, 1)
  }
  error <- expect_error(discretize_chunks(source, grid), class = "velmora_chunk_error")
  expect_identical(conditionMessage(error), "In chunk 3: cursor closed")
  error <- expect_error(discretize_chunks(list(pulse(0, 1), function() stop("file is gone")),
                                          grid), class = "velmora_chunk_error")
  expect_identical(conditionMessage(error), "In chunk 2: file is gone")
  expect_identical(conditionMessage(error$parent), "file is gone")
  good <- list(pulse(0, 1), NULL, pulse(2, 3), pulse(0, 3))
  stops <- list(kill = function() tools::pskill(Sys.getpid()),
                quit = function() quit(save = "no"))
  for (name in names(stops)) {
    chunks <- list(pulse(0, 1), pulse(0, 1), stops[[name]], pulse(1, 2), pulse(2, 3))
    error <- suppressWarnings(expect_error(discretize_chunks(chunks, grid),
                                           class = "velmora_chunk_error"))
    expect_match(conditionMessage(error), "^In chunk 3: the worker running it stopped \\(",
                 label = name)
    expect_identical(error$chunk, 3L)
    expect_s3_class(error$parent, "FutureError")
    # The plan is still good for the next call.
    expect_identical(discretize_chunks(good, grid), c(2, 1, 2), label = name)
  }
})

# A mirai daemon that stops is not replaced: the call after it runs on the
# daemons left, one block in flight for each, with the same totals.
test_that("on mirai daemons, one that stopped is told, and the next call runs on the others", {
  skip_without_workers()
  skip_if_not_installed("future.mirai")
  grid <- 0:3
  good <- list(pulse(0, 1), NULL, pulse(2, 3), pulse(0, 3), pulse(1, 2))
  expected <- discretize_chunks(good, grid, block_size = 2)
  old <- future::plan(future.mirai::mirai_multisession, workers = 2)
  on.exit(future::plan(old))
  expect_identical(Velmora:::plan_workers(), 2L)
  # The stop is told while the block before it still runs: chunk 1 waits
  # for a file that is written only after the error (or gives up in 30 s).
  go <- tempfile("go")
  gave_up <- tempfile("gave-up")
  waits <- waiting_chunk(go, gave_up, 600, pulse(0, 1))
  chunks <- list(waits, function() tools::pskill(Sys.getpid()), pulse(1, 2))
  error <- suppressWarnings(expect_error(discretize_chunks(chunks, grid),
                                         class = "velmora_chunk_error"))
  expect_false(file.exists(gave_up))
  file.create(go)
  expect_match(conditionMessage(error), "^In chunk 2: the worker running it stopped \\(")
  # mirai counts its daemons again once the one that stopped is gone.
  for (wait in 1:50) {
    if (identical(Velmora:::plan_workers(), 1L)) break
    Sys.sleep(0.1)
  }
  expect_identical(Velmora:::plan_workers(), 1L)
  expect_identical(future::nbrOfWorkers(), 2L)
  expect_identical(discretize_chunks(good, grid, block_size = 2), expected)
})

# People followed over years: whole days, so every cell is an exact count.
cohort <- function(n, seed = 7) {
  set.seed(seed)
  start <- as.Date("1999-01-01") + sample(0:1500, n, replace = TRUE)
  data.frame(start = start, end = start + sample(0:900, n, replace = TRUE), intensity = 1,
             born = as.Date("1950-01-01") + sample(0:7000, n, replace = TRUE),
             deaths = sample(0:2, n, replace = TRUE),
             sex = sample(c("f", "m"), n, replace = TRUE))
}

test_that("events and a second time scale over chunks are one call's cells", {
  people <- cohort(600)
  years <- step_breaks(people, start, end, step = "year")
  sexes <- c("f", "m", "x")
  bands <- c(40, 50, 60, 70)
  # NULL chunks add nothing; the group "x" is in no chunk.
  pieces <- c(in_pieces(people, 130), list(NULL))
  # What falls outside the bands is said once, with one call's amounts.
  outside <- function(expr) {
    said <- list()
    value <- withCallingHandlers(expr, velmora_warning_outside_bands = function(w) {
      said[[length(said) + 1L]] <<- list(left_out = w$left_out, message = conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    list(value = value, said = said)
  }
  one_call <- outside(step_totals(people, start, end, intensity, breaks = years,
                                  by = list(sex = factor(sex, levels = sexes)), age = born,
                                  age_breaks = bands, events = deaths, all_cells = TRUE))
  chunked <- outside(discretize_chunks(pieces, years, levels = sexes, by = sex, age = born,
                                       age_breaks = bands, events = "deaths"))
  expect_length(one_call$said, 1L)
  expect_identical(chunked$said, one_call$said)
  one_call <- one_call$value
  chunked <- chunked$value
  expect_s3_class(chunked, "velmora_steps")
  expect_true(identical(chunked, one_call, num.eq = FALSE))
  expect_true(all(chunked$total[chunked$sex == "x"] == 0))
  # One series from a function source, with statistics asked for.
  one_series <- step_totals(people, start, end, intensity, breaks = years, events = deaths,
                            stats = "mean")
  expect_true(identical(discretize_chunks(reader_of(pieces[-6]), years, events = deaths,
                                          stats = "mean"), one_series, num.eq = FALSE))
  # Rates of date-times: the sums regroup one call's additions; events stay counts.
  table <- chunk_table(2000)
  table$events <- rep(c(TRUE, FALSE, FALSE), length.out = nrow(table))
  table$born <- table$start - 86400 * 365.25 * runif(nrow(table), 20, 40)
  hours <- step_breaks(table$start, table$end, step = "6 hours")
  whole <- step_totals(table, start, end, intensity, breaks = hours,
                       by = list(by = factor(by, levels = c("a", "b", "c"))), age = born,
                       age_breaks = c(20, 30, 40), events = events, all_cells = TRUE)
  chunked <- discretize_chunks(in_pieces(table, 300), hours, levels = c("a", "b", "c"),
                               age = born, age_breaks = c(20, 30, 40), events = events)
  expect_equal(chunked, whole, tolerance = 1e-12)
  expect_identical(chunked$events, whole$events)
  # No chunk: the cells, all zero.
  empty <- discretize_chunks(list(), years, levels = sexes, by = sex, age = born,
                             age_breaks = bands, events = deaths)
  expect_identical(empty[setdiff(names(empty), c("total", "mean", "events"))],
                   one_call[setdiff(names(one_call), c("total", "mean", "events"))])
  expect_true(all(c(empty$total, empty$mean, empty$events) == 0))
})

test_that("with chunks that partition the groups, levels are one call's", {
  table <- chunk_table(3000, seed = 2)
  table$events <- 1
  breaks <- step_breaks(table$start, table$end, step = "hour")
  levels <- c("a", "b", "c", "d")
  stats <- c("max", "total", "min", "mean")
  one_call <- step_totals(table, start, end, intensity, breaks = breaks,
                          by = list(by = factor(by, levels = levels)), events = events,
                          stats = stats, all_cells = TRUE)
  # Each group in its own chunk, in an order of their own, or two groups in one.
  for (pieces in list(split(table, table$by)[c("c", "a", "b")],
                      split(table, table$by %in% c("a", "c")))) {
    chunked <- discretize_chunks(pieces, breaks, levels = levels, events = events,
                                 stats = stats, partition = TRUE)
    expect_true(identical(chunked, one_call, num.eq = FALSE))
  }
  # With a second time scale, and for one series in one chunk.
  people <- cohort(400)
  years <- step_breaks(people, start, end, step = "year")
  below <- "below the first age band"
  expect_warning(chunked <- discretize_chunks(split(people, people$sex), years,
                                              levels = c("f", "m"), by = sex, age = born,
                                              age_breaks = c(40, 55, 70),
                                              stats = c("total", "max"), partition = TRUE),
                 below)
  expect_warning(one_call <- step_totals(people, start, end, intensity, breaks = years,
                                         by = list(sex = factor(sex)), age = born,
                                         age_breaks = c(40, 55, 70), stats = c("total", "max"),
                                         all_cells = TRUE),
                 below)
  expect_true(identical(chunked, one_call, num.eq = FALSE))
  expect_identical(discretize_chunks(list(NULL, people), years, stats = "min", partition = TRUE),
                   step_totals(people, start, end, intensity, breaks = years, stats = "min"))
})

test_that("the chunks' columns are taken as the table form takes them", {
  # Whole times and intensities: every sum is exact, so chunks give the
  # table's totals bit for bit.
  people <- data.frame(s = c(0, 1, 3, 2), e = c(4, 3, 5, 2), kw = c(1, 2, 3, 4),
                       cause = c("Heart", NA, "heart", "Other"), site = c("a", "b", "a", "b"))
  pieces <- list(people[1:2, ], people[3:4, ])
  readers <- lapply(pieces, function(piece) function() piece)
  grid <- 0:5
  k <- 2
  column <- "s"
  forward <- function(chunks, from, value) {
    discretize_chunks(chunks, grid, start = {{ from }}, end = e, intensity = {{ value }})
  }
  doubled <- discretize(people$s, people$e, people$kw * 2, breaks = grid)
  cases <- list(
    list(quote(discretize_chunks(pieces, grid, start = s, end = e, intensity = kw * k)), doubled),
    list(quote(discretize_chunks(readers, grid, start = s, end = e, intensity = kw * k)), doubled),
    list(quote(discretize_chunks(pieces, grid, start = .data[[column]], end = .data$e,
                                 intensity = kw * .env$k)), doubled),
    list(quote(forward(pieces, s, kw * 2)), doubled),
    list(quote(forward(readers, .data[["s"]], kw + kw)), doubled),
    list(quote(discretize_chunks(pieces, grid, start = s, end = e, intensity = k * 3)),
         discretize(people$s, people$e, 6, breaks = grid)),
    list(quote(discretize_chunks(pieces, grid, start = "s", end = "e", intensity = "kw",
                                 levels = c("a", "b"), by = "site")),
         discretize(people$s, people$e, people$kw, breaks = grid, by = people$site))
  )
  for (case in cases) {
    expect_identical(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
  # Events and time scales computed or named as in step_totals().
  table <- step_totals(people, s, e, kw, breaks = grid, events = tolower(cause),
                       time_since = list(fu = s), time_since_breaks = list(fu = c(0, 2, Inf)),
                       all_cells = TRUE)
  since <- function(chunks, origin) {
    discretize_chunks(chunks, grid, start = s, end = e, intensity = kw, events = tolower(cause),
                      time_since = list(fu = {{ origin }}),
                      time_since_breaks = list(fu = c(0, 2, Inf)))
  }
  expect_identical(unclass(since(pieces, s)), unclass(table))
  expect_identical(unclass(since(readers, .data[["s"]])), unclass(table))
})

test_that("`by` without `levels`, columns twice and columns not computed are errors", {
  people <- data.frame(s = c(0, 1), e = c(4, 3), kw = c(1, 2), site = c("a", "b"))
  twice <- data.frame(s = 0, e = 1, kw = 1, kw = 2, check.names = FALSE)
  cases <- list(
    list(quote(discretize_chunks(list(people), 0:5, start = s, end = e, intensity = kw,
                                 by = site)),
         "velmora_error_bad_argument", "`by` needs `levels`, the groups of the result", NULL),
    list(quote(discretize_chunks(list(people, twice), 0:5, start = s, end = e, intensity = kw)),
         "velmora_error_chunk", "In chunk 2: the chunk has more than one column named `kw`.", 2L),
    list(quote(discretize_chunks(list(people), 0:5, start = s, end = e, intensity = kw * watts)),
         "velmora_error_chunk", "In chunk 1: `intensity` could not be computed from the chunk.",
         1L),
    list(quote(discretize_chunks(list(people, people[0, ]), 0:5, start = s, end = e,
                                 intensity = kw[1:2])),
         "velmora_error_chunk",
         "In chunk 2: `kw[1:2]` must give one value or one for each row (0), not 2.", 2L)
  )
  for (case in cases) {
    error <- expect_error(eval(case[[1]]), case[[3]], fixed = TRUE, class = case[[2]],
                          label = deparse(case[[1]]))
    expect_identical(error$chunk, case[[4]])
  }
  # No grouping asked for, in so many words.
  expect_identical(discretize_chunks(list(people), 0:5, start = s, end = e, intensity = kw,
                                     by = NULL),
                   discretize(people$s, people$e, people$kw, breaks = 0:5))
})

test_that("levels without a partition, and a group in two chunks, are errors", {
  table <- chunk_table(60)
  grid <- step_breaks(table$start, table$end, step = "day")
  pieces <- in_pieces(table, 20)
  cases <- list(
    list(quote(discretize_chunks(pieces, grid, levels = c("a", "b", "c"), stats = "max")),
         "velmora_error_bad_argument", "needs `partition = TRUE`.*largest level of a sum"),
    list(quote(discretize_chunks(pieces, grid, stats = c("total", "min"))),
         "velmora_error_bad_argument", "smallest of the chunks' smallest levels"),
    list(quote(discretize_chunks(pieces, grid, levels = c("a", "b", "c"), partition = TRUE)),
         "velmora_error_partition", "group \"[abc]\" is in chunks 1 and 2"),
    list(quote(discretize_chunks(pieces, grid, stats = "max", partition = TRUE)),
         "velmora_error_partition", "no `levels`.*in chunks 1 and 2"),
    list(quote(discretize_chunks(pieces, grid, partition = NA)),
         "velmora_error_bad_argument", "`partition` must be TRUE or FALSE"),
    list(quote(discretize_chunks(pieces, grid, age = start)),
         "velmora_error_bad_argument", "`age` needs `age_breaks`"),
    list(quote(discretize_chunks(pieces, grid, age = start, age_breaks = 1)),
         "velmora_error_bad_breaks", "`age_breaks` must be at least two"),
    list(quote(discretize_chunks(pieces, grid, events = "died")),
         "velmora_error_chunk", "In chunk 1: the chunk has no column \"died\"")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[3]], class = case[[2]], label = deparse(case[[1]]))
  }
  error <- expect_error(discretize_chunks(list(table[table$by == "a", ], table[table$by == "b", ],
                                               table[table$by != "b", ]), grid,
                                          levels = c("a", "b", "c"), stats = "max",
                                          partition = TRUE),
                        class = "velmora_error_bad_group")
  expect_identical(error[c("group", "chunks")], list(group = "a", chunks = c(1L, 3L)))
})

test_that("on workers, cells and levels are the sequential ones, bit for bit", {
  skip_without_workers()
  table <- chunk_table(3000, seed = 6)
  table$events <- rep(0:1, length.out = nrow(table))
  table$born <- table$start - 86400 * 365.25 * runif(nrow(table), 20, 40)
  breaks <- step_breaks(table$start, table$end, step = "6 hours")
  calls <- list(
    function() discretize_chunks(in_pieces(table, 250), breaks, levels = c("a", "b", "c"),
                                 age = born, age_breaks = c(20, 30, 40), events = events),
    function() discretize_chunks(split(table, table$by), breaks, levels = c("a", "b", "c"),
                                 stats = c("total", "max", "min"), partition = TRUE),
    # An expression of the columns and of a value of this frame, which the
    # workers do not share.
    local({
      scale <- 3
      function() discretize_chunks(in_pieces(table, 1000), breaks, intensity = intensity * scale)
    })
  )
  sequential <- lapply(calls, function(call) call())
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old))
  for (k in seq_along(calls)) {
    expect_true(identical(calls[[k]](), sequential[[k]], num.eq = FALSE), label = k)
  }
  expect_error(discretize_chunks(in_pieces(table, 1000), breaks, levels = c("a", "b", "c"),
                                 partition = TRUE), class = "velmora_error_partition")
})
