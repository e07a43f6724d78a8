# discretize_chunks(): tables read a chunk at a time, from a list of chunks,
# readers or a function source. This file owns the blocks of chunks (placed
# together where they run, added in block order on the caller), their
# futures and the number in flight, the forms a block's totals travel in,
# and the chunk errors; the grid is built once (grid.R) and every block
# placed on it.

#' Totals of a pulse table read in chunks
#'
#' `discretize_chunks()` discretizes a table that does not fit in memory,
#' or that lives in a database or in many files, one chunk at a time, on a
#' grid fixed before the first chunk, and adds up the chunks' totals. Only the
#' result and a bounded number of chunks are in memory at any time.
#'
#' When the user has set a [future][future::plan] plan other than
#' `sequential`, the chunks are evaluated as futures: on local processes
#' (`plan(multisession)`), on other machines (`plan(cluster, workers =
#' hosts)`), on a scheduler (future.batchtools) or on mirai daemons
#' (future.mirai). Nothing here depends on which. Without a plan, or without
#' the future package, chunks are discretized one after the other.
#'
#' @section Blocks and workers:
#' The chunks go in blocks of `block_size` consecutive chunks. Each block is
#' one future: it reads and checks its chunks one by one, then places their
#' pulses on one result where it runs, so that the caller receives one
#' result per block, not per chunk. A block's chunks are placed in runs of
#' consecutive chunks, each run as one [discretize()] call on its chunks
#' bound one after the other: as many runs as the block's rows hold a
#' quarter of the result's cells (steps times groups), at least one. Chunks
#' of many rows beside the result are thus placed one by one, their working
#' vectors small, and a block of chunks small beside a large result is
#' placed in one call, which makes the result once. The blocks are added in
#' their order, whatever order they finish in. The blocks depend on the call
#' alone (the chunks and `block_size`), never on the plan, and a sequential
#' run adds the same blocks in the same order, so the result is the same bit
#' for bit on every plan and any number of workers.
#'
#' A block's result travels in the smallest of three forms: every cell; the
#' steps and groups its pulses reach, where that is at most half of the whole
#' matrix (a block of one week of a year, or of a few of the groups); or,
#' where the pulses give to few enough cells, only the cells that are not 0
#' with their positions (12 bytes a cell against 8). The caller adds each
#' result into the running sum's own storage as it arrives, in block order,
#' while the next blocks run; a cell left out holds 0, which adds nothing.
#'
#' A list of n chunks is cut by default into `min(n, max(b, ceiling(n /
#' 64)))` blocks of equal numbers of chunks, where b is 16 for a result of up
#' to 2^24 cells (steps times groups, 128 MB) and falls to 8 as the result
#' grows: `b = min(16, max(8, floor(2^28 / cells)))`. That is one chunk per
#' block up to b chunks, 7 per block for 100 chunks on a result of 3.5
#' million cells (15 blocks), and 13 per block for 100 chunks on 35 million
#' cells (8 blocks). The caller receives and adds each block's result, which
#' takes it about 0.65 s of CPU for 280 MB (35 million cells) from a mirai
#' daemon or a multisession worker: the rule keeps what it receives within
#' 2^28 cells (2 GB) or 8 results, while 8 workers still get a block each. A
#' function source is read on the calling process, one block at a time, and
#' a block takes chunks by default until it holds at least a quarter as many
#' rows as the result has cells (one chunk a block for a million rows on 3.5
#' million cells, 9 for 35 million cells).
#'
#' By default one block runs for each of the plan's workers, as
#' [future::nbrOfWorkers()] counts them (the daemons of future.mirai that are
#' connected, the processes of multisession and cluster plans, the `workers`
#' of a future.batchtools plan); a plan that does not tell gets 4, with a
#' message. At most twice `in_flight` blocks are out at once (running, or
#' done and waiting for an earlier block).
#'
#' Memory: each block holds its chunks, their pulses bound together (28 bytes
#' a pulse with groups), the placement's working vectors (about as much
#' again) and one result (8 bytes a cell), where it runs; 13 chunks of a
#' million pulses on 35 million cells take about 1.5 GB on each worker. The
#' caller holds the result, at most `2 * in_flight` block results (as they
#' travel: often less than the result each), and, for a function source, the
#' chunks of the blocks that run.
#'
#' Totals that a run of one chunk gives are those of [discretize()] on the
#' chunk; a run of many chunks adds each pulse's share into a step in
#' pulse order, across its chunks. Where every partial sum is exact (whole
#' numbers; whole seconds times intensities of up to about 40 bits, as
#' `runif()` gives) every `block_size` gives the same bits, and so it does
#' where every chunk after the first that reaches a step gives it at most
#' one share. Otherwise other runs differ by the rounding of the additions
#' (see Value); the result is still fixed by the call and the chunks' rows.
#'
#' @section Laying out the files:
#' A block sends back only what its pulses reach when that is small, so
#' files laid out by time (each a week or a month) or by group (each a few of
#' the stations) make small results to send and to add: a block of files of
#' one month reaches a twelfth of a year's steps. Files that mix all times
#' and all groups make each block reach every cell, and the caller then
#' receives a whole result per block: there, fewer, larger blocks pay
#' (`block_size`), within the workers' memory. Whatever the layout, the
#' rows of a file may come in any order.
#'
#' @section Chunks sized for the plan:
#' A block should run for much longer than it takes to start it and to bring
#' its result back. On a year of 15-minute steps in 1,000 groups (35 million
#' cells), a chunk of a million pulses read from an fst file takes about
#' 0.25 s in a block of 13 (reading 0.03 s, placing 0.2 s), and the block's
#' 280 MB result costs the caller about 0.65 s of CPU to receive: with 8
#' blocks the caller is busy for 5 of the run's seconds, and receiving, not
#' placing, bounds how far more workers help. How fast results travel is the
#' plan's: workers of `plan(cluster)` send theirs in XDR, which took 5 to 6 s
#' for 280 MB here (`parallelly::makeClusterPSOCK(..., useXDR = FALSE)` for
#' workers of one kind of machine), and batchtools jobs write theirs to the
#' registry on disk, where the caller reads them. On a scheduler
#' (future.batchtools with Slurm, SGE, ...), where a job takes seconds to
#' minutes to start, choose `block_size`
#' so that each block runs for minutes, and `in_flight` no larger than the
#' number of jobs the queue should hold: a plan that reports 100 workers
#' otherwise sends up to 100 blocks at once. The chunks must be read where
#' the jobs run (files on a shared file system, a database all nodes reach),
#' and each job's resources (memory for its chunks, their pulses and one
#' result, one core) go in the plan's `resources`.
#'
#' What travels to a worker is its block of chunks, the grid and the column
#' names. A chunk that is a function travels with its enclosing environments (the
#' values it closes over, such as the `k` of `lapply(1:4, function(k)
#' function() read_part(k))`) and with the globals it uses, found by the
#' globals package as future finds them for any expression: the objects of
#' the global environment it refers to, directly or through the functions it
#' calls (`read_part()` and what that uses), and the packages whose functions
#' it calls, which must be installed on the workers, as Velmora must. So the
#' same code gives the same totals on every plan. A large object of the
#' global environment that a chunk function refers to travels with every
#' block: refer to a part of it, or read it on the worker. Nothing else is
#' read from the calling session: a chunk function that opens a file or a
#' connection opens it on the worker.
#'
#' A worker that stops while it runs a block (killed, out of memory) ends the
#' call with an error that names the block's first chunk, and its chunks in
#' the message. On multisession and cluster plans future starts a new worker
#' in its place, so the next call on the same plan runs as usual. A
#' future.mirai daemon that stops is not replaced: the next calls run on the
#' daemons left, with one block in flight for each of them (the daemons
#' connected, not the number the plan was made with), and give the same
#' totals; `plan()` again starts a full set.
#'
#' @section Events, ages and levels:
#' With `events`, `age` (and `age_breaks`), `stats` or `partition = TRUE`,
#' each chunk is tabulated by [step_totals()] on the fixed grid with
#' `all_cells = TRUE`, and the result is a table of steps as [step_totals()]
#' gives it: a row for every cell (group, band of age, step, in that order,
#' as `all_cells = TRUE` gives them), whose group column is named after `by`
#' and is a factor with the `levels`. Totals and events are sums over pulses,
#' so they are the sums of the chunks' cells, added in blocks as totals are; the mean
#' is the summed total over the step's length. A second time scale adds up
#' the same way: the pieces of a pulse fall in its cells, whichever chunk it
#' is in.
#'
#' The largest and smallest level of a step (`stats` `"max"`, `"min"`) are
#' those of all the pulses of a group together, which no sum or maximum of
#' the chunks' levels gives. They need `partition = TRUE`: the chunks
#' partition the groups, each group's pulses all lying in one chunk (as when
#' a database is read group by group, or files hold one site each). A
#' group's levels are then those of its chunk, the same as one call on the
#' whole table. That every group is in one chunk is checked as the chunks
#' come in; without `levels` there is one series, so all the pulses must be
#' in one chunk.
#'
#' @section Progress:
#' Progress (chunks done, pulses so far) is signalled with progressr where it
#' is installed, as each block is added: it is shown only where the user asks
#' for it, for instance with `progressr::handlers(global = TRUE)` or inside
#' `progressr::with_progress()`. Outside interactive sessions (Rscript, a
#' scheduler's batch job) progressr shows nothing until
#' `options(progressr.enable = TRUE)` is set. A function source has no known
#' length: its bar moves with every block, standing at k / (k + 1) after k
#' chunks, and fills when the source ends (with a last update, "all n pulses
#' done").
#'
#' @param chunks The source of the pulses: a list of data frames, or a
#'   function that returns the next data frame each time it is called and
#'   `NULL` when there are no more (a wrapper around `DBI::dbFetch(result, n =
#'   1e6)`, an Arrow reader's `read_next_batch()`, or a loop over files). A
#'   list may also hold functions of no arguments that each return one data
#'   frame: they are called where the chunk is discretized, so with futures
#'   every worker reads its own chunk (a file, a partition) and only the
#'   totals travel. In a list, `NULL` (as `lapply(files, function(f) if
#'   (...) read(f))` leaves) and a function that returns `NULL` are empty
#'   chunks; only a function source ends by returning `NULL`.
#' @param breaks The grid, as for [discretize()]: usually from
#'   [step_breaks()], with a fixed `origin` and `n_steps` or from a first look
#'   at the data, since no chunk sees all of it.
#' @param levels The groups, when the pulses are grouped: a character vector
#'   of the result's columns. Every chunk's groups must be among them; a group
#'   absent from a chunk is a column of zeros there. `NULL` (the default) for
#'   one series.
#' @param start,end,intensity,by The columns of the chunks that hold the
#'   start, end, intensity and group of each pulse (`by` is read only with
#'   `levels`): names written bare or as strings, or variables that hold
#'   the names.
#' @param in_flight With futures, the largest number of blocks that run at
#'   once: a whole number of 1 or more, or `Inf` for no bound; by default the
#'   number of the plan's workers (see "Blocks and workers"). It is checked
#'   whatever the plan.
#' @param events,age The columns of the chunks that hold each pulse's events
#'   (logical, or whole numbers of 0 or more) and the origin of its age, named
#'   as the other columns; `NULL` (the default) for none. See [step_totals()].
#' @param age_breaks The bands of age, as for [step_totals()]; needs `age`.
#'   Time and events that fall outside the bands are said in one warning
#'   for all the chunks, with the amounts that one call on all the pulses
#'   gives. Events of several types (a factor or character `events`) are
#'   counted together, in `events`.
#' @param stats Which of `"total"`, `"mean"`, `"max"` and `"min"` to give, as
#'   for [step_totals()]; `NULL` gives `"total"` and `"mean"` in a table.
#'   `"max"` and `"min"` need `partition = TRUE`.
#' @param partition `TRUE` where the chunks partition the groups: each group's
#'   pulses all lie in one chunk. Checked; needed for `"max"` and `"min"`.
#' @param block_size The number of consecutive chunks in a block, placed
#'   together where the block runs: a whole number of 1 or more, or `Inf` for
#'   one block. By default, for a list of chunks, 8 to 16 blocks (fewer as
#'   the result grows) of at most 64 chunks; for a function source, blocks of
#'   at least a quarter as many rows as the result has cells. See "Blocks and
#'   workers".
#'
#' @return Without `events`, `age`, `stats` and `partition`, what
#'   [discretize()] gives on the grid: a vector of totals, or with
#'   `levels` a matrix with one column per level. With any of them, a table of
#'   steps with every cell (see "Events, ages and levels"). Each total is the
#'   sum of the blocks' totals, each the sum of its runs' totals (each run
#'   that of [discretize()] on its chunks bound together), added in order
#'   (cells are added chunk by chunk). With one run (`block_size = Inf` on
#'   fewer rows than a quarter of the cells) it is a single call's, bit for
#'   bit. Otherwise the sum regroups the additions of a single call
#'   on all the pulses, so it differs from it by at most the rounding of the
#'   additions: relative to the sum of the absolute contributions to the
#'   step, less than (number of pulses in the step) times 2^-52. Where every
#'   contribution is a whole number (day or second counts on a whole grid) it
#'   is identical.
#'
#' @section Errors:
#' Bad input in a chunk stops with the message that [discretize()] would give
#' on the chunk as a table, naming its columns and rows, after the chunk's
#' number ("In chunk 3: column `end` is before column `start` at row 5.",
#' "In chunk 2: column `site` is \"zz\" at row 1, which is not among
#' `levels`."); so does an error raised by the source while it reads a chunk, or by a
#' chunk function, sequentially and on the workers ("In chunk 3: cursor
#' closed"). The error has class `velmora_error_chunk` (and
#' `velmora_chunk_error`, `velmora_error`, `error`), with the chunk's number in
#' its field `chunk` and the original condition in its field `parent`; see
#' [velmora-conditions] for the classes of the originals.
#'
#' `"max"` or `"min"` in `stats` without `partition = TRUE` stops before the
#' first chunk is read, with class `velmora_error_bad_argument`. With
#' `partition = TRUE`, a group found in a second chunk stops with class
#' `velmora_error_partition` (and `velmora_error_bad_group`), whose fields
#' `group` and `chunks` give the group and the two chunks.
#'
#' @examples
#' # A table in three chunks, as a database cursor would hand it out
#' x <- example_pulses
#' pieces <- split(x, rep(1:3, length.out = nrow(x)))
#' breaks <- step_breaks(x$start, x$end, step = "hour")
#' totals <- discretize_chunks(pieces, breaks)
#' all.equal(totals, discretize(x$start, x$end, x$intensity, breaks = breaks))
#'
#' # A function source: the next chunk, or NULL at the end
#' i <- 0
#' next_chunk <- function() {
#'   i <<- i + 1
#'   if (i > length(pieces)) NULL else pieces[[i]]
#' }
#' identical(discretize_chunks(next_chunk, breaks), totals)
#'
#' # Grouped, with the groups fixed in advance
#' x$pump <- rep(c("north", "south"), length.out = nrow(x))
#' daily <- discretize_chunks(split(x, rep(1:4, length.out = nrow(x))),
#'                            step_breaks(x$start, x$end, step = "day"),
#'                            levels = c("north", "south", "east"), by = "pump")
#' daily
#'
#' # Events and a second time scale add up over chunks: person-days and
#' # deaths by calendar year and band of age
#' people <- data.frame(start = as.Date(c("1999-03-01", "1998-05-10", "2000-02-01")),
#'                      end = as.Date(c("2001-01-01", "2000-08-01", "2001-01-01")),
#'                      intensity = 1, born = as.Date(c("1950-07-01", "1949-02-28", "1955-01-01")),
#'                      died = c(TRUE, FALSE, FALSE), sex = c("female", "male", "female"))
#' years <- step_breaks(people, start, end, step = "year")
#' discretize_chunks(split(people, c(1, 2, 2)), years, levels = c("female", "male"), by = sex,
#'                   age = born, age_breaks = c(45, 50, 55), events = died)
#'
#' # The highest rate of each pump in each day: one chunk per pump, so the
#' # chunks partition the groups
#' peaks <- discretize_chunks(split(x, x$pump), step_breaks(x$start, x$end, step = "day"),
#'                            levels = c("north", "south"), by = pump,
#'                            stats = c("total", "max"), partition = TRUE)
#' peaks
#' @export
discretize_chunks <- function(chunks, breaks, levels = NULL, start = "start", end = "end",
                              intensity = "intensity", by = "by", in_flight = NULL,
                              events = NULL, age = NULL, age_breaks = NULL, stats = NULL,
                              partition = FALSE, block_size = NULL) {
  if (!is.function(chunks) && !(is.list(chunks) && !is.data.frame(chunks))) {
    message <- sprintf(paste0("`chunks` must be a list of data frames or a function that ",
                              "returns the next data frame, not %s."), describe_class(chunks))
    stop_velmora(message, "bad_argument", argument = "chunks")
  }
  if (is.null(breaks)) {
    stop_velmora("`breaks` must give the grid.", "bad_breaks", argument = "breaks")
  }
  breaks <- breaks_of_time_kind(breaks)
  grid <- fixed_breaks_grid(breaks)
  kind <- grid$kind
  columns <- chunk_columns(list(start = rlang::enquo(start), end = rlang::enquo(end),
                                intensity = rlang::enquo(intensity), by = rlang::enquo(by),
                                events = rlang::enquo(events), age = rlang::enquo(age)),
                           chunks)
  columns <- columns[!vapply(columns, is.null, logical(1))]
  for (name in names(columns)) check_column_name(columns[[name]], name)
  columns <- unlist(columns)
  if (!is.null(levels)) {
    if (!is.character(levels) || anyNA(levels) || anyDuplicated(levels)) {
      stop_velmora("`levels` must be a character vector of distinct groups, or NULL.",
                   "bad_argument", argument = "levels")
    }
  }
  cells <- chunk_cells_plan(columns, age_breaks, stats, partition, kind, length(breaks) - 1L)
  n_steps <- length(breaks) - 1L
  on_futures <- use_chunk_futures()
  n_cells <- as.double(n_steps) * max(1L, length(levels))
  job <- list(breaks = breaks, grid = grid, kind = kind, levels = levels, columns = columns,
              cells = cells, travels = on_futures, min_run_rows = min_rows_per_cell * n_cells)
  in_flight <- check_in_flight(in_flight, if (on_futures) plan_workers() else 1L)
  block_size <- check_block_size(block_size, chunks, n_cells)
  next_block <- block_reader(chunks, block_size, min_rows_per_cell * n_cells)
  progress <- chunk_progress(if (is.function(chunks)) NULL else length(chunks))

  totals <- NULL
  pulses <- 0
  # With partition = TRUE, the chunk that holds each group's pulses (0 for none yet).
  owner <- integer(max(1L, length(levels)))
  add <- function(result) {
    if (!is.null(cells) && cells$partition) {
      claim_groups(owner, result$owner, levels)
      owner[result$owner > 0L] <<- result$owner[result$owner > 0L]
    }
    # An empty block adds nothing, so that it leaves the sum as it was, bit for bit.
    if (!is.null(result$totals)) {
      totals <<- if (is.null(cells)) add_span(totals, result$totals, n_steps, levels)
                 else add_chunk_cells(totals, result$totals, result$groups, cells$rows_per_group)
    }
    pulses <<- pulses + result$pulses
    done <- if (result$first == result$last) sprintf("chunk %d done", result$last)
            else sprintf("chunks %d-%d done", result$first, result$last)
    progress(sprintf("%s, %s pulses so far", done, format_count(pulses)), result$last)
  }
  if (on_futures) {
    run_blocks_as_futures(next_block, job, in_flight, add)
  } else {
    while (!is.null(block <- next_block())) add(block_totals(block$chunks, job, block$first))
  }
  progress(sprintf("all %s pulses done", format_count(pulses)), NA, finished = TRUE)
  if (!is.null(cells)) {
    if (!is.null(totals$outside)) outside_bands_warnings(totals$outside, job)
    return(chunk_cells_table(totals, job))
  }
  if (is.null(totals)) return(empty_totals(n_steps, levels))
  values <- take_values(totals)
  # Set in place: the sum's values are referenced from nowhere else.
  if (!is.null(levels)) {
    attributes(values) <- list(dim = c(n_steps, length(levels)), dimnames = list(NULL, levels))
  }
  values
}

