# Blocks of chunks on futures: launched as workers free up, collected and
# added in order, with the number in flight taken from the plan's workers.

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
    found <- with_chunk_number(block$first + k - 1L, chunk_function_globals(block$chunks[[k]]),
                               job$call)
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
  list(first = block$first, last = last, future = running, result = NULL, call = job$call)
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
                entry$first, e, entry$call)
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
check_in_flight <- function(in_flight, workers, call = rlang::caller_env()) {
  if (is.null(in_flight)) {
    if (!is.na(workers)) return(workers)
    message(sprintf(paste0("The plan does not tell how many workers it has: at most %d blocks ",
                           "of chunks run at once. Set `in_flight` to choose."),
                    default_in_flight))
    return(default_in_flight)
  }
  check_bound(in_flight, "in_flight", call = call)
}
