# Blocks of chunks for discretize_chunks(): read in order, each chunk checked
# on its own (errors name the chunk and its row), placed together in runs
# where the block runs, and the default size of a block.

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
  parts <- parts[vapply(parts, function(part) !is.null(part$pulses), logical(1))]
  last <- first + length(chunks) - 1L
  if (length(parts) == 0L) return(list(totals = NULL, pulses = pulses, first = first,
                                       last = last))
  n_steps <- length(job$breaks) - 1L
  sum <- NULL
  reach <- NULL
  ledger <- NULL
  most_held <- 0
  for (run in chunk_runs(vapply(parts, function(part) part$n, numeric(1)), job$min_run_rows)) {
    pulses_of <- join_chunk_pulses(parts[run], job)
    parts[run] <- list(NULL)
    # Plain, as the sums keep their values (see add_span()): the totals are
    # fresh, so they lose their dim and dimnames in place.
    values <- with_chunk_number(first, plain(discretize_on_fixed_grid(
      pulses_of$pulses, job$grid, pulses_of$by, call = NULL)), job$call)
    sum <- add_span(sum, list(form = "whole", values = values), n_steps, job$levels)
    rm(values)
    reach <- join_reach(reach, span_reach(pulses_of$pulses, pulses_of$by, job))
    ledger <- add_ledgers(list(ledger, left_out_ledger(pulses_of$pulses, job$grid, list(), NULL)))
    # Only what travels is worth a pass to find the cells that are not 0.
    most_held <- most_held +
      if (isTRUE(job$travels)) most_cells_reached(pulses_of$pulses, job) else Inf
    rm(pulses_of)
  }
  totals <- pack_span(take_values(sum), reach, n_steps, job$levels, most_held)
  list(totals = totals, pulses = pulses, first = first, last = last, ledger = ledger)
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
# order, with the chunk that holds each group under a partition, and the
# kind and types of each chunk's events, for the caller to check in chunk
# order (a block knows neither the first chunk's types nor earlier blocks').
block_cells <- function(chunks, job, first) {
  sum <- NULL
  pulses <- 0
  owner <- integer(max(1L, length(job$levels)))
  events <- list()
  for (k in seq_along(chunks)) {
    index <- first + k - 1L
    result <- chunk_totals(chunks[[k]], job, index)
    chunks[k] <- list(NULL)
    pulses <- pulses + result$pulses
    if (is.null(result$totals)) next
    if (!is.null(result$events)) {
      events[[length(events) + 1L]] <- c(list(chunk = index), result$events)
    }
    if (job$cells$partition) {
      claims <- integer(length(owner))
      claims[result$groups] <- index
      claim_groups(owner, claims, job$levels, call = job$call)
      owner[result$groups] <- index
    }
    sum <- add_chunk_cells(sum, result$totals, result$groups, job$cells$rows_per_group)
  }
  groups <- if (job$cells$partition) which(owner > 0L)
  list(totals = sum, pulses = pulses, first = first, last = first + length(chunks) - 1L,
       owner = owner, groups = groups, events = events)
}

# The cells of one chunk, with its number in any error. This runs on the
# workers too, so it uses nothing but its arguments. An empty chunk (`NULL`,
# or a function that returns `NULL`) has none.
chunk_totals <- function(chunk, job, index) {
  columns <- job$columns
  cells <- with_chunk_number(index, {
    if (is.function(chunk)) chunk <- chunk()
    if (is.null(chunk)) return(list(totals = NULL, pulses = 0, index = index))
    chunk <- check_chunk_frame(chunk, job)
    by <- chunk_groups(chunk, job)
    # What a chunk leaves out is in its ledger, said once for the call.
    chunk_cells(chunk, by, job)
  }, job$call)
  groups <- NULL
  if (nrow(chunk) > 0L) groups <- if (is.null(job$levels)) 1L else sort(unique(as.integer(by)))
  list(totals = cells$cells, events = cells$events, pulses = nrow(chunk), index = index,
       groups = groups)
}

# One chunk read (a chunk function is called here) and checked, with its
# number in any error: its columns, their kinds, its groups and its pulses,
# as discretize() checks a table, in the words of a table (columns, rows).
# Gives its pulse table and the groups' codes, or no table for an empty
# chunk.
chunk_pulses <- function(chunk, job, index) {
  columns <- job$columns
  with_chunk_number(index, {
    if (is.function(chunk)) chunk <- chunk()
    if (is.null(chunk)) return(list(n = 0))
    chunk <- check_chunk_frame(chunk, job)
    by <- chunk_groups(chunk, job)
    times <- pulse_times(chunk[[columns[["start"]]]], chunk[[columns[["end"]]]], call = NULL)
    intensity <- job$intensity %||% chunk[[columns[["intensity"]]]]
    checked <- new_pulse_table(times$start, times$end, intensity, columns, call = NULL)
    if (!is.null(by)) check_groups(by, length(times$start), columns, call = NULL)
    check_grid_kind(job$grid, checked$kind, call = NULL)
    n <- length(times$start)
    if (n == 0L) return(list(n = 0))
    list(pulses = checked, by = by, n = n)
  }, job$call)
}

