# discretize_chunks(): tables read a chunk at a time, from a list of chunks,
# readers or a function source, on a grid built once (grid.R) before the
# first chunk. The verb and its checks are here; the blocks of chunks are in
# chunk-blocks.R, the forms their totals travel and are added in
# chunk-sums.R, cells on further scales, events and levels in
# chunk-cells.R, and blocks on futures in chunk-futures.R.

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
#' one future: it reads and checks its chunks one by one and places their
#' pulses on one result where it runs, so that the caller receives one
#' result per block, not per chunk. A block's chunks are placed in runs of
#' consecutive chunks, each run as one [discretize()] call on its chunks
#' bound one after the other, placed as soon as its chunks are read: a run
#' closes once it holds a quarter as many rows as the result has cells
#' (steps times groups), or at the block's last chunk. Chunks of many rows
#' beside the result are thus placed one by one, their working vectors
#' small, and a block of chunks small beside a large result is placed in few
#' calls, which make the result once each. The blocks are added in their
#' order, whatever order they finish in.
#'
#' The totals are fixed by the chunks and `block_size`, and by nothing else:
#' every plan, any number of workers, every `in_flight`, and a list of data
#' frames, a list of readers or a function source of the same chunks give
#' the same bits. By default the size of a block depends on the result's
#' size alone, never on the number of chunks, their rows or the plan, so that
#' every kind of source is cut into the same blocks: one chunk a block up to
#' 211,600 cells, then growing with the square root of the cells, `ceiling(
#' sqrt(cells) / 460)`, to 5 chunks for a year of 15-minute steps in 100
#' groups (3.5 million cells) and 13 in 1,000 groups (35 million cells), at
#' most 64. A larger result thus travels in fewer, larger blocks. Another
#' `block_size` may give other bits, by the rounding of the additions (see
#' Value), except where every partial sum is exact.
#'
#' A block's result travels in the smallest of three forms: every cell; the
#' steps and groups its pulses reach, where that is at most half of the whole
#' matrix (a block of one week of a year, or of a few of the groups); or,
#' where the pulses give to few enough cells, only the cells that are not 0
#' with their positions (12 bytes a cell against 8). A worker that sees the
#' calling session's temporary directory (a process on the same machine, or
#' on a file system they share) writes a result of 65,536 cells or more
#' there and sends back only the file's name; the caller reads it in one
#' call, adds it and deletes the file, which costs it about 0.15 s for 280 MB
#' against 0.65 s to receive the same result through a mirai daemon or a
#' multisession worker. Workers on other machines send their results through
#' the plan; the bits are the same either way. The caller adds each result
#' into the running sum's own storage as it arrives, in block order, while
#' the next blocks run; a cell left out holds 0, which adds nothing.
#'
#' By default one block runs for each of the plan's workers, as
#' [future::nbrOfWorkers()] counts them (the daemons of future.mirai that are
#' connected, the processes of multisession and cluster plans, the `workers`
#' of a future.batchtools plan); a plan that does not tell gets 4, with a
#' message. At most twice `in_flight` blocks are out at once (running, or
#' done and waiting for an earlier block).
#'
#' Memory: each block holds the chunks of one run, their pulses bound
#' together (28 bytes a pulse with groups), the placement's working vectors
#' (about as much again) and two results (8 bytes a cell), where it runs; a
#' block of 13 chunks of a million pulses on 35 million cells peaks at about
#' 1.25 GB on each worker. The caller holds the result, at most `2 *
#' in_flight` block results waiting for an earlier one (as they travel:
#' often less than the result each; as a file's name where they come through
#' a file, read one at a time), and, for a function source, the chunks of the
#' blocks that run.
#'
#' Totals that a run of one chunk gives are those of [discretize()] on the
#' chunk; a run of many chunks adds each pulse's share into a step in
#' pulse order, across its chunks. Where every partial sum is exact (whole
#' numbers; whole seconds times intensities of up to about 40 bits, as
#' `runif()` gives) every `block_size` gives the same bits, and so it does
#' where every chunk after the first that reaches a step gives it at most
#' one share.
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
#' 0.2 s in a block of 13 (reading 0.03 s, placing 0.15 s), and the block's
#' 280 MB result costs the caller about 0.15 s through a file (0.65 s
#' through the plan), so that 8 blocks keep it busy for about a quarter of
#' the run. Where results cannot come through a file, how fast they travel
#' is the plan's: workers of `plan(cluster)` send theirs in XDR, which took
#' 5 to 6 s for 280 MB here (`parallelly::makeClusterPSOCK(..., useXDR = FALSE)` for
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
#' the message, as soon as its future tells it, without waiting for the
#' blocks before it. On multisession and cluster plans future starts a new worker
#' in its place, so the next call on the same plan runs as usual. A
#' future.mirai daemon that stops is not replaced: the next calls run on the
#' daemons left, with one block in flight for each of them (the daemons
#' connected, not the number the plan was made with), and give the same
#' totals; `plan()` again starts a full set.
#'
#' @section Events, time scales and levels:
#' With `events`, `age` (and `age_breaks`), `time_since`, `expected`,
#' `stats`, `partition = TRUE` or `drop_zero = TRUE`, each chunk is
#' tabulated as [step_totals()] tabulates a table, on the grid built once for
#' the call, with `all_cells = TRUE`, and the result is the table of steps that [step_totals()] gives on all
#' the rows at once with `all_cells = TRUE`: a row for every cell (group,
#' band of each scale, step, in that order), the same columns, band labels
#' (`age_band`, `fu_band`, "85+" for an open band), `period` and
#' attributes, whose group column is named after `by` and is a factor with
#' the `levels`. Totals and events are sums over pulses, so they are the
#' sums of the chunks' cells, added in blocks as totals are; the mean is the
#' summed total over the step's length. Further time scales add up the same
#' way: the pieces of a pulse fall in its cells, whichever chunk it is in.
#' `expected` is joined once, on the summed table; its columns are checked
#' before the first chunk is read.
#'
#' Events of types (a factor or character `events`) give a column
#' `events_<type>` per type and `events`, their sum, for every type of the
#' call, whether one chunk or all hold it. The types are fixed for the call:
#' `event_types` where given; otherwise the levels, in their order, of the
#' first chunk's `events` (the first chunk that is not `NULL`) where that is
#' a factor. A later chunk with a type outside them stops with class
#' `velmora_error_chunk` ("In chunk 4: column `cause` is \"other\" at row 7,
#' which is not among the types of events, ..."), as a group outside
#' `levels` does; its `parent` has the row in its field `pulse`. Where the
#' first chunk's `events` are character and `event_types` is not given, the
#' types are the values of all the chunks, sorted as [step_totals()] sorts
#' them, so the columns are those of one call on all the rows. Every chunk
#' must give events of the first chunk's kind (types, or counts); a chunk
#' whose events are nothing but `NA` (a file's empty column, read as
#' logical) has no events of types, and is an error beside counts.
#'
#' Follow-up of length zero (with `drop_zero`, or with events) is said in one
#' message for the call.
#'
#' @section What is left out:
#' Time and events before or after the grid, and outside the bands of each
#' scale, are added up over the chunks and said in one warning for the
#' call, of class `velmora_warning_left_out` (and
#' `velmora_warning_outside_grid` or `velmora_warning_outside_bands`), with
#' the ledger of one call on all the pulses in its field `left_out` (see
#' [velmora-conditions]): a chunk may well hold other times, and the warning
#' says how much of them the result leaves out.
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
#' Progress is signalled with progressr where it is installed, as the
#' pulses are placed: each block tells of each chunk as it is read and
#' checked (half of the chunk's share of the bar) and as its run is placed
#' (the other half), wherever it runs; the plan relays the updates to the
#' calling session as they happen where it can (multisession, cluster and
#' mirai workers do). It is shown only where the user asks for it, for
#' instance with `progressr::handlers(global = TRUE)` or inside
#' `progressr::with_progress()`. Outside interactive sessions (Rscript, a
#' scheduler's batch job) progressr shows nothing until
#' `options(progressr.enable = TRUE)` is set. A function source has no known
#' length: its bar moves as the caller reads each chunk, standing at k / (k
#' + 1) after k chunks, and fills when the source ends (with a last update,
#' "all n pulses done").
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
#'   one series. The groups are fixed before any chunk is read, so `by`
#'   without `levels` is an error (class `velmora_error_bad_argument`) rather
#'   than a grouping dropped: give them, as `levels = levels(x$site)` or the
#'   values the column may hold.
#' @param start,end,intensity,by The columns of the chunks that hold the
#'   start, end, intensity and group of each pulse (`by` is read only with
#'   `levels`), taken as [step_totals()] takes its columns: names written
#'   bare or as strings, variables that hold the names, `{{ }}` from a
#'   function of one's own, `.data[[name]]` and `.data$name`. An expression
#'   of the columns (`kw * 1000`, `kw * k` with `k` the caller's) is computed
#'   on each chunk, where the chunk is read (with futures, on the worker,
#'   which receives the caller's values that it names); one that uses no
#'   column (`k * 2`, `.env$rate`) is computed once, and `intensity` may so
#'   be one number, the intensity of every pulse. Which names are columns
#'   is known from the first chunk where it is a data frame at hand;
#'   otherwise a name that the caller does not define is a column. A chunk
#'   with two columns of one name is refused, as a table is.
#' @param in_flight With futures, the largest number of blocks that run at
#'   once: a whole number of 1 or more, or `Inf` for no bound; by default the
#'   number of the plan's workers (see "Blocks and workers"). It is checked
#'   whatever the plan.
#' @param events,age The columns of the chunks that hold each pulse's events
#'   (logical, whole numbers of 0 or more, or the types of the events, a
#'   factor or character) and the origin of its age, named or computed as the
#'   other columns (`events = tolower(cause)`); `NULL` (the default) for
#'   none. See [step_totals()] and "Events, time scales and levels".
#' @param age_breaks The bands of age, as for [step_totals()]; needs `age`.
#' @param time_since,time_since_breaks Further time scales, as for
#'   [step_totals()]: `time_since` names the column of each scale's origins,
#'   `list(fu = entry)` or `c(fu = "entry")` (each as `start` is named:
#'   bare, as a string, `{{ }}`, `.data[[name]]`), and
#'   `time_since_breaks` gives each scale's bands, `list(fu = c(0, 1, 5, Inf))`.
#' @param event_types The types of events, in the order of their columns,
#'   for `events` of types: a character vector. By default the levels of the
#'   first chunk's factor (see "Events, time scales and levels").
#' @param expected A data frame of reference rates, as for [step_totals()]:
#'   adds a column `expected`, joined on the summed table.
#' @param drop_zero Whether to drop pulses of length zero (and their
#'   events), as for [step_totals()].
#' @param stats Which of `"total"`, `"mean"`, `"max"`, `"min"`, `"census"`,
#'   `"starts"` and `"running"` to give, as for [step_totals()] (a mean comes
#'   with its total); `NULL` gives `"total"` and `"mean"` in a table. `"max"`
#'   and `"min"` need `partition = TRUE`; the census and the counts add up
#'   across chunks.
#' @param above,below,probs The times above and below levels and the
#'   quantiles over time, as for [step_totals()]: they need
#'   `partition = TRUE`, as `"max"` does.
#' @param partition `TRUE` where the chunks partition the groups: each group's
#'   pulses all lie in one chunk. Checked; needed for `"max"` and `"min"`.
#' @param ... Nothing: an argument that the function does not take is an
#'   error that names it.
#' @param block_size The number of consecutive chunks in a block, placed
#'   together where the block runs: a whole number of 1 or more, or `Inf` for
#'   one block. By default it follows the result's size alone (one chunk a
#'   block up to 211,600 cells, 13 for 35 million cells, at most 64), the same
#'   for every kind of source. The totals are fixed by the chunks and
#'   `block_size`; see "Blocks and workers".
#'
#' @return Without `events`, `age`, `time_since`, `expected`, `stats`,
#'   `partition` and `drop_zero`, what [discretize()] gives on the grid: a
#'   vector of totals, or with `levels` a matrix with one column per level.
#'   With any of them, a table of steps with every cell (see "Events, time
#'   scales and levels"). Each total is the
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
#' `"max"` or `"min"` in `stats`, or `above`, `below` or `probs`, without
#' `partition = TRUE` stops before the first chunk is read, with class
#' `velmora_error_bad_argument`. With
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
#' people <- data.frame(
#'   start = as.Date(c("1999-03-01", "1998-05-10", "2000-02-01")),
#'   end = as.Date(c("2001-01-01", "2000-08-01", "2001-01-01")),
#'   intensity = 1,
#'   born = as.Date(c("1950-07-01", "1949-02-28", "1955-01-01")),
#'   died = c(TRUE, FALSE, FALSE), sex = c("female", "male", "female")
#' )
#' years <- step_breaks(people, start, end, step = "year")
#' discretize_chunks(split(people, c(1, 2, 2)), years,
#'                   levels = c("female", "male"), by = sex, age = born,
#'                   age_breaks = c(45, 50, 55), events = died)
#'
#' # Deaths by cause, on a further time scale since entry with an open band;
#' # chunk 2 has no death from "other", which still has its column
#' people$cause <- factor(c("other", NA, "cancer"), levels = c("cancer", "other"))
#' discretize_chunks(split(people, c(1, 2, 2)), years, events = cause,
#'                   time_since = list(fu = start),
#'                   time_since_breaks = list(fu = c(0, 1, Inf)))
#'
#' # The highest rate of each pump in each day: one chunk per pump, so the
#' # chunks partition the groups
#' days <- step_breaks(x$start, x$end, step = "day")
#' peaks <- discretize_chunks(split(x, x$pump), days,
#'                            levels = c("north", "south"), by = pump,
#'                            stats = c("total", "max"), partition = TRUE)
#' peaks
#' @seealso `vignette("chunks")` for databases, files on workers and
#'   schedulers; [velmora-conditions] for the errors of a chunk.
#' @family pulses to totals
#' @export
discretize_chunks <- function(chunks, breaks, levels = NULL, start = "start", end = "end",
                              intensity = "intensity", by = "by", in_flight = NULL,
                              events = NULL, age = NULL, age_breaks = NULL, stats = NULL,
                              partition = FALSE, block_size = NULL, time_since = NULL,
                              time_since_breaks = NULL, event_types = NULL, expected = NULL,
                              drop_zero = FALSE, above = NULL, below = NULL, probs = NULL,
                              ...) {
  call <- environment()
  check_dots_empty(...names(), ...length(), "discretize_chunks", call)
  check_chunk_arguments(if (!missing(chunks)) chunks, if (!missing(breaks)) breaks, levels,
                        missing(chunks), call)
  columns <- chunk_columns(list(start = rlang::enquo(start), end = rlang::enquo(end),
                                intensity = rlang::enquo(intensity), by = rlang::enquo(by),
                                events = rlang::enquo(events), age = rlang::enquo(age)),
                           chunks, call)
  columns <- c(columns, chunk_time_since(rlang::enquo(time_since), chunks, call = call))
  # One intensity for all, as step_totals() takes it: a number, not a column.
  intensity <- NULL
  if (is.numeric(columns$intensity) && !is.object(columns$intensity)) {
    intensity <- columns$intensity
    if (length(intensity) != 1L) {
      stop_velmora(sprintf(paste0("`intensity` must be the name of a column or one number for ",
                                  "every pulse, not %d numbers."), length(intensity)),
                   "bad_argument", argument = "intensity", call = call)
    }
    columns$intensity <- NULL
  }
  columns <- columns[!vapply(columns, is.null, logical(1))]
  # Expressions of the columns are computed on each chunk into a column
  # named by the expression, which messages then name.
  computed <- vapply(columns, inherits, logical(1), "velmora_chunk_expression")
  expressions <- lapply(columns[computed], `[[`, "quo")
  columns[computed] <- lapply(expressions, function(quo) {
    paste(deparse(rlang::quo_get_expr(quo), width.cutoff = 500L), collapse = " ")
  })
  names(expressions) <- unlist(columns[computed])
  for (name in names(columns)) check_column_name(columns[[name]], name, call = call)
  columns <- unlist(columns)
  if (is.null(levels) && !missing(by) && "by" %in% names(columns)) {
    # The groups of the result are fixed before any chunk is read, and no
    # chunk holds them all: a grouping without them would be dropped.
    stop_velmora(c(sprintf(paste0("`by` needs `levels`, the groups of the result (the values ",
                                  "of column `%s`)."), columns[["by"]]),
                   i = paste0("Give every group, such as `levels = c(\"north\", \"south\")` or ",
                              "`levels = levels(x$site)`; leave `by` out for one series.")),
                 "bad_argument", argument = "levels", call = call)
  }
  job <- new_chunk_job(chunks, breaks, levels, columns, intensity = intensity,
                       expressions = expressions,
                       age_breaks = age_breaks, stats = stats, partition = partition,
                       time_since_breaks = time_since_breaks, event_types = event_types,
                       expected = expected, drop_zero = drop_zero, in_flight = in_flight,
                       block_size = block_size,
                       levels_of = list(above = above, below = below, probs = probs), call = call)
  run_chunk_job(chunks, job, expected = expected, call = call)
}

