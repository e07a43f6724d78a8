# discretize_chunks() in blocks: the pulses of each block of consecutive
# chunks are placed together where the block runs, and the blocks are added
# in their order, so the totals are the same bit for bit on every plan.

# The fixtures reach beyond their grids on purpose: what they leave out is
# the ledger's concern (test-ledger.R), not these tests'.
chunk_totals <- function(...) {
  withCallingHandlers(discretize_chunks(...), velmora_warning_left_out = function(w) {
    invokeRestart("muffleWarning")
  })
}

# Chunks of pulses sorted in time, so that each reaches a few days and some
# groups only, with chunks at and beyond the ends of the grid.
block_fixture <- function() {
  set.seed(11)
  n <- 2400
  t0 <- as.POSIXct("2026-03-20", tz = "Europe/Berlin")
  start <- t0 + sort(runif(n, 0, 12 * 86400))
  table <- data.frame(start = start, end = start + rexp(n, 1 / 5400),
                      intensity = round(runif(n, -2, 20), 2),
                      by = sample(c("a", "b", "c", "d", "e"), n, replace = TRUE))
  table$by[1:600] <- sample(c("a", "b"), 600, replace = TRUE)
  breaks <- step_breaks(t0 + 86400, t0 + 11 * 86400, step = "hour")
  last <- breaks[[length(breaks)]]
  edges <- list(
    data.frame(start = t0, end = t0 + 3600, intensity = 1, by = "a"),
    data.frame(start = last + 10, end = last + 99, intensity = 1, by = "b"),
    data.frame(start = breaks[[1]] - 30, end = breaks[[2]] + 30, intensity = 3, by = "c"),
    data.frame(start = last - 45, end = last + 45, intensity = 5, by = "d"),
    data.frame(start = breaks[[7]], end = breaks[[7]], intensity = 7, by = "e"),
    data.frame(start = t0, end = last + 1, intensity = 0.1, by = "e")
  )
  pieces <- unname(split(table, ceiling(seq_len(n) / 80)))
  pieces <- append(pieces, edges[1:3], 4L)
  pieces <- append(pieces, edges[4:6], 20L)
  list(pieces = pieces, breaks = breaks, levels = c("a", "b", "c", "d", "e", "f"))
}

# The blocks' totals, added in block order: each block's runs of chunks
# (as chunk_runs() cuts them for a quarter as many rows as the result has
# cells), each run one discretize() call on its chunks bound together.
sum_of_blocks <- function(pieces, breaks, levels, size) {
  one <- function(p) {
    suppressWarnings(discretize(p$start, p$end, p$intensity, breaks = breaks,
                                by = if (!is.null(levels)) factor(p$by, levels = levels)))
  }
  min_rows <- (length(breaks) - 1) * max(1, length(levels)) * Velmora:::min_rows_per_cell
  blocks <- split(seq_along(pieces), ceiling(seq_along(pieces) / size))
  Reduce(`+`, lapply(blocks, function(block) {
    runs <- Velmora:::chunk_runs(vapply(pieces[block], nrow, numeric(1)), min_rows)
    Reduce(`+`, lapply(runs, function(run) one(do.call(rbind, pieces[block[run]]))))
  }))
}