# The chunk is a data frame with the columns that the call names, its times
# of the grid's kind; returned with the columns that the call computes.
check_chunk_frame <- function(chunk, job) {
  columns <- job$columns
  if (!is.data.frame(chunk)) {
    stop_velmora(sprintf("a chunk must be a data frame, not %s.", describe_class(chunk)),
                 "bad_argument", argument = "chunks", call = NULL)
  }
  check_column_names(chunk, NULL, "the chunk")
  chunk <- chunk_expressions(chunk, job)
  needed <- columns[c("start", "end", intersect("intensity", names(columns)),
                      if (!is.null(job$levels)) "by", intersect(c("age", "events"), names(columns)),
                      grep("^time_since\\$", names(columns), value = TRUE))]
  missing <- needed[!needed %in% names(chunk)]
  if (length(missing) > 0L) {
    stop_velmora(sprintf("the chunk has no column %s.", encodeString(missing[[1]], quote = "\"")),
                 "column", argument = names(missing)[[1]], column = missing[[1]], call = NULL)
  }
  # The grid is fixed before the first chunk, so a column of another kind is
  # the chunk's to explain, not the grid's.
  for (role in c("start", "end")) {
    kind <- time_kind(chunk[[columns[[role]]]])
    if (!is.na(kind) && kind != job$kind) {
      message <- sprintf(paste0("column `%s` is %s, but `breaks` are %s; convert the ",
                                "column or give `breaks` of its kind."),
                         columns[[role]], kind, job$kind)
      stop_velmora(message, "column", argument = role, column = columns[[role]], call = NULL)
    }
  }
  chunk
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
      stop_velmora(sprintf("%s is %s at row %d, which is not among `levels`.",
                           arg_words("by", job$columns),
                           encodeString(as.character(groups[[at]]), quote = "\""), at),
                   "bad_group", argument = "by", pulse = at, column = arg_column("by", job$columns),
                   call = NULL)
    }
  }
  attributes(codes) <- list(levels = job$levels, class = "factor")
  codes
}

# The pulses of a block's chunks one after the other, as one pulse table of
# all their rows (each chunk's was checked as it was read): intensities of
# mixed types as doubles, times with the first chunk's class and zone (all
# of the grid's kind).
join_chunk_pulses <- function(parts, job) {
  if (length(parts) == 1L) return(parts[[1]])
  by <- NULL
  if (!is.null(parts[[1]]$by)) {
    by <- unlist(lapply(parts, function(part) unclass(part$by)), use.names = FALSE)
    attributes(by) <- attributes(parts[[1]]$by)[c("levels", "class")]
  }
  list(pulses = join_pulse_tables(lapply(parts, function(part) part$pulses),
                                  one_intensity = !is.null(job$intensity)),
       by = by, n = sum(vapply(parts, function(part) part$n, numeric(1))))
}

# The source as a function that gives the next block: up to `block_size`
# consecutive chunks (a `NULL` among them is an empty chunk) and the number
# of the first, or `NULL` once there are no more. Only a function source ends
# by returning `NULL`; its chunks are read here, one block at a time, and by
# default (`block_size` NA) a block takes chunks until it holds `min_pulses`
# rows, which depends on the chunks alone, not on where they run.
block_reader <- function(chunks, block_size, min_pulses = 0, call = NULL) {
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
        chunk <- with_chunk_number(first + length(block), chunks(), call)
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

# Chunks per block. By default, for a list of n chunks, `n_blocks` blocks
# (one chunk each up to that many chunks) of at most 64 chunks: 16 blocks
# while the result is small, down to 8 as it grows, so that the results that
# the caller receives and adds come to at most `max_cells_received` cells, or
# 8 results, whatever their size. For a function source, whose length is
# unknown, NA: blocks of at least a quarter as many rows as the result has
# cells (see block_reader()).
check_block_size <- function(block_size, chunks, n_cells = 0, call = rlang::caller_env()) {
  if (is.null(block_size)) {
    if (is.function(chunks)) return(NA_integer_)
    n <- length(chunks)
    n_blocks <- min(n, max(default_blocks(n_cells), ceiling(n / max_default_block)))
    return(as.integer(max(1, ceiling(n / n_blocks))))
  }
  check_bound(block_size, "block_size", call = call)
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