# The arguments that say what the chunks are and what grid they go on,
# checked before anything else is looked at.
check_chunk_arguments <- function(chunks, breaks, levels, no_chunks = FALSE,
                                  call = rlang::caller_env()) {
  if (no_chunks || (!is.function(chunks) && !(is.list(chunks) && !is.data.frame(chunks)))) {
    message <- sprintf(paste0("`chunks` must be a list of data frames or a function that ",
                              "returns the next data frame, not %s."),
                       if (no_chunks) "missing" else describe_class(chunks))
    stop_velmora(message, "bad_argument", argument = "chunks", call = call)
  }
  if (is.null(breaks)) {
    stop_velmora(c("`breaks` must give the grid.",
                   i = paste0("The grid is fixed before the first chunk is read: give its ",
                              "boundaries, such as those of `step_breaks()` from the first ",
                              "start to the last end of the whole table.")),
                 "bad_breaks", argument = "breaks", call = call)
  }
  if (!is.null(levels)) {
    if (!is.character(levels) || anyNA(levels) || anyDuplicated(levels)) {
      stop_velmora("`levels` must be a character vector of distinct groups, or NULL.",
                   "bad_argument", argument = "levels", call = call)
    }
  }
  invisible()
}

# Everything a block needs, made once for the call: the grid built from
# `breaks`, the columns by role (names of the chunks' columns), the plan of
# cells (events, scales, statistics; NULL for plain totals), the blocks'
# size, how many run at once, and where the workers hand their results
# back. It travels to every worker with its block; the tests build one to
# run blocks alone (block_totals()).
new_chunk_job <- function(chunks, breaks, levels = NULL,
                          columns = c(start = "start", end = "end", intensity = "intensity",
                                      by = "by"),
                          intensity = NULL, expressions = list(), age_breaks = NULL,
                          stats = NULL, partition = FALSE,
                          time_since_breaks = NULL, event_types = NULL, expected = NULL,
                          drop_zero = FALSE, in_flight = NULL, block_size = NULL,
                          levels_of = list(above = NULL, below = NULL, probs = NULL),
                          on_futures = use_chunk_futures(), call = rlang::caller_env()) {
  breaks <- breaks_of_time_kind(breaks, call = call)
  grid <- fixed_breaks_grid(breaks, call = call)
  n_steps <- length(breaks) - 1L
  cells <- chunk_cells_plan(columns, age_breaks, stats, partition, grid$kind, n_steps,
                            time_since_breaks, event_types, expected, drop_zero, levels_of,
                            call = call)
  if (!is.null(cells)) {
    check_chunk_table_columns(cells, grid$kind, columns[["by"]], levels, expected, call = call)
  }
  if (on_futures) expressions <- lapply(expressions, travelling_quosure)
  n_cells <- as.double(n_steps) * max(1L, length(levels))
  job <- list(breaks = breaks, grid = grid, kind = grid$kind, levels = levels,
              columns = columns, expressions = if (length(expressions) > 0L) expressions,
              intensity = intensity, cells = cells, travels = on_futures,
              n_steps = n_steps, n_cells = n_cells,
              min_run_rows = min_rows_per_cell * n_cells, progress = NULL, handoff = NULL,
              # The verb's call without its arguments, which names it in the
              # chunks' errors and travels to the workers as it is.
              call = rlang::frame_call(call)[1L])
  # The rates are checked against the table's columns before the first chunk
  # is read, and joined once on the summed table; they do not travel.
  if (!is.null(expected)) check_expected_columns(expected, job, call = call)
  job$in_flight <- check_in_flight(in_flight, if (on_futures) plan_workers() else 1L,
                                   call = call)
  job$block_size <- check_block_size(block_size, chunks, n_cells, call = call)
  job$event_types <- event_types
  job
}