test_that("each block is one call on its chunks' pulses, and blocks add in their order", {
  fixture <- block_fixture()
  pieces <- fixture$pieces
  breaks <- fixture$breaks
  levels <- fixture$levels
  expect_identical(length(pieces), 36L)
  # By default a result of 1,440 cells takes blocks of one chunk.
  default <- chunk_totals(pieces, breaks, levels = levels)
  expect_true(identical(default, sum_of_blocks(pieces, breaks, levels, 1), num.eq = FALSE))
  expect_identical(dimnames(default), list(NULL, levels))
  expect_identical(default[, "f"], rep(0, nrow(default)))
  cases <- list(list(size = 1), list(size = 5), list(size = 36), list(size = Inf),
                list(size = 4, levels = NULL))
  for (case in cases) {
    size <- min(case$size, length(pieces))
    case_levels <- if ("levels" %in% names(case)) case$levels else levels
    expected <- sum_of_blocks(pieces, breaks, case_levels, size)
    from_list <- chunk_totals(pieces, breaks, levels = case_levels, block_size = case$size)
    from_function <- chunk_totals(reader_of(pieces), breaks, levels = case_levels,
                                  block_size = case$size)
    lazy <- lapply(pieces, function(piece) function() piece)
    from_readers <- chunk_totals(lazy, breaks, levels = case_levels,
                                 block_size = case$size)
    for (result in list(from_list, from_function, from_readers)) {
      expect_true(identical(result, expected, num.eq = FALSE),
                  label = paste("blocks of", case$size))
    }
  }
  one_call <- suppressWarnings(discretize(do.call(rbind, pieces), start, end, intensity,
                                          breaks = breaks, by = factor(by, levels = levels)))
  expect_equal(default, one_call, tolerance = 1e-12)
  # One block of fewer rows than a quarter of the cells is one call on the
  # whole table; chunks of more rows are placed one by one, each as
  # discretize() places it alone.
  few <- pieces[1:6]
  expect_true(identical(chunk_totals(few, breaks, levels = levels, block_size = Inf),
                        suppressWarnings(discretize(do.call(rbind, few), start, end, intensity,
                                                    breaks = breaks,
                                                    by = factor(by, levels = levels))),
                        num.eq = FALSE))
  days <- step_breaks(breaks[[1]], breaks[[length(breaks)]], step = "day")
  large <- pieces[c(1, 2, 7, 8)]
  expect_true(identical(chunk_totals(large, days, levels = levels, block_size = Inf),
                        Reduce(`+`, lapply(large, function(p) {
                          suppressWarnings(discretize(p$start, p$end, p$intensity,
                                                      breaks = days,
                                                      by = factor(p$by, levels = levels)))
                        })), num.eq = FALSE))
})

# Which orders of addition give the same bits. A block adds its pulses'
# contributions to each cell in pulse order, from +0; blocks of one chunk add
# the chunks' totals instead. The two agree where every partial sum is exact
# (whole numbers, or few enough bits, as runif()'s 32 bits times whole
# seconds), and where each chunk after the first that reaches a cell gives
# it one contribution, since 0 + x is x; elsewhere they may differ in the
# last bits. Cells that a block does not reach hold +0, which adds nothing
# to any sum, so leaving them out is exact.
test_that("the chunks of a run make the pulse table of all their rows", {
  berlin <- as.POSIXct("2026-10-24 22:00", tz = "Europe/Berlin")
  cases <- list(
    numbers = list(start = c(0, 2.5, 3, 7), end = c(1, 4, 3, 9), intensity = c(1, NA, 2, 0.5)),
    # An instant at the latest end, in the second part only; whole numbers
    # of a chunk of one row become doubles, which places them alike.
    instant_last = list(start = c(0, 5, 9), end = c(9, 6, 9), intensity = c(2L, 3L, 1L)),
    date_times = list(start = berlin + c(0, 3600, 7200, 9000),
                      end = berlin + c(5400, 3600, 9000, 12600), intensity = c(1, 0, NaN, NA)),
    missing = list(start = c(1, 2), end = c(3, 4), intensity = NA),
    dates = list(start = as.Date("2026-01-01") + c(0, 3, 3), end = as.Date("2026-01-05") + c(0, 3, 9),
                 intensity = 2.5)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    n <- length(case$start)
    parts <- split(seq_len(n), c(1L, rep(2L, n - 1L)))
    for (one in c(FALSE, TRUE)) {
      if (one) case$intensity <- 4
      intensity_of <- function(rows) {
        if (length(case$intensity) == 1L) case$intensity else case$intensity[rows]
      }
      tables <- lapply(parts, function(rows) {
        new_pulse_table(case$start[rows], case$end[rows], intensity_of(rows))
      })
      all_rows <- new_pulse_table(case$start, case$end, case$intensity)
      if (is.integer(all_rows$intensity)) all_rows$intensity <- as.double(all_rows$intensity)
      # One intensity for all is the call's, as discretize_chunks() takes it.
      expect_identical(join_pulse_tables(unname(tables),
                                         one_intensity = length(case$intensity) == 1L),
                       all_rows, label = name)
    }
  }
})