# The totals of a block of consecutive chunks, numbered from `first`: the
# chunks' pulses, each chunk checked apart, placed in runs of consecutive
# chunks, each run in one call, as discretize() places the rows of the
# run's chunks bound one after the other; the runs' totals are added in
# their order. A run holds at least `min_run_rows` rows (the whole block
# where it has fewer), so that a result large beside the chunks is made
# once for many of them, while chunks large beside the result are placed
# one by one, their working vectors small. The runs depend on the chunks'
# rows alone. This runs on the workers too, so it uses nothing but its
# arguments. The totals travel in the smallest form that holds them (see
# pack_span()). Cells (events, ages, levels) are tabulated chunk by chunk
# (block_cells()).
block_totals <- function(chunks, job, first) {
  if (!is.null(job$cells)) return(block_cells(chunks, job, first))
  parts <- vector("list", length(chunks))
  pulses <- 0
  for (k in seq_along(chunks)) {
    parts[k] <- list(chunk_pulses(chunks[[k]], job, first + k - 1L))
    chunks[k] <- list(NULL)
    pulses <- pulses + parts[[k]]$n
  }
  parts <- parts[vapply(parts, function(part) !is.null(part$start), logical(1))]
  last <- first + length(chunks) - 1L
  if (length(parts) == 0L) return(list(totals = NULL, pulses = pulses, first = first,
                                       last = last))
  n_steps <- length(job$breaks) - 1L
  sum <- NULL
  reach <- NULL
  most_held <- 0
  for (run in chunk_runs(vapply(parts, function(part) part$n, numeric(1)), job$min_run_rows)) {
    pulses_of <- join_chunk_pulses(parts[run])
    parts[run] <- list(NULL)
    # Plain, as the sums keep their values (see add_span()): the totals are
    # fresh, so they lose their dim and dimnames in place.
    values <- with_chunk_number(first, plain(discretize_on_fixed_grid(
      pulses_of$start, pulses_of$end, pulses_of$intensity, job$grid, pulses_of$by)))
    sum <- add_span(sum, list(form = "whole", values = values), n_steps, job$levels)
    rm(values)
    reach <- join_reach(reach, span_reach(pulses_of, job))
    # Only what travels is worth a pass to find the cells that are not 0.
    most_held <- most_held + if (isTRUE(job$travels)) most_cells_reached(pulses_of, job) else Inf
    rm(pulses_of)
  }
  totals <- pack_span(take_values(sum), reach, n_steps, job$levels, most_held)
  list(totals = totals, pulses = pulses, first = first, last = last)
}