# The run of a job: blocks read from the source, placed where they run
# (here, or on futures), and added in block order into one sum.
run_chunk_job <- function(chunks, job, expected = NULL, call = rlang::caller_env()) {
  cells <- job$cells
  n_steps <- job$n_steps
  levels <- job$levels
  types <- if (!is.null(cells) && cells$has_events) {
    new_event_types(job$event_types, job$columns[["events"]])
  }
  progress <- chunk_progress(if (is.function(chunks)) NULL else length(chunks))
  # Workers tell of their chunks as they read and place them; a function
  # source, whose length is unknown, is told of as the caller reads it.
  if (!is.function(chunks)) job$progress <- progress$worker
  next_block <- block_reader(chunks, job$block_size,
                             on_read = if (is.function(chunks)) progress$read, call = job$call)
  totals <- NULL
  pulses <- 0
  # What the chunks leave out of the grid, added up over the blocks of totals.
  ledger <- NULL
  # With partition = TRUE, the chunk that holds each group's pulses (0 for none yet).
  owner <- integer(max(1L, length(levels)))
  add <- function(result) {
    if (!is.null(cells) && cells$partition) {
      claim_groups(owner, result$owner, levels, call = call)
      owner[result$owner > 0L] <<- result$owner[result$owner > 0L]
    }
    for (chunk in result$events) {
      add_event_types(types, chunk$chunk, chunk$kind, chunk$types, job$call)
    }
    # An empty block adds nothing, so that it leaves the sum as it was, bit for bit.
    if (!is.null(result$totals)) {
      totals <<- if (is.null(cells)) add_span(totals, result$totals, n_steps, levels)
                 else add_chunk_cells(totals, result$totals, result$groups, cells$rows_per_group)
    }
    if (is.null(cells) && !is.null(result$ledger)) {
      ledger <<- add_ledgers(list(ledger, result$ledger))
    }
    pulses <<- pulses + result$pulses
  }
  if (job$travels) {
    handoff <- new_handoff()
    on.exit(close_handoff(handoff), add = TRUE)
    if (is.null(cells)) job$handoff <- handoff
    run_blocks_as_futures(next_block, job, job$in_flight, add)
  } else {
    while (!is.null(block <- next_block())) add(block_totals(block$chunks, job, block$first))
  }
  progress$done(sprintf("all %s pulses done", format_count(pulses)))
  if (is.null(cells)) chunk_ledgers_warning(add_ledgers(list(ledger), ledger_reasons(list())), job)
  if (!is.null(cells)) {
    if (!is.null(totals$zero)) zero_length_said(totals$zero, job)
    chunk_ledgers_warning(add_ledgers(list(totals$ledger), ledger_reasons(cells$scales)), job)
    table <- chunk_cells_table(totals, job, event_types_of(types))
    if (!is.null(expected)) table$expected <- expected_counts(table, expected, call = call)
    return(table)
  }
  if (is.null(totals)) return(empty_totals(n_steps, levels))
  values <- take_values(totals)
  # Set in place: the sum's values are referenced from nowhere else.
  if (!is.null(levels)) {
    attributes(values) <- list(dim = c(n_steps, length(levels)), dimnames = list(NULL, levels))
  }
  values
}

