# A long run: a million calls of small pulse tables mixed with calls of
# large ones, bounded in time, checking that R's memory use stays flat.
# Usage: Rscript tools/soak.R [seconds, default 180] [calls, default 1e6]
# Exits non-zero when memory grows or a result changes.
library(Velmora)
args <- commandArgs(trailingOnly = TRUE)
seconds <- if (length(args) > 0) as.numeric(args[[1]]) else 180
calls <- if (length(args) > 1) as.numeric(args[[2]]) else 1e6

resident_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmRSS:", status, value = TRUE))) / 1024
}
heap_mb <- function() sum(gc()[, 2])

set.seed(1)
small <- list(0.5, 2.25, 2, 4L, 1L, 0L, 2L, 1L)
small_expected <- do.call(discretization, small)
small2 <- list(2.5, 13, 2, 4L, 1L, 0L, 2L, 5L, 10L, 5)
small2_expected <- do.call(discretization2, small2)
n <- 2e5
large_start <- sort(runif(n, 0, 1e5))
large_end <- pmin(large_start + rexp(n, 1 / 3), 1e5)
large_intensity <- runif(n)
large_expected <- discretize(large_start, large_end, large_intensity, n_steps = 1e5)

started <- Sys.time()
checkpoints <- data.frame(calls = numeric(0), resident_mb = numeric(0), heap_mb = numeric(0))
done <- 0
while (done < calls && difftime(Sys.time(), started, units = "secs") < seconds) {
  for (i in 1:10000) {
    if (!identical(do.call(discretization, small), small_expected) ||
        !identical(do.call(discretization2, small2), small2_expected)) {
      stop("a small result changed after ", done + i, " calls")
    }
  }
  large <- discretize(large_start, large_end, large_intensity, n_steps = 1e5)
  if (!identical(large, large_expected)) stop("a large result changed after ", done, " calls")
  # A bad call now and then: its error must leave nothing behind either.
  try(discretization(0, 1, 1, 20L, 1L, 0L, 25L, 0L), silent = TRUE)
  done <- done + 2e4 + 2
  checkpoints[nrow(checkpoints) + 1, ] <- c(done, resident_mb(), heap_mb())
}
print(checkpoints[unique(round(seq(1, nrow(checkpoints), length.out = 8))), ], row.names = FALSE)
# After the first checkpoints have warmed R up, memory must stay flat.
warm <- checkpoints[-seq_len(min(3, nrow(checkpoints) - 1)), ]
growth_resident <- max(warm$resident_mb) - min(warm$resident_mb)
growth_heap <- max(warm$heap_mb) - min(warm$heap_mb)
cat(sprintf("%.0f calls in %.0f s; resident memory varied by %.1f MB, R's heap by %.1f MB\n",
            done, as.numeric(difftime(Sys.time(), started, units = "secs")),
            growth_resident, growth_heap))
if (growth_resident > 50 || growth_heap > 20) {
  cat("Memory grew during the run.\n")
  quit(status = 1)
}
cat("Memory stayed flat.\n")