# Runs of consecutive chunks, given their rows: as many runs as the rows
# hold `min_rows` (one at least), each closing once it holds its share of
# the rows.
chunk_runs <- function(rows, min_rows) {
  total <- sum(rows)
  n_runs <- max(1, floor(total / max(1, min_rows)))
  if (n_runs >= length(rows)) return(as.list(seq_along(rows)))
  run <- pmin(n_runs, ceiling(round(cumsum(rows) / total * n_runs, 10)))
  run <- cummax(pmax(1, run))
  unname(split(seq_along(rows), run))
}

join_reach <- function(reach, more) {
  if (is.null(reach) || reach$to < reach$from) return(more)
  if (more$to < more$from) return(reach)
  list(from = min(reach$from, more$from), to = max(reach$to, more$to),
       groups = sort(union(reach$groups, more$groups)))
}

# The cells of a block, chunk by chunk: each chunk's cells added in chunk
# order, with the chunk that holds each group under a partition.
block_cells <- function(chunks, job, first) {
  sum <- NULL
  pulses <- 0
  owner <- integer(max(1L, length(job$levels)))
  for (k in seq_along(chunks)) {
    index <- first + k - 1L
    result <- chunk_totals(chunks[[k]], job, index)
    chunks[k] <- list(NULL)
    pulses <- pulses + result$pulses
    if (is.null(result$totals)) next
    if (job$cells$partition) {
      claims <- integer(length(owner))
      claims[result$groups] <- index
      claim_groups(owner, claims, job$levels)
      owner[result$groups] <- index
    }
    sum <- add_chunk_cells(sum, result$totals, result$groups, job$cells$rows_per_group)
  }
  groups <- if (job$cells$partition) which(owner > 0L)
  list(totals = sum, pulses = pulses, first = first, last = first + length(chunks) - 1L,
       owner = owner, groups = groups)
}

