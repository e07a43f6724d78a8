#' Totals of a pulse table read in chunks
#'
#' `discretize_chunks()` discretizes a table that does not fit in memory,
#' or that lives in a database or in many files, one chunk at a time, on a
#' grid fixed before the first chunk, and adds up the chunks' totals. Only the
#' result and a bounded number of chunks are in memory at any time.
#'
#' When the user has set a [future][future::plan] plan with more than one
#' worker, the chunks are evaluated as futures: on local processes
#' (`plan(multisession)`), on other machines (`plan(cluster, workers =
#' hosts)`), on a scheduler (future.batchtools) or on mirai daemons
#' (future.mirai). Nothing here depends on which. A function source is read
#' on the calling process, and at most `in_flight` chunks are out at once;
#' the totals are added in chunk order as they are collected, so the result
#' is the same bit for bit whatever ran the chunks. The workers need Velmora
#' installed; they receive only the chunks and the grid. Without a plan, or
#' without the future package, chunks are discretized one after the other.
#'
#' Progress (chunks done, pulses so far) is signalled with progressr where it
#' is installed: it is shown only where the user asks for it, for instance
#' with `progressr::handlers(global = TRUE)` or inside
#' `progressr::with_progress()`.
#'
#' @param chunks The source of the pulses: a list of data frames, or a
#'   function that returns the next data frame each time it is called and
#'   `NULL` when there are no more (a wrapper around `DBI::dbFetch(result, n =
#'   1e6)`, an Arrow reader's `read_next_batch()`, or a loop over files). A
#'   list may also hold functions of no arguments that each return one data
#'   frame: they are called where the chunk is discretized, so with futures
#'   every worker reads its own chunk (a file, a partition) and only the
#'   totals travel.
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
#' @param in_flight With futures, the largest number of chunks out at once; by
#'   default twice the number of workers.
#'
#' @return What [discretize()] gives on the grid: a vector of totals, or with
#'   `levels` a matrix with one column per level. Each total is the sum of the
#'   chunks' totals, added in chunk order. That sum regroups the additions of
#'   a single call on all the pulses, so it differs from it by at most the
#'   rounding of the additions: relative to the sum of the absolute
#'   contributions to the step, less than (number of pulses in the step) times
#'   2^-52. Where every contribution is a whole number (day or second counts on
#'   a whole grid) it is identical.
#'
#' Bad input in a chunk stops with the message that [discretize()] would give,
#' after the chunk's number.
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
#' @export
discretize_chunks <- function(chunks, breaks, levels = NULL, start = "start", end = "end",
                              intensity = "intensity", by = "by", in_flight = NULL) {
  if (!is.function(chunks) && !(is.list(chunks) && !is.data.frame(chunks))) {
    stop(sprintf(paste0("`chunks` must be a list of data frames or a function that returns ",
                        "the next data frame, not %s."), describe_class(chunks)), call. = FALSE)
  }
  if (is.null(breaks)) stop("`breaks` must give the grid.", call. = FALSE)
  if (inherits(breaks, "POSIXlt")) breaks <- as.POSIXct(breaks)
  kind <- time_kind(breaks)
  if (is.na(kind)) {
    stop(sprintf("`breaks` must be numeric, POSIXct or Date, not %s.", describe_class(breaks)),
         call. = FALSE)
  }
  check_breaks(breaks, kind)
  columns <- chunk_columns(list(start = substitute(start), end = substitute(end),
                                intensity = substitute(intensity), by = substitute(by)),
                           parent.frame())
  for (name in names(columns)) check_column_name(columns[[name]], name)
  columns <- unlist(columns)
  if (!is.null(levels)) {
    if (!is.character(levels) || anyNA(levels) || anyDuplicated(levels)) {
      stop("`levels` must be a character vector of distinct groups, or NULL.", call. = FALSE)
    }
  }
  job <- list(breaks = breaks, levels = levels, columns = columns)
  n_steps <- length(breaks) - 1L
  next_chunk <- chunk_reader(chunks)
  progress <- chunk_progress(if (is.function(chunks)) NULL else length(chunks))

  totals <- NULL
  pulses <- 0
  add <- function(result) {
    totals <<- if (is.null(totals)) result$totals else totals + result$totals
    pulses <<- pulses + result$pulses
    progress(sprintf("chunk %d done, %s pulses so far", result$index, format_count(pulses)))
  }
  workers <- future_workers()
  if (workers > 1L) {
    in_flight <- check_in_flight(in_flight, workers)
    run_as_futures(next_chunk, job, in_flight, add)
  } else {
    index <- 0L
    while (!is.null(chunk <- next_chunk())) {
      index <- index + 1L
      add(chunk_totals(chunk, job, index))
    }
  }
  if (is.null(totals)) totals <- empty_totals(n_steps, levels)
  totals
}