test_that("blocks of any size agree bit for bit where the sums are exact", {
  t0 <- as.POSIXct("2026-01-05", tz = "UTC")
  set.seed(4)
  n <- 3000
  start <- t0 + round(runif(n, 0, 5 * 86400))
  table <- data.frame(start = start, end = start + round(rexp(n, 1 / 3600)) + 1,
                      by = sample(c("a", "b"), n, replace = TRUE))
  breaks <- step_breaks(t0, t0 + 5 * 86400, step = "15 mins")
  intensities <- list(whole = sample(1:9, n, replace = TRUE),
                      thirty_two_bits = runif(n, 0.5, 5),
                      fine = runif(n, 0.5, 5) * pi)
  for (name in names(intensities)) {
    table$intensity <- intensities[[name]]
    pieces <- in_pieces(table, 250)
    totals <- lapply(c(1, 3, 5, Inf), function(size) {
      chunk_totals(pieces, breaks, levels = c("a", "b"), block_size = size)
    })
    same <- vapply(totals[-1], identical, logical(1), totals[[1]], num.eq = FALSE)
    if (name == "fine") {
      expect_false(all(same))
      for (other in totals[-1]) expect_equal(other, totals[[1]], tolerance = 1e-14)
    } else {
      expect_true(all(same), label = name)
    }
  }
  # A chunk after the first gives each cell one contribution at most: its
  # pulses are in steps of their own, here one each.
  first <- pulse(c(0.1, 0.3, 0.2), c(0.9, 0.7, 2.6), c(pi, exp(1), sqrt(2)))
  later <- pulse(c(0.05, 1.5, 2.5), c(0.95, 1.9, 2.7), c(1 / 3, 1 / 7, 1 / 11))
  expect_identical(discretize_chunks(list(first, later), 0:3, block_size = 1),
                   discretize_chunks(list(first, later), 0:3, block_size = 2))
})

test_that("a block's totals travel as the steps and groups they reach, or the cells not 0", {
  fixture <- block_fixture()
  job <- Velmora:::new_chunk_job(fixture$pieces, fixture$breaks, fixture$levels,
                                 on_futures = FALSE)
  n_steps <- length(fixture$breaks) - 1L
  narrow <- Velmora:::block_totals(fixture$pieces[1:2], job, 1L)
  expect_identical(narrow$totals$form, "span")
  expect_identical(narrow$totals$reach$groups, 1:2)
  expect_lt(length(narrow$totals$values), n_steps)
  # With the pulse over the whole grid, in five groups of six; and a pulse beyond
  # the end of the grid.
  whole <- Velmora:::block_totals(fixture$pieces[20:26], job, 20L)
  expect_identical(whole$totals$form, "whole")
  beyond <- Velmora:::block_totals(fixture$pieces[6], job, 6L)
  expect_lte(length(beyond$totals$values), 1L)
  expect_true(all(beyond$totals$values == 0))
  expect_identical(c(beyond$first, beyond$last, beyond$pulses), c(6, 6, 1))
  # Where the totals travel, pulses scattered thinly over the grid go as the
  # cells that are not 0, NaN and NA among them, each keeping its bits.
  job$travels <- TRUE
  scattered <- list(data.frame(start = fixture$breaks[c(3, 90, 200)] + 60,
                               end = fixture$breaks[c(3, 90, 200)] + 600,
                               intensity = c(NA, NaN, 2.5), by = c("a", "f", "c")))
  sent <- Velmora:::block_totals(scattered, job, 1L)
  expect_identical(sent$totals$form, "cells")
  expect_identical(length(sent$totals$at), 3L)
  expect_true(identical(sent$totals$values, c(NA, 2.5, NaN) * 540, num.eq = FALSE))
  job$travels <- FALSE
  kept <- Velmora:::block_totals(scattered, job, 1L)
  expect_identical(kept$totals$form, "span")
  whole <- Velmora:::expand_span(kept$totals, n_steps, job$levels)
  expect_identical(Velmora:::expand_span(sent$totals, n_steps, job$levels), whole)
  for (form in list(sent, kept)) {
    summed <- Velmora:::add_span(Velmora:::add_span(NULL, kept$totals, n_steps, job$levels),
                                 form$totals, n_steps, job$levels)
    expect_true(identical(summed$values, whole + whole, num.eq = FALSE))
  }
})