# The cells of one chunk, with its number in any error. This runs on the
# workers too, so it uses nothing but its arguments. An empty chunk (`NULL`,
# or a function that returns `NULL`) has none.
chunk_totals <- function(chunk, job, index) {
  columns <- job$columns
  cells <- with_chunk_number(index, {
    if (is.function(chunk)) chunk <- chunk()
    if (is.null(chunk)) return(list(totals = NULL, pulses = 0, index = index))
    check_chunk_frame(chunk, job)
    labels <- columns[intersect(c("start", "end", "intensity", "by", "age", "events"),
                                names(columns))]
    with_column_errors({
      by <- chunk_groups(chunk, job)
      # A chunk of other times than the grid's is no mistake.
      suppress_outside_grid(chunk_cells(chunk, by, job))
    }, labels)
  })
  groups <- NULL
  if (nrow(chunk) > 0L) groups <- if (is.null(job$levels)) 1L else sort(unique(as.integer(by)))
  list(totals = cells, pulses = nrow(chunk), index = index, groups = groups)
}

# One chunk read (a chunk function is called here) and checked, with its
# number in any error: its columns, their kinds, its groups and its pulses,
# as discretize() checks a table, in the words of a table (columns, rows).
# Gives the times as the grid takes them, the intensities and the groups'
# codes, or no times for an empty chunk.
chunk_pulses <- function(chunk, job, index) {
  columns <- job$columns
  with_chunk_number(index, {
    if (is.function(chunk)) chunk <- chunk()
    if (is.null(chunk)) return(list(n = 0))
    check_chunk_frame(chunk, job)
    with_column_errors({
      by <- chunk_groups(chunk, job)
      times <- pulse_times(chunk[[columns[["start"]]]], chunk[[columns[["end"]]]])
      intensity <- chunk[[columns[["intensity"]]]]
      checked <- new_pulse_table(times$start, times$end, intensity)
      if (!is.null(by)) check_groups(by, length(times$start))
    }, columns[intersect(c("start", "end", "intensity", "by"), names(columns))])
    check_grid_kind(job$grid, checked$kind)
    n <- length(times$start)
    if (n == 0L) return(list(n = 0))
    list(start = times$start, end = times$end, intensity = intensity, by = by, n = n)
  })
}