# The totals of one chunk, with its number in any error. This runs on the
# workers too, so it uses nothing but its arguments.
chunk_totals <- function(chunk, job, index) {
  columns <- job$columns
  result <- tryCatch({
    if (is.function(chunk)) chunk <- chunk()
    if (!is.data.frame(chunk)) {
      stop(sprintf("a chunk must be a data frame, not %s.", describe_class(chunk)),
           call. = FALSE)
    }
    needed <- columns[c("start", "end", "intensity", if (!is.null(job$levels)) "by")]
    missing <- needed[!needed %in% names(chunk)]
    if (length(missing) > 0L) {
      stop(sprintf("the chunk has no column %s.", encodeString(missing[[1]], quote = "\"")),
           call. = FALSE)
    }
    by <- NULL
    if (!is.null(job$levels)) {
      groups <- chunk[[columns[["by"]]]]
      if (is.factor(groups)) groups <- as.character(groups)
      unknown <- !is.na(groups) & !groups %in% job$levels
      if (any(unknown)) {
        at <- which(unknown)[[1]]
        stop(sprintf("`by` is %s at pulse %d, which is not among `levels`.",
                     encodeString(as.character(groups[[at]]), quote = "\""), at), call. = FALSE)
      }
      by <- factor(groups, levels = job$levels)
    }
    # A chunk of other times than the grid's is no mistake.
    suppress_outside_grid(discretize(chunk[[columns[["start"]]]], chunk[[columns[["end"]]]],
                                     chunk[[columns[["intensity"]]]], breaks = job$breaks,
                                     by = by))
  }, error = function(e) {
    stop(sprintf("In chunk %d: %s", index, conditionMessage(e)), call. = FALSE)
  })
  list(totals = result, pulses = nrow(chunk), index = index)
}

chunk_reader <- function(chunks) {
  if (is.function(chunks)) return(chunks)
  position <- 0L
  function() {
    position <<- position + 1L
    if (position > length(chunks)) NULL else chunks[[position]]
  }
}

# Chunks as futures, at most `in_flight` out at once, collected in chunk
# order: the oldest is waited for before the next one is read.
run_as_futures <- function(next_chunk, job, in_flight, add) {
  pending <- list()
  index <- 0L
  exhausted <- FALSE
  repeat {
    while (!exhausted && length(pending) < in_flight) {
      chunk <- next_chunk()
      if (is.null(chunk)) {
        exhausted <- TRUE
        break
      }
      index <- index + 1L
      # A quoted call with its globals given: the future takes these and
      # nothing else from here.
      pending[[length(pending) + 1L]] <- future::future(
        quote(compute(chunk, job, index)), substitute = FALSE,
        globals = list(compute = chunk_totals, chunk = chunk, job = job, index = index),
        packages = "Velmora", seed = NULL
      )
      chunk <- NULL
    }
    if (length(pending) == 0L) break
    add(future::value(pending[[1L]]))
    pending[[1L]] <- NULL
  }
}

future_workers <- function() {
  if (!requireNamespace("future", quietly = TRUE)) return(1L)
  workers <- future::nbrOfWorkers()
  if (is.infinite(workers)) 2L else as.integer(workers)
}

check_in_flight <- function(in_flight, workers) {
  if (is.null(in_flight)) return(2L * workers)
  ok <- is.numeric(in_flight) && length(in_flight) == 1L && !is.na(in_flight) &&
    in_flight >= 1 && in_flight == trunc(in_flight)
  if (!ok) {
    stop(sprintf("`in_flight` must be a whole number of 1 or more, not %s.",
                 describe_value(in_flight)), call. = FALSE)
  }
  as.integer(in_flight)
}

check_column_name <- function(value, name) {
  if (!is.character(value) || length(value) != 1L || is.na(value) || !nzchar(value)) {
    stop(sprintf("`%s` must be the name of a column, not %s.", name, describe_value(value)),
         call. = FALSE)
  }
}

# Progress through progressr where it is installed; nothing otherwise. A
# function source has no known length, so its progress is the message alone.
chunk_progress <- function(n_chunks) {
  if (!requireNamespace("progressr", quietly = TRUE)) return(function(message) invisible())
  caller <- parent.frame()
  progressor <- progressr::progressor(steps = if (is.null(n_chunks)) 1L else n_chunks,
                                      envir = caller)
  amount <- if (is.null(n_chunks)) 0 else 1
  function(message) progressor(message = message, amount = amount)
}

# Grouped totals with the groups split into blocks of columns, one future
# each, when a plan with workers is set and the table is large: every column
# is computed from its group's pulses alone, as in one call, so the columns
# are the same bit for bit.
accumulate_by_group_in_futures <- function(pulses, grid, by, workers) {
  groups <- levels(by)
  codes <- as.integer(by)
  block_of_group <- ceiling(seq_along(groups) * workers / length(groups))
  block_of_pulse <- block_of_group[codes]
  futures <- lapply(seq_len(workers), function(block) {
    rows <- which(block_of_pulse == block)
    members <- which(block_of_group == block)
    part <- subset_pulses(pulses, rows)
    part_by <- structure(codes[rows] - (members[[1]] - 1L), levels = groups[members],
                         class = "factor")
    future::future(quote(compute(part, grid, part_by)), substitute = FALSE,
                   globals = list(compute = accumulate_by_group, part = part, grid = grid,
                                  part_by = part_by),
                   packages = "Velmora", seed = NULL)
  })
  columns <- lapply(futures, future::value)
  totals <- do.call(cbind, columns)
  dimnames(totals) <- list(NULL, groups)
  totals
}

# Large enough for futures to pay: many groups and many pulses.
use_group_futures <- function(n_pulses, n_groups) {
  if (n_pulses < 2e5 || n_groups < 4L) return(0L)
  workers <- future_workers()
  if (workers < 2L) return(0L)
  min(workers, n_groups %/% 2L)
}

empty_totals <- function(n_steps, levels) {
  if (is.null(levels)) return(numeric(n_steps))
  matrix(0, n_steps, length(levels), dimnames = list(NULL, levels))
}
