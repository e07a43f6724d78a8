# The timing that the benchmarks share.

# Medians of each expression, timed on its own from the same state: every
# expression is run once before any is timed (so that none pays for growing
# the heap for the others), and each is timed after a collection.
time_of <- function(expr_list, iterations, env) {
  for (name in names(expr_list)) eval(expr_list[[name]], env)
  rows <- lapply(names(expr_list), function(name) {
    invisible(gc())
    marks <- bench::mark(exprs = expr_list[name], env = env, iterations = iterations,
                         check = FALSE, memory = TRUE, filter_gc = FALSE, time_unit = "ms")
    data.frame(what = name, median_ms = as.numeric(marks$median),
               mem_mb = as.numeric(marks$mem_alloc) / 2^20)
  })
  do.call(rbind, rows)
}

# Elapsed seconds of each expression, run in turn for `rounds` rounds after
# one run of each to warm up.
interleaved <- function(exprs, rounds, env = parent.frame()) {
  for (e in exprs) eval(e, env)
  times <- matrix(NA_real_, rounds, length(exprs), dimnames = list(NULL, names(exprs)))
  for (r in seq_len(rounds)) {
    for (name in names(exprs)) {
      invisible(gc())
      started <- proc.time()[["elapsed"]]
      eval(exprs[[name]], env)
      times[r, name] <- proc.time()[["elapsed"]] - started
    }
  }
  times
}