# The chunk is a data frame with the columns that the call names, its times
# of the grid's kind.
check_chunk_frame <- function(chunk, job) {
  columns <- job$columns
  if (!is.data.frame(chunk)) {
    stop_velmora(sprintf("a chunk must be a data frame, not %s.", describe_class(chunk)),
                 "bad_argument", argument = "chunks")
  }
  needed <- columns[c("start", "end", "intensity", if (!is.null(job$levels)) "by",
                      intersect(c("age", "events"), names(columns)))]
  missing <- needed[!needed %in% names(chunk)]
  if (length(missing) > 0L) {
    stop_velmora(sprintf("the chunk has no column %s.", encodeString(missing[[1]], quote = "\"")),
                 "column", argument = names(missing)[[1]], column = missing[[1]])
  }
  # The grid is fixed before the first chunk, so a column of another kind is
  # the chunk's to explain, not the grid's.
  for (role in c("start", "end")) {
    kind <- time_kind(chunk[[columns[[role]]]])
    if (!is.na(kind) && kind != job$kind) {
      message <- sprintf(paste0("column `%s` is %s, but `breaks` are %s; convert the ",
                                "column or give `breaks` of its kind."),
                         columns[[role]], kind, job$kind)
      stop_velmora(message, "column", argument = role, column = columns[[role]])
    }
  }
  invisible()
}

# The chunk's groups as a factor with the call's `levels` (NULL without
# them). One match() gives both the check and the factor's codes (of a
# factor's levels, then looked up by its codes); the factor is made in
# place, so a chunk of a million pulses allocates no more than its codes.
chunk_groups <- function(chunk, job) {
  if (is.null(job$levels)) return(NULL)
  groups <- chunk[[job$columns[["by"]]]]
  codes <- if (is.factor(groups)) match(levels(groups), job$levels)[groups]
           else match(groups, job$levels)
  if (anyNA(codes)) {
    unknown <- is.na(codes) & !is.na(groups)
    if (any(unknown)) {
      at <- which(unknown)[[1]]
      stop_velmora(sprintf("`by` is %s at pulse %d, which is not among `levels`.",
                           encodeString(as.character(groups[[at]]), quote = "\""), at),
                   "bad_group", argument = "by", pulse = at)
    }
  }
  attributes(codes) <- list(levels = job$levels, class = "factor")
  codes
}

# The pulses of a block's chunks one after the other, as rbind() would bind
# the chunks: numbers of mixed types as doubles, times with the first
# chunk's class and zone (all of the grid's kind).
join_chunk_pulses <- function(parts) {
  if (length(parts) == 1L) return(parts[[1]])
  join <- function(name, keep) {
    values <- lapply(parts, function(part) unclass(part[[name]]))
    joined <- unlist(values, use.names = FALSE)
    first <- attributes(parts[[1]][[name]])
    attributes(joined) <- first[intersect(names(first), keep)]
    joined
  }
  list(start = join("start", c("class", "tzone")), end = join("end", c("class", "tzone")),
       intensity = join("intensity", character()),
       by = if (!is.null(parts[[1]]$by)) join("by", c("levels", "class")),
       n = sum(vapply(parts, function(part) part$n, numeric(1))))
}

# The steps and groups that a block's pulses can reach: from the step of the
# earliest start to that of the latest end, one step wider on each side,
# and the groups that have pulses. The totals are zero outside.
span_reach <- function(pulses, job) {
  n_steps <- length(job$breaks) - 1L
  groups <- if (is.null(job$levels)) 1L else which(tabulate(pulses$by, length(job$levels)) > 0L)
  # (min() and max() of the times themselves: as.numeric() would copy them.)
  first <- as.numeric(min(pulses$start))
  last <- as.numeric(max(pulses$end))
  breaks <- as.numeric(job$breaks)
  from <- max(1L, findInterval(first, breaks) - 1L)
  to <- min(n_steps, findInterval(last, breaks) + 1L)
  if (to < from) return(list(from = 1L, to = 0L, groups = integer(0)))
  list(from = from, to = to, groups = groups)
}

# The totals of blocks travel in one of three forms, as plain vectors of
# doubles (a matrix's columns one after the other), whichever is smallest:
# - "whole": every cell;
# - "span": the cells of a span of steps (`from` to `to`) in some groups,
#   where a block's pulses lie in a few weeks of a year, or a few groups;
# - "cells": the cells that are not 0 and their positions, where pulses
#   are scattered thinly over the grid.
# A cell left out holds +0, and adding +0 leaves any sum as it was, bit for
# bit: no sum of the routines is -0 (a sum that starts at +0 is -0 only if
# every term is), and x + 0 is x for every other x, a NaN keeping its
# payload. So every form adds the same bits into the running sum.
pack_span <- function(values, reach, n_steps, levels, most_held) {
  n_cells <- length(values)
  n_span <- max(0, reach$to - reach$from + 1) * length(reach$groups)
  form <- if (n_span <= n_cells / 2) "span" else "whole"
  size <- if (form == "span") n_span else n_cells
  # Positions as integers, 12 bytes a cell: worth a pass over the values only
  # where the pulses can reach few enough cells.
  if (most_held * 1.5 < size && n_cells <= .Machine$integer.max) {
    span <- if (form == "span") span_cells(reach, n_steps)
    held <- if (form == "span") values[span] else values
    # (which() leaves out the NAs of the comparison, the NaNs and NAs.)
    at <- which(held != 0)
    if (anyNA(held)) at <- sort(c(at, which(is.na(held))))
    rm(held)
    if (length(at) * 1.5 < size) {
      if (form == "span") at <- as.integer(span[at])
      return(list(form = "cells", values = values[at], at = at, reach = reach))
    }
  }
  if (form == "span") values <- values[span_cells(reach, n_steps)]
  list(form = form, values = values, reach = reach)
}

# At most how many cells the pulses give to: the steps each pulse overlaps,
# counted on the narrowest step, and one more for each end.
most_cells_reached <- function(pulses, job) {
  breaks <- as.numeric(job$breaks)
  narrowest <- min(diff(breaks))
  if (!is.finite(narrowest) || narrowest <= 0) return(Inf)
  length <- as.numeric(pulses$end) - as.numeric(pulses$start)
  sum(pmin(length / narrowest, length(breaks)) + 2)
}

# Sums of totals, as plain vectors of doubles, in an environment that is
# their only reference: each term is added into the sum's own storage, so
# that adding a block allocates no matrix of the result's size. The sum's
# values come first in every addition: where two NaNs meet, the first one's
# payload decides between NA and NaN.
add_span <- function(sum, part, n_steps, levels) {
  if (is.null(sum)) {
    sum <- new.env(parent = emptyenv())
    sum$values <- expand_span(part, n_steps, levels)
    return(sum)
  }
  if (part$form == "whole") {
    sum$values <- take_values(sum) + part$values
  } else {
    cells <- if (part$form == "cells") part$at else span_cells(part$reach, n_steps)
    # Taken out of the environment, so that the assignment writes in place.
    values <- take_values(sum)
    values[cells] <- values[cells] + part$values
    sum$values <- values
  }
  sum
}

# The values of a sum, which leave it: the vector is then referenced from
# nowhere else, so that the next arithmetic writes its result over them.
take_values <- function(sum) {
  values <- sum$values
  sum$values <- NULL
  values
}