test_that("`block_size` is checked, and errors name the chunk within its block", {
  grid <- 0:3
  for (bad in list(0, -1, 2.5, NA, "2", c(1, 2), TRUE)) {
    expect_error(discretize_chunks(list(pulse(0, 1)), grid, block_size = bad),
                 "`block_size` must be a whole number of 1 or more, or Inf, not ", fixed = TRUE,
                 class = "velmora_error_bad_argument", label = format(bad))
  }
  chunks <- list(pulse(0, 1), pulse(0, 1), NULL, pulse(1, 2), function() stop("file is gone"),
                 pulse(2, 3))
  for (source in list(chunks[-5], reader_of(chunks[-c(3, 5)]))) {
    expect_identical(discretize_chunks(source, grid, block_size = 2), c(2, 1, 1))
  }
  error <- expect_error(discretize_chunks(chunks, grid, block_size = 2),
                        class = "velmora_chunk_error")
  expect_identical(conditionMessage(error), "In chunk 5: file is gone")
  bad_pulse <- list(pulse(0, 1), pulse(0, 1), pulse(0, 1), pulse(3, 1))
  expect_error(discretize_chunks(reader_of(bad_pulse), grid, block_size = 3),
               "In chunk 4: column `end` is before column `start` at row 1.", fixed = TRUE)
  # A group in two chunks, within a block and across blocks.
  table <- chunk_table(90)
  days <- step_breaks(table$start, table$end, step = "day")
  by_group <- split(table, table$by)
  cases <- list(list(chunks = list(by_group$a, by_group$b, by_group$a), size = 3, at = c(1L, 3L)),
                list(chunks = list(by_group$a, by_group$b, by_group$c, by_group$b), size = 2,
                     at = c(2L, 4L)))
  for (case in cases) {
    error <- expect_error(discretize_chunks(case$chunks, days, levels = c("a", "b", "c"),
                                            stats = "max", partition = TRUE,
                                            block_size = case$size),
                          class = "velmora_error_partition")
    expect_identical(error$chunks, case$at)
  }
})

test_that("a block's runs of chunks close once they hold their rows", {
  cases <- list(
    list(rows = rep(1e6, 7), min = 876000, runs = as.list(1:7)),
    list(rows = rep(1e6, 13), min = 8.76e6, runs = list(1:9, 10:13)),
    list(rows = rep(1e6, 13), min = 4e6, runs = list(1:4, 5:8, 9:12, 13L)),
    list(rows = c(10, 10, 10, 10, 5), min = 25, runs = list(1:3, 4:5)),
    list(rows = c(1, 1, 100, 1), min = 30, runs = list(1:3, 4L)),
    list(rows = c(5, 0, 5), min = 0, runs = list(1L, 2L, 3L))
  )
  for (case in cases) {
    expect_identical(Velmora:::chunk_runs(case$rows, case$min), case$runs,
                     label = paste(case$rows, collapse = " "))
  }
})