# The columns of `time_since` as roles "time_since$<scale>": a list or a
# named character vector of names (`list(fu = entry)`, `c(fu = "entry")`),
# each name bare or a string, or a variable that holds one.
chunk_time_since <- function(quo, chunks, call = rlang::caller_env()) {
  expr <- rlang::quo_get_expr(quo)
  if (is.null(expr)) return(list())
  env <- rlang::quo_get_env(quo)
  if (is.call(expr) && (identical(expr[[1L]], as.name("list")) ||
                        identical(expr[[1L]], as.name("c")))) {
    names <- first_chunk_names(chunks)
    value <- lapply(as.list(expr)[-1L], function(arg) {
      chunk_column(if (rlang::is_quosure(arg)) arg else rlang::new_quosure(arg, env), names)
    })
  } else {
    value <- rlang::eval_tidy(quo)
    if (is.null(value)) return(list())
  }
  scales <- names(value)
  if (!(is.list(value) || is.character(value)) || length(value) == 0L || is.null(scales) ||
      anyNA(scales) || any(!nzchar(scales)) || anyDuplicated(scales)) {
    stop_velmora(sprintf(paste0("`time_since` must be a list with a distinct name for each time ",
                                "scale, such as `list(fu = entry)`, not %s."),
                         describe_value(value)), "bad_argument", argument = "time_since",
                 call = call)
  }
  structure(as.list(value), names = paste0("time_since$", scales))
}