# A vector without its attributes (dim, dimnames), as arithmetic writes over it.
plain <- function(values) {
  if (!is.null(attributes(values))) attributes(values) <- NULL
  values
}

# The positions, in the whole matrix's plain vector, of a span's cells.
span_cells <- function(reach, n_steps) {
  rows <- seq.int(reach$from, length.out = max(0L, reach$to - reach$from + 1L))
  groups <- if (is.null(reach$groups)) 1L else reach$groups
  rep((as.double(groups) - 1) * n_steps, each = length(rows)) + rows
}

# A block's values on the whole matrix, as a plain vector.
expand_span <- function(part, n_steps, levels) {
  if (part$form == "whole") return(part$values)
  values <- numeric(as.double(n_steps) * (if (is.null(levels)) 1L else length(levels)))
  cells <- if (part$form == "cells") part$at else span_cells(part$reach, n_steps)
  values[cells] <- part$values
  values
}

# What a table of cells (events, a second time scale, statistics) needs, or
# NULL for the totals alone. Checked before the first chunk is read.
chunk_cells_plan <- function(columns, age_breaks, stats, partition, kind, n_steps) {
  if (!is.logical(partition) || length(partition) != 1L || is.na(partition)) {
    stop_velmora(sprintf("`partition` must be TRUE or FALSE, not %s.", describe_value(partition)),
                 "bad_argument", argument = "partition")
  }
  has_age <- "age" %in% names(columns)
  has_events <- "events" %in% names(columns)
  if (!has_age && !has_events && is.null(age_breaks) && is.null(stats) && !partition) {
    return(NULL)
  }
  if (has_age != !is.null(age_breaks)) {
    stop_velmora(if (has_age) "`age` needs `age_breaks`, the bands of age."
                 else "`age_breaks` needs `age`, the column of each pulse's origin of age.",
                 "bad_argument", argument = c("age", "age_breaks"))
  }
  stats <- if (is.null(stats)) c("total", "mean") else check_stats(stats)
  peaks <- intersect(stats, c("max", "min"))
  if (length(peaks) > 0L && !partition) {
    # A step's largest level is that of the sum of all pulses at each instant:
    # chunks that share a group share its instants, and their largest levels
    # neither add up nor bound it.
    extreme <- if (peaks[[1]] == "max") "largest" else "smallest"
    message <- sprintf(paste0("`stats = \"%s\"` needs `partition = TRUE`, chunks that each hold ",
                              "all the pulses of their groups: the %s level of a sum of pulses ",
                              "is neither the sum nor the %s of the chunks' %s levels."),
                       peaks[[1]], extreme, extreme, extreme)
    stop_velmora(message, "bad_argument", argument = c("stats", "partition"))
  }
  if (has_age) age_breaks <- check_age_breaks(age_breaks, kind)
  n_bands <- if (has_age) length(age_breaks) - 1L else 1L
  list(stats = stats, partition = partition, has_age = has_age, has_events = has_events,
       age_breaks = age_breaks, rows_per_group = n_steps * n_bands,
       # Means are the summed totals over the steps' lengths, so each chunk
       # gives its totals.
       chunk_stats = c(if (any(c("total", "mean") %in% stats)) "total", peaks))
}

# The cells of one chunk on the fixed grid, every cell in the same order in
# every chunk: the columns that add up (totals, events) and, with a
# partition, the levels.
chunk_cells <- function(chunk, by, job) {
  cells <- job$cells
  columns <- job$columns
  # What falls outside the bands is gathered over the chunks and said once,
  # by outside_bands_warnings().
  outside <- list()
  table <- withCallingHandlers(
    step_totals(chunk[[columns[["start"]]]], chunk[[columns[["end"]]]],
                chunk[[columns[["intensity"]]]], breaks = job$breaks, by = by,
                age = if (cells$has_age) chunk[[columns[["age"]]]],
                age_breaks = cells$age_breaks,
                events = if (cells$has_events) chunk[[columns[["events"]]]],
                stats = cells$chunk_stats, all_cells = TRUE),
    velmora_warning_outside_bands = function(w) {
      outside[[w$side]] <<- c(time = w$time, events = w$events)
      invokeRestart("muffleWarning")
    })
  c(as.list(table)[intersect(c("total", "max", "min", "events"), names(table))],
    list(outside = outside))
}

# The time and events left outside the bands by all chunks, as one warning
# for each side of the bands, as one call on all pulses gives it.
outside_bands_warnings <- function(outside, job) {
  scale <- list(name = "age", breaks = job$cells$age_breaks)
  for (side in intersect(c("below", "above"), names(outside))) {
    warn_left_out(outside[[side]][["time"]], outside[[side]][["events"]], list(kind = job$kind),
                  scale, side)
  }
}

# With `partition = TRUE` a group's pulses are all in one chunk: a group
# already seen in an earlier chunk is an error that names both. `claims` and
# `owner` give for each group the chunk that holds it, 0 for none.
claim_groups <- function(owner, claims, levels) {
  again <- which(claims > 0L & owner > 0L)
  if (length(again) == 0L) return(invisible())
  group <- again[[1]]
  chunks <- c(owner[[group]], claims[[group]])
  message <- if (is.null(levels)) {
    sprintf(paste0("With `partition = TRUE` and no `levels`, all the pulses must be in one ",
                   "chunk, but they are in chunks %d and %d."), chunks[[1]], chunks[[2]])
  } else {
    sprintf(paste0("With `partition = TRUE`, each group's pulses must be in one chunk, but ",
                   "group %s is in chunks %d and %d."),
            encodeString(levels[[group]], quote = "\""), chunks[[1]], chunks[[2]])
  }
  stop_velmora(message, c("partition", "bad_group"), argument = "partition",
               group = if (!is.null(levels)) levels[[group]], chunks = chunks)
}

# The cells so far with those of the next chunk: totals and events add up,
# in chunk order; levels (only with a partition) are those of the chunk
# that holds the group.
add_chunk_cells <- function(sums, chunk, groups, rows_per_group) {
  if (is.null(sums)) return(chunk)
  for (name in intersect(c("total", "events"), names(sums))) {
    sums[[name]] <- sums[[name]] + chunk[[name]]
  }
  for (side in names(chunk$outside)) {
    sums$outside[[side]] <- (sums$outside[[side]] %||% c(time = 0, events = 0)) +
      chunk$outside[[side]]
  }
  rows <- rep((groups - 1L) * rows_per_group, each = rows_per_group) + seq_len(rows_per_group)
  for (name in intersect(c("max", "min"), names(sums))) {
    sums[[name]][rows] <- chunk[[name]][rows]
  }
  sums
}

