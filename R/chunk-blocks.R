# Blocks of chunks for discretize_chunks(): read in order, each chunk checked
# on its own (errors name the chunk and its row), placed together in runs
# where the block runs, and the default size of a block.

# The totals of a block of consecutive chunks, numbered from `first`: the
# chunks' pulses, each chunk checked apart, placed in runs of consecutive
# chunks, each run in one call, as discretize() places the rows of the
# run's chunks bound one after the other; the runs' totals are added in
# their order. A run closes once it holds `min_run_rows` rows (see
# chunk_runs()), so that a result large beside the chunks is made once for
# many of them, while chunks large beside the result are placed one by one,
# their working vectors small; each run is placed as soon as it is read, so
# a block holds the chunks of one run at a time. The runs depend on the
# chunks' rows alone. This runs on the workers too, so it uses nothing but
# its arguments. The totals travel in the smallest form that holds them
# (see pack_span()), through a file where the caller's directory is seen
# (hand_back()). Cells (events, ages, levels) are tabulated chunk by chunk
# (block_cells()).
block_totals <- function(chunks, job, first) {
  if (!is.null(job$cells)) return(block_cells(chunks, job, first))
  n_steps <- job$n_steps
  last <- first + length(chunks) - 1L
  run <- list()
  numbers <- integer(0)
  rows <- 0
  pulses <- 0
  sum <- NULL
  reach <- NULL
  ledger <- NULL
  most_held <- 0
  for (k in seq_along(chunks)) {
    index <- first + k - 1L
    part <- chunk_pulses(chunks[[k]], job, index)
    chunks[k] <- list(NULL)
    pulses <- pulses + part$n
    # Half a chunk's progress once it is read and checked, the other half
    # once its run is placed; an empty chunk is done once read.
    if (is.null(part$pulses)) {
      tell_progress(job, sprintf("chunk %d empty", index), 2L)
    } else {
      tell_progress(job, sprintf("chunk %d read, %s pulses", index, format_count(part$n)), 1L)
      run[[length(run) + 1L]] <- part
      numbers <- c(numbers, index)
      rows <- rows + part$n
    }
    rm(part)
    if (length(run) == 0L || (rows < job$min_run_rows && k < length(chunks))) next
    pulses_of <- join_chunk_pulses(run, job)
    run <- list()
    # Plain, as the sums keep their values (see add_span()): the totals are
    # fresh, so they lose their dim and dimnames in place.
    request <- chunk_request(pulses_of$by)
    found <- with_chunk_number(first, cells_of_pulses(pulses_of$pulses, NULL, list(grid = job$grid),
                                                      request, call = NULL), job$call)
    sum <- add_span(sum, list(form = "whole", values = found$totals), n_steps, job$levels)
    ledger <- add_ledgers(list(ledger, found$ledger))
    rm(found)
    reach <- join_reach(reach, span_reach(pulses_of$pulses, pulses_of$by, job))
    tell_progress(job, if (length(numbers) == 1L) sprintf("chunk %d placed", numbers)
                       else sprintf("chunks %d-%d placed", numbers[[1]],
                                    numbers[[length(numbers)]]), length(numbers))
    numbers <- integer(0)
    rows <- 0
    # Only what travels is worth a pass to find the cells that are not 0.
    most_held <- most_held +
      if (isTRUE(job$travels)) most_cells_reached(pulses_of$pulses, job) else Inf
    rm(pulses_of)
  }
  if (is.null(sum)) return(list(totals = NULL, pulses = pulses, first = first, last = last))
  totals <- pack_span(take_values(sum), reach, n_steps, job$levels, most_held)
  list(totals = hand_back(totals, job$handoff, first), pulses = pulses, first = first,
       last = last, ledger = ledger)
}

# What a run of chunks asks of the pipeline: the totals of every step and
# group (the groups a factor of the call's levels, checked chunk by chunk).
chunk_request <- function(by) {
  list(by = by, stats = "total", all_cells = TRUE, drop_zero = FALSE)
}