# The rates' columns, their rows and the totals they need, checked on the
# table of no pulses; `events_<type>` columns, unknown until the chunks are
# read, are left to the join.
check_expected_columns <- function(expected, job, call = rlang::caller_env()) {
  empty <- chunk_cells_table(NULL, job, job$cells$event_types)
  if (is.null(job$cells$event_types)) {
    expected <- expected[!startsWith(names(expected), "events_")]
  }
  expected_counts(empty, expected, call = call)
  invisible()
}

check_column_name <- function(value, name, call = rlang::caller_env()) {
  if (!is.character(value) || length(value) != 1L || is.na(value) || !nzchar(value)) {
    stop_velmora(sprintf("`%s` must be the name of a column, not %s.", name, describe_value(value)),
                 "bad_argument", argument = name, call = call)
  }
}

# Progress through progressr where it is installed (nothing otherwise), in
# three parts: `worker`, a progressor that travels with the job, so that the
# blocks tell of each chunk as it is read and checked (half a chunk) and as
# its run is placed (the other half), wherever they run; `read`, for the
# caller as it reads a function source, whose length is unknown: after k
# chunks its bar stands at k / (k + 1), so that it moves with every chunk;
# and `done`, which fills the bar at the end.
chunk_progress <- function(n_chunks) {
  if (!requireNamespace("progressr", quietly = TRUE)) {
    return(list(worker = NULL, read = function(index, rows) invisible(),
                done = function(message) invisible()))
  }
  caller <- parent.frame()
  steps <- if (is.null(n_chunks)) 1000L else 2L * n_chunks
  progressor <- progressr::progressor(steps = steps, envir = caller)
  shown <- 0
  rows_read <- 0
  read <- function(index, rows) {
    rows_read <<- rows_read + rows
    at <- floor(steps * index / (index + 1))
    progressor(message = sprintf("chunk %d read, %s pulses so far", index,
                                 format_count(rows_read)), amount = at - shown)
    shown <<- at
  }
  done <- function(message) {
    # A list's bar is full once every chunk is placed; only a function
    # source's has a last step to fill.
    if (is.null(n_chunks)) progressor(message = message, amount = steps - shown)
    else progressor(message = message, amount = 0)
  }
  list(worker = if (!is.null(n_chunks)) progressor, read = read, done = done)
}

empty_totals <- function(n_steps, levels) {
  if (is.null(levels)) return(numeric(n_steps))
  matrix(0, n_steps, length(levels), dimnames = list(NULL, levels))
}