test_that("the default blocks follow the result's size alone, for every kind of source", {
  cases <- data.frame(cells = c(1, 1440, 211600, 211601, 35040 * 100, 35040 * 1000, 1e12),
                      size = c(1L, 1L, 1L, 2L, 5L, 13L, 64L))
  for (k in seq_len(nrow(cases))) {
    for (chunks in list(vector("list", 7), vector("list", 5000), function() NULL)) {
      expect_identical(Velmora:::check_block_size(NULL, chunks, cases$cells[[k]]),
                       cases$size[[k]], label = paste(cases$cells[[k]], "cells"))
    }
  }
  expect_identical(Velmora:::check_block_size(Inf, list(), 1), .Machine$integer.max)
  # A function source is cut as the list of the same chunks, whatever their rows.
  pieces <- in_pieces(chunk_table(95), 10)
  pieces[[4]] <- pieces[[4]][0, ]
  from_list <- Velmora:::block_reader(pieces, 3L)
  from_function <- Velmora:::block_reader(reader_of(pieces), 3L)
  repeat {
    block <- from_list()
    read <- from_function()
    expect_identical(read$first, block$first)
    expect_identical(read$chunks, unname(block$chunks))
    if (is.null(block)) break
  }
})

test_that("blocks in flight follow the plan's workers, with a message where they are not told", {
  expect_identical(Velmora:::check_in_flight(NULL, 3L), 3L)
  expect_message(expect_identical(Velmora:::check_in_flight(NULL, NA_integer_), 4L),
                 "The plan does not tell how many workers it has: at most 4 blocks", fixed = TRUE)
  expect_silent(Velmora:::check_in_flight(2, NA_integer_))
})

test_that("progress moves as each chunk is read and placed, and fills at the end", {
  skip_if_not_installed("progressr")
  table <- chunk_table(100)
  breaks <- step_breaks(table$start, table$end, step = "hour")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  updates <- function(call) {
    seen <- list()
    withCallingHandlers(call, progression = function(p) {
      if (identical(p$type, "update")) seen[[length(seen) + 1L]] <<- p
    })
    data.frame(message = vapply(seen, function(p) p$message, ""),
               amount = vapply(seen, function(p) p$amount, 0))
  }
  # A list: each chunk is half done once read and checked, done once placed,
  # block by block; here the second block's chunks are placed in one run.
  pieces <- in_pieces(table, 20)
  pieces[[2]] <- NULL
  listed <- updates(discretize_chunks(c(pieces[1], list(NULL), pieces[-1]), breaks,
                                      block_size = 2))
  expect_identical(listed$message,
                   c("chunk 1 read, 20 pulses", "chunk 2 empty", "chunk 1 placed",
                     "chunk 3 read, 20 pulses", "chunk 4 read, 20 pulses",
                     "chunks 3-4 placed", "chunk 5 read, 20 pulses", "chunk 5 placed",
                     "all 80 pulses done"))
  expect_identical(sum(listed$amount), 10)
  # A function source has no known length: its bar moves with every chunk
  # read, standing at k / (k + 1) after k chunks, and fills when the source ends.
  read <- updates(discretize_chunks(reader_of(in_pieces(table, 20)), breaks, block_size = 2))
  expect_identical(read$message,
                   c("chunk 1 read, 20 pulses so far", "chunk 2 read, 40 pulses so far",
                     "chunk 3 read, 60 pulses so far", "chunk 4 read, 80 pulses so far",
                     "chunk 5 read, 100 pulses so far", "all 100 pulses done"))
  expect_true(all(read$amount > 0))
  expect_identical(sum(read$amount), 1000)
})