# Runs of consecutive chunks, given their rows, as block_totals() cuts them:
# each run closes once it holds `min_rows` rows, or at the last chunk.
chunk_runs <- function(rows, min_rows) {
  runs <- list()
  open <- integer(0)
  held <- 0
  for (k in seq_along(rows)) {
    open <- c(open, k)
    held <- held + rows[[k]]
    if (held >= min_rows || k == length(rows)) {
      runs[[length(runs) + 1L]] <- open
      open <- integer(0)
      held <- 0
    }
  }
  runs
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
    tell_progress(job, sprintf("chunk %d placed, %s pulses", index, format_count(result$pulses)),
                  2L)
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
# by returning `NULL`; its chunks are read here, one block at a time, each
# told to `on_read` (its number and rows). The blocks are the same for a
# list and for a function source of the same chunks.
block_reader <- function(chunks, block_size, on_read = NULL, call = NULL) {
  first <- 1L
  if (is.function(chunks)) {
    exhausted <- FALSE
    return(function() {
      block <- list()
      while (!exhausted && length(block) < block_size) {
        chunk <- with_chunk_number(first + length(block), chunks(), call)
        if (is.null(chunk)) {
          exhausted <<- TRUE
        } else {
          block[[length(block) + 1L]] <- chunk
          if (!is.null(on_read)) {
            on_read(first + length(block) - 1L, if (is.data.frame(chunk)) nrow(chunk) else 0)
          }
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

# Chunks per block. The blocks fix the order in which the totals are added,
# so by default their size depends on the result's size alone (steps times
# groups), never on the number of chunks, their rows or the plan: a list of
# data frames, a list of readers and a function source of the same chunks
# then give the same bits. It grows with the square root of the cells, from
# one chunk a block up to `cells_per_chunk_step^2` cells (211,600) to 5 for
# a year of 15-minute steps in 100 groups (3.5 million cells) and 13 in
# 1,000 groups (35 million), at most `max_default_block`: the caller
# receives one result a block, so larger results take fewer, larger
# blocks, while small ones still spread over the workers.
check_block_size <- function(block_size, chunks, n_cells = 0, call = rlang::caller_env()) {
  if (is.null(block_size)) return(default_block_size(n_cells))
  check_bound(block_size, "block_size", call = call)
}

default_block_size <- function(n_cells) {
  as.integer(min(max_default_block, max(1, ceiling(sqrt(n_cells) / cells_per_chunk_step))))
}

cells_per_chunk_step <- 460

max_default_block <- 64

# A block's runs of chunks hold at least this many rows a cell of the
# result (see block_totals()): a result large beside the chunks is made once
# for many of them. Smaller runs (a tenth) ran about 15 % faster on one
# process, their working vectors reused from run to run, but took 1.46 GB
# on a worker against 1.24 GB, too much for 8 workers on a shared machine.
min_rows_per_cell <- 1 / 4

# Tells the job's progressor (if any) of chunks read or placed; on workers
# it is relayed to the caller as it happens.
tell_progress <- function(job, message, amount) {
  if (!is.null(job$progress)) job$progress(message = message, amount = amount)
}

# The columns that the call computes from each chunk's (`kw * 1000`), added
# to the chunk under the names of their expressions, evaluated with the
# chunk as a data mask as the table form evaluates its columns; a value of
# length 1 is every pulse's.
chunk_expressions <- function(chunk, job) {
  for (label in names(job$expressions)) {
    role <- names(job$columns)[match(label, job$columns)]
    value <- tryCatch(rlang::eval_tidy(job$expressions[[label]], chunk), error = function(e) {
      stop_velmora(c(sprintf("`%s` could not be computed from the chunk.", role),
                     x = conditionMessage(e)),
                   "column", argument = role, column = label, call = NULL)
    })
    if (length(value) == 1L) value <- rep(value, nrow(chunk))
    if (length(value) != nrow(chunk)) {
      stop_velmora(sprintf("`%s` must give one value or one for each row (%d), not %d.", label,
                           nrow(chunk), length(value)), "column", argument = role, column = label,
                   call = NULL)
    }
    chunk[[label]] <- value
  }
  chunk
}