# The table of steps of the summed cells: the cells' columns as step_totals()
# gives them for no pulses on the same grid, with the sums in place of its
# zeros. The group column is named after the column of the groups.
chunk_cells_table <- function(sums, job) {
  cells <- job$cells
  breaks <- job$breaks
  none <- breaks[0L]
  by <- if (!is.null(job$levels)) {
    structure(list(factor(character(), levels = job$levels)), names = job$columns[["by"]])
  }
  table <- suppress_outside_grid(
    step_totals(none, none, numeric(), breaks = breaks, by = by,
                age = if (cells$has_age) none, age_breaks = cells$age_breaks,
                events = if (cells$has_events) numeric(), stats = cells$stats,
                all_cells = TRUE))
  if (is.null(sums)) return(table)
  n_blocks <- nrow(table) %/% (length(breaks) - 1L)
  if ("total" %in% names(table)) table[["total"]] <- sums$total
  if ("mean" %in% names(table)) {
    table[["mean"]] <- sums$total / rep.int(diff(as.numeric(breaks)), n_blocks)
  }
  for (name in intersect(c("max", "min", "events"), names(table))) table[[name]] <- sums[[name]]
  table
}

# Evaluates `expr`, turning any error into one that names the chunk and keeps
# the original as its `parent`, so that callers can catch either.
with_chunk_number <- function(index, expr) {
  tryCatch(expr, error = function(e) stop(chunk_error(conditionMessage(e), index, e)))
}

chunk_error <- function(message, index, parent) {
  velmora_error(sprintf("In chunk %d: %s", index, message), "chunk", chunk = index,
                parent = parent)
}

# The source as a function that gives the next block: up to `block_size`
# consecutive chunks (a `NULL` among them is an empty chunk) and the number
# of the first, or `NULL` once there are no more. Only a function source ends
# by returning `NULL`; its chunks are read here, one block at a time, and by
# default (`block_size` NA) a block takes chunks until it holds `min_pulses`
# rows, which depends on the chunks alone, not on where they run.
block_reader <- function(chunks, block_size, min_pulses = 0) {
  first <- 1L
  if (is.function(chunks)) {
    exhausted <- FALSE
    return(function() {
      block <- list()
      rows <- 0
      full <- function() {
        if (is.na(block_size)) length(block) > 0L && rows >= min_pulses
        else length(block) >= block_size
      }
      while (!exhausted && !full()) {
        chunk <- with_chunk_number(first + length(block), chunks())
        if (is.null(chunk)) {
          exhausted <<- TRUE
        } else {
          block[[length(block) + 1L]] <- chunk
          # Anything but a data frame stops where the block runs, with its number.
          if (is.data.frame(chunk)) rows <- rows + nrow(chunk) else rows <- Inf
        }
      }
      if (length(block) == 0L) return(NULL)
      first <<- first + length(block)
      list(chunks = block, first = first - length(block))
    })
  }
  function() {
    if (first > length(chunks)) return(NULL)
    last <- min(length(chunks), first + as.numeric(block_size) - 1)
    block <- list(chunks = chunks[first:last], first = first)
    first <<- as.integer(last) + 1L
    block
  }
}

# Blocks as futures, at most `in_flight` running at once and at most twice as
# many out (running, or done and waiting for an earlier block), so that a
# worker that is done gets the next block while an earlier one still runs.
# The blocks are added in their order, whatever order they finish in, and the
# first error in that order is the one raised.
run_blocks_as_futures <- function(next_block, job, in_flight, add) {
  pending <- list()
  exhausted <- FALSE
  running <- 0L
  # Launches blocks while workers are free; a worker that is done gets its
  # next block before the caller receives the other results.
  fill <- function() {
    while (!exhausted && running < in_flight && length(pending) < 2 * in_flight) {
      block <- next_block()
      if (is.null(block)) {
        exhausted <<- TRUE
        break
      }
      entry <- launch_block(block, job)
      pending[[length(pending) + 1L]] <<- entry
      if (is.null(entry$result)) running <<- running + 1L
    }
  }
  pause <- 0.002
  repeat {
    fill()
    if (length(pending) == 0L) break
    moved <- FALSE
    for (k in seq_along(pending)) {
      if (is.null(pending[[k]]$result) && future::resolved(pending[[k]]$future)) {
        pending[[k]]$result <- collect_block(pending[[k]])
        pending[[k]]$future <- NULL
        running <- running - 1L
        moved <- TRUE
        fill()
      }
    }
    while (length(pending) > 0L && !is.null(pending[[1L]]$result)) {
      result <- pending[[1L]]$result
      pending[[1L]] <- NULL
      if (inherits(result, "condition")) stop(result)
      add(result)
      moved <- TRUE
    }
    # Waiting costs the caller little: the pause grows while nothing is done.
    pause <- if (moved) 0.002 else min(2 * pause, 0.05)
    if (!moved) Sys.sleep(pause)
  }
}

# A future for one block. The call is quoted and its globals given, so the
# future takes these and nothing else from here; chunk functions take along
# the globals they use, found as future finds them for any expression.
launch_block <- function(block, job) {
  last <- block$first + length(block$chunks) - 1L
  if (all(vapply(block$chunks, is.null, logical(1)))) {
    return(list(first = block$first, last = last,
                result = block_totals(block$chunks, job, block$first)))
  }
  needs <- list(globals = list(), packages = character())
  for (k in seq_along(block$chunks)) {
    found <- with_chunk_number(block$first + k - 1L, chunk_function_globals(block$chunks[[k]]))
    needs$globals[names(found$globals)] <- found$globals
    needs$packages <- union(needs$packages, found$packages)
  }
  globals <- c(list(.velmora_compute = block_totals, .velmora_chunks = block$chunks,
                    .velmora_job = job, .velmora_first = block$first), needs$globals)
  running <- future::future(
    quote(.velmora_compute(.velmora_chunks, .velmora_job, .velmora_first)),
    substitute = FALSE, globals = globals, packages = unique(c("Velmora", needs$packages)),
    seed = NULL, label = if (last == block$first) sprintf("chunk %d", last)
                         else sprintf("chunks %d-%d", block$first, last)
  )
  list(first = block$first, last = last, future = running, result = NULL)
}

# The value of a block's future, or the error it ends with. A future that
# fails, rather than the code it runs, is most often a worker that stopped
# (killed, out of memory); it is told of the block's first chunk.
collect_block <- function(entry) {
  tryCatch(future::value(entry$future), FutureError = function(e) {
    what <- if (inherits(e, "FutureInterruptError")) "stopped" else "failed"
    label <- if (entry$last == entry$first) "it" else sprintf("chunks %d-%d", entry$first,
                                                              entry$last)
    chunk_error(sprintf("the worker running %s %s (%s)", label, what, conditionMessage(e)),
                entry$first, e)
  }, error = function(e) e)
}