# The same call on every plan at hand gives the same bits: worker processes
# of multisession and cluster plans, mirai daemons, and batchtools jobs with a
# registry on disk, each job in an R process of its own. mirai comes last: a
# process forked (batchtools_multicore) after mirai's threads ran can crash.
test_that("blocks give the same totals and cells on every plan", {
  skip_without_workers()
  fixture <- block_fixture()
  pieces <- fixture$pieces[1:12]
  breaks <- fixture$breaks
  levels <- fixture$levels
  lazy <- lapply(pieces, function(piece) function() piece)
  cohort_table <- chunk_table(600, seed = 9)
  cohort_table$events <- rep(0:2, length.out = nrow(cohort_table))
  hours <- step_breaks(cohort_table$start, cohort_table$end, step = "6 hours")
  calls <- list(
    function() chunk_totals(lazy, breaks, levels = levels),
    function() chunk_totals(reader_of(pieces), breaks, levels = levels),
    function() chunk_totals(lazy, breaks, levels = levels, block_size = 4),
    function() chunk_totals(reader_of(pieces), breaks, block_size = 5),
    function() chunk_totals(split(cohort_table, cohort_table$by), hours,
                            levels = c("a", "b", "c"), events = events,
                            stats = c("total", "max"), partition = TRUE, block_size = 2)
  )
  sequential <- lapply(calls, function(call) call())
  plans <- list(
    multisession = list(package = "future", set = function() {
      future::plan(future::multisession, workers = 2)
    }),
    cluster = list(package = "future", set = function() {
      future::plan(future::cluster, workers = c("localhost", "localhost"))
    }),
    batchtools_multicore = list(package = "future.batchtools", set = function() {
      future::plan(future.batchtools::batchtools_multicore, workers = 2)
    }),
    batchtools_local = list(package = "future.batchtools", set = function() {
      future::plan(future.batchtools::batchtools_local)
    }),
    mirai = list(package = "future.mirai", set = function() {
      future::plan(future.mirai::mirai_multisession, workers = 2)
    })
  )
  local_plan_and_registries()
  for (name in names(plans)) {
    if (!requireNamespace(plans[[name]]$package, quietly = TRUE)) next
    plans[[name]]$set()
    for (k in seq_along(calls)) {
      expect_true(identical(calls[[k]](), sequential[[k]], num.eq = FALSE),
                  label = paste(name, k))
    }
    future::plan(future::sequential)
  }
})

# Intensities of full precision, so that another order of addition would
# show in the last bits, on a result of 1-minute steps (103,680 cells)
# large enough that workers on this machine hand their results back
# through files.
test_that("every plan, `in_flight` and kind of source give the same bits by default", {
  skip_without_workers()
  fixture <- block_fixture()
  pieces <- lapply(fixture$pieces[c(1:6, 22:29)], function(piece) {
    piece$intensity <- piece$intensity * pi
    piece
  })
  t0 <- fixture$breaks[[1]]
  breaks <- step_breaks(t0 - 86400, t0 + 11 * 86400, step = "1 min")
  levels <- fixture$levels
  sources <- list(list = function() pieces,
                  readers = function() lapply(pieces, function(piece) function() piece),
                  next_chunk = function() reader_of(pieces))
  reference <- chunk_totals(pieces, breaks, levels = levels)
  plans <- list(
    sequential = function() future::plan(future::sequential),
    multisession = function() future::plan(future::multisession, workers = 2),
    cluster = function() future::plan(future::cluster, workers = c("localhost", "localhost")),
    batchtools = if (requireNamespace("future.batchtools", quietly = TRUE)) {
      function() future::plan(future.batchtools::batchtools_multicore, workers = 2)
    },
    mirai = if (requireNamespace("future.mirai", quietly = TRUE)) {
      function() future::plan(future.mirai::mirai_multisession, workers = 3)
    }
  )
  local_plan_and_registries()
  left_before <- list.files(tempdir(), pattern = "^velmora-blocks-")
  for (plan in names(Filter(Negate(is.null), plans))) {
    plans[[plan]]()
    for (source in names(sources)) {
      for (in_flight in list(NULL, 1, Inf)) {
        totals <- chunk_totals(sources[[source]](), breaks, levels = levels,
                               in_flight = in_flight)
        expect_true(identical(totals, reference, num.eq = FALSE),
                    label = paste(plan, source, format(in_flight)))
      }
    }
  }
  # The files that carried the results are gone.
  expect_identical(list.files(tempdir(), pattern = "^velmora-blocks-"), left_before)
})

