# The timing that the benchmarks share.

# Medians of each expression, timed on its own from the same state: a
# collected heap and one untimed call, so that none pays for the garbage or
# the cold memory left by the one before.
time_of <- function(expr_list, iterations, env) {
  rows <- lapply(names(expr_list), function(name) {
    invisible(gc())
    eval(expr_list[[name]], env)
    marks <- bench::mark(exprs = expr_list[name], env = env, iterations = iterations,
                         check = FALSE, memory = TRUE, filter_gc = FALSE, time_unit = "ms")
    data.frame(what = name, median_ms = as.numeric(marks$median),
               mem_mb = as.numeric(marks$mem_alloc) / 2^20)
  })
  do.call(rbind, rows)
}