# The globals a chunk function uses that do not travel with it: those of the
# global environment (and of attached data), directly or through the
# functions it calls. What it finds in its own enclosing environments travels
# with the function. globals is what future itself finds globals with; its
# "ordered" method costs a few milliseconds a function, where future's
# default adds a slower second search.
chunk_function_globals <- function(chunk) {
  none <- list(globals = list(), packages = character())
  if (!is.function(chunk) || is.primitive(chunk)) return(none)
  scope <- new.env(parent = environment(chunk))
  scope$.velmora_chunk <- chunk
  found <- globals::globalsOf(quote(.velmora_chunk()), envir = scope, method = "ordered",
                              recursive = TRUE, mustExist = FALSE)
  packages <- globals::packagesOf(found)
  found <- globals::cleanup(found)
  where <- attr(found, "where")
  keep <- vapply(names(found), function(name) {
    name != ".velmora_chunk" && found_by_name(where[[name]])
  }, logical(1))
  list(globals = as.list(found)[keep], packages = setdiff(packages, "base"))
}

found_by_name <- function(env) {
  if (identical(env, globalenv())) return(TRUE)
  if (!is.environment(env) || identical(env, emptyenv())) return(FALSE)
  attached <- search()
  for (position in seq_along(attached)[-1L]) {
    if (identical(env, as.environment(position))) {
      return(!startsWith(attached[[position]], "package:"))
    }
  }
  FALSE
}

# Chunks run as futures on any plan but a sequential one (a plan of one
# worker in another process, such as batchtools_local, included).
use_chunk_futures <- function() {
  requireNamespace("future", quietly = TRUE) &&
    !inherits(future::plan("next"), "sequential")
}

# The number of workers of the user's plan, or NA where it cannot be told.
# mirai daemons that stopped are not replaced, while the plan still counts
# them: there, the daemons connected now.
plan_workers <- function() {
  workers <- future::nbrOfWorkers()
  if (!is.numeric(workers) || length(workers) != 1L || is.na(workers) || is.infinite(workers)) {
    return(NA_integer_)
  }
  connected <- mirai_daemons()
  if (!is.na(connected)) workers <- min(workers, connected)
  max(1L, as.integer(workers))
}

# The daemons connected to a future.mirai plan's default compute profile, or
# NA for other plans and where mirai does not tell (none connected yet).
mirai_daemons <- function() {
  if (!inherits(future::plan("next"), "mirai") || !requireNamespace("mirai", quietly = TRUE)) {
    return(NA_integer_)
  }
  connected <- tryCatch(mirai::status()$connections, error = function(e) NA)
  if (!is.numeric(connected) || length(connected) != 1L || is.na(connected) || connected < 1) {
    return(NA_integer_)
  }
  as.integer(connected)
}

# Blocks out at once when `in_flight` is not given where the plan's workers
# cannot be counted.
default_in_flight <- 4L

# Checked the same way whatever runs the chunks. A bound beyond any count of
# blocks, `Inf` included, means no bound. By default, one block for each of
# the plan's workers.
check_in_flight <- function(in_flight, workers) {
  if (is.null(in_flight)) {
    if (!is.na(workers)) return(workers)
    message(sprintf(paste0("The plan does not tell how many workers it has: at most %d blocks ",
                           "of chunks run at once. Set `in_flight` to choose."),
                    default_in_flight))
    return(default_in_flight)
  }
  ok <- is.numeric(in_flight) && !is.object(in_flight) && length(in_flight) == 1L &&
    !is.na(in_flight) && in_flight >= 1 && in_flight == trunc(in_flight)
  if (!ok) {
    stop_velmora(sprintf("`in_flight` must be a whole number of 1 or more, or Inf, not %s.",
                         describe_value(in_flight)), "bad_argument", argument = "in_flight")
  }
  as.integer(min(in_flight, .Machine$integer.max))
}

# Chunks per block. By default, for a list of n chunks, `n_blocks` blocks
# (one chunk each up to that many chunks) of at most 64 chunks: 16 blocks
# while the result is small, down to 8 as it grows, so that the results that
# the caller receives and adds come to at most `max_cells_received` cells, or
# 8 results, whatever their size. For a function source, whose length is
# unknown, NA: blocks of at least a quarter as many rows as the result has
# cells (see block_reader()).
check_block_size <- function(block_size, chunks, n_cells = 0) {
  if (is.null(block_size)) {
    if (is.function(chunks)) return(NA_integer_)
    n <- length(chunks)
    n_blocks <- min(n, max(default_blocks(n_cells), ceiling(n / max_default_block)))
    return(as.integer(max(1, ceiling(n / n_blocks))))
  }
  ok <- is.numeric(block_size) && !is.object(block_size) && length(block_size) == 1L &&
    !is.na(block_size) && block_size >= 1 && block_size == trunc(block_size)
  if (!ok) {
    stop_velmora(sprintf("`block_size` must be a whole number of 1 or more, or Inf, not %s.",
                         describe_value(block_size)), "bad_argument", argument = "block_size")
  }
  as.integer(min(block_size, .Machine$integer.max))
}

# The caller receives each block's result and adds it, a few nanoseconds a
# cell (a 280 MB result takes 0.25 s from a mirai daemon, 0.75 s from a
# multisession worker): so the number of blocks falls from 16 to 8 as the
# result grows beyond 2^24 cells, keeping what the caller receives within
# 2^28 cells (2 GB) while 8 workers still get a block each.
max_cells_received <- 2^28
max_default_blocks <- 16
min_default_blocks <- 8
max_default_block <- 64
default_blocks <- function(n_cells) {
  min(max_default_blocks, max(min_default_blocks, floor(max_cells_received / max(1, n_cells))))
}

# A function source's default block holds at least this many rows a cell of
# the result: the caller reads and sends every row, and receives a result a
# block, so that receiving stays a small part of its work. A block's runs
# hold as many (see block_totals()).
min_rows_per_cell <- 1 / 4

check_column_name <- function(value, name) {
  if (!is.character(value) || length(value) != 1L || is.na(value) || !nzchar(value)) {
    stop_velmora(sprintf("`%s` must be the name of a column, not %s.", name, describe_value(value)),
                 "bad_argument", argument = name)
  }
}

# Progress through progressr where it is installed; nothing otherwise,
# called with the number of the last chunk done, and once more with
# `finished` at the end. A function source has no known length: after k
# chunks its bar stands at k / (k + 1), so that it moves with every chunk,
# and fills when the source ends.
chunk_progress <- function(n_chunks) {
  if (!requireNamespace("progressr", quietly = TRUE)) {
    return(function(message, done, finished = FALSE) invisible())
  }
  caller <- parent.frame()
  steps <- if (is.null(n_chunks)) 1000L else n_chunks
  progressor <- progressr::progressor(steps = steps, envir = caller)
  shown <- 0
  function(message, done, finished = FALSE) {
    at <- if (finished) steps
          else if (is.null(n_chunks)) floor(steps * done / (done + 1)) else done
    if (finished && at == shown) return(invisible())
    progressor(message = message, amount = at - shown)
    shown <<- at
  }
}

empty_totals <- function(n_steps, levels) {
  if (is.null(levels)) return(numeric(n_steps))
  matrix(0, n_steps, length(levels), dimnames = list(NULL, levels))
}