test_that("a result handed back through a file adds the bits it would through the plan", {
  values <- c(runif(2^20 + 3, -1, 1), NA, NaN, Inf, -Inf, 0, -0)
  earlier <- c(runif(length(values) - 2, -1, 1), NaN, NA)
  handoff <- Velmora:::new_handoff()
  on.exit(Velmora:::close_handoff(handoff))
  direct <- Velmora:::add_span(Velmora:::add_span(NULL, list(form = "whole", values = earlier),
                                                  length(values), NULL),
                               list(form = "whole", values = values), length(values), NULL)
  cases <- list(whole = list(form = "whole", values = values),
                cells = list(form = "cells", values = values[-(1:9)], at = 10:length(values)))
  for (name in names(cases)) {
    part <- Velmora:::hand_back(cases[[name]], handoff, 1L)
    expect_true(file.exists(part$file), label = name)
    expect_null(part$values)
    sum <- Velmora:::add_span(NULL, list(form = "whole", values = earlier), length(values), NULL)
    sum <- Velmora:::take_values(Velmora:::add_span(sum, part, length(values), NULL))
    expected <- if (name == "whole") Velmora:::take_values(direct)
                else c(earlier[1:9], earlier[-(1:9)] + values[-(1:9)])
    if (name == "whole") direct$values <- expected
    expect_true(identical(sum, expected, num.eq = FALSE), label = name)
    expect_false(file.exists(part$file))
  }
  # A worker that cannot see the caller's directory sends its values as they are.
  elsewhere <- list(dir = file.path(tempdir(), "not-here"), token = "x")
  expect_identical(Velmora:::hand_back(cases$whole, elsewhere, 1L), cases$whole)
  expect_identical(Velmora:::hand_back(list(form = "whole", values = 1:10 + 0), handoff, 1L),
                   list(form = "whole", values = 1:10 + 0))
})

test_that("a DuckDB query streamed in record batches gives the totals of its batches", {
  skip_if_not_installed("DBI")
  skip_if_not_installed("duckdb")
  table <- chunk_table(20000, seed = 12)
  # DuckDB's timestamps count microseconds: whole seconds arrive as they left.
  table$start <- .POSIXct(round(as.numeric(table$start)), "Europe/Berlin")
  table$end <- .POSIXct(round(as.numeric(table$end)) + 1, "Europe/Berlin")
  stored <- data.frame(start = as.numeric(table$start), end = as.numeric(table$end),
                       kw = table$intensity, station = table$by)
  con <- DBI::dbConnect(duckdb::duckdb())
  on.exit(DBI::dbDisconnect(con, shutdown = TRUE))
  DBI::dbWriteTable(con, "sessions", stored)
  parquet <- tempfile(fileext = ".parquet")
  on.exit(unlink(parquet), add = TRUE)
  DBI::dbExecute(con, sprintf("COPY sessions TO '%s' (FORMAT parquet)", parquet))
  breaks <- step_breaks(table$start, table$end, step = "hour")
  one_call <- discretize(table$start, table$end, table$intensity, breaks = breaks,
                         by = factor(table$by, levels = c("a", "b", "c")))
  for (from in c("sessions", sprintf("read_parquet('%s')", parquet))) {
    query <- paste("SELECT to_timestamp(start) AS start, to_timestamp(\"end\") AS \"end\",",
                   "kw, station FROM", from)
    batches <- list()
    result <- DBI::dbSendQuery(con, query)
    next_batch <- function() {
      chunk <- DBI::dbFetch(result, n = 3000)
      if (nrow(chunk) == 0L) return(NULL)
      batches[[length(batches) + 1L]] <<- chunk
      chunk
    }
    streamed <- discretize_chunks(next_batch, breaks, levels = c("a", "b", "c"),
                                  intensity = kw, by = station)
    DBI::dbClearResult(result)
    expect_gte(length(batches), 7L)
    expect_s3_class(batches[[1]]$start, "POSIXct")
    expect_true(identical(streamed, discretize_chunks(batches, breaks, levels = c("a", "b", "c"),
                                                      intensity = kw, by = station,
                                                      block_size = 1), num.eq = FALSE),
                label = from)
    expect_equal(streamed, one_call, tolerance = 1e-12, label = from)
  }
})
