# Benchmark of discretize_chunks(): 2e7 pulses in 20 chunks of 1e6 on a year
# of 15-minute steps in 100 groups, against one discretize() call on all the
# pulses: from a generator function read on the caller, sequentially and on
# 2 and 4 local workers, and from a list of functions that the workers call
# themselves ("read on the workers"). Each run is a fresh R process, so that
# its peak resident memory (VmHWM) is its own.
# Usage, from the package root with the package, future installed:
#   Rscript bench/chunks.R            # the full run
#   Rscript bench/chunks.R --quick    # 2e6 pulses in 20 chunks
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
n_chunks <- 20L
chunk_size <- if (quick) 1e5 else 1e6

peak_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE))) / 1024
}

# One run, in this process: `mode` is "one-call", "sequential", or a number
# of workers, with "-on-workers" when the workers make their own chunks.
run <- function(mode) {
  # Local copies: the functions that make chunks take them to the workers.
  chunk_size <- chunk_size
  n_chunks <- n_chunks
  on_workers <- grepl("-on-workers$", mode)
  workers <- suppressWarnings(as.integer(sub("-on-workers$", "", mode)))
  suppressPackageStartupMessages(library(Velmora))
  t0 <- as.POSIXct("2026-01-01", tz = "Europe/Berlin")
  breaks <- step_breaks(t0, t0 + 365 * 86400 - 1, step = "15 mins")
  levels <- sprintf("meter %03d", 1:100)
  make_chunk <- function(i) {
    set.seed(i)
    start <- t0 + runif(chunk_size, 0, 364 * 86400)
    data.frame(start = start, end = start + rexp(chunk_size, 1 / 3600),
               intensity = runif(chunk_size, 0.5, 5),
               by = sample(levels, chunk_size, replace = TRUE))
  }
  i <- 0L
  next_chunk <- function() {
    i <<- i + 1L
    if (i > n_chunks) NULL else make_chunk(i)
  }
  # Each function carries only its chunk's number and what makes a chunk.
  chunk_maker <- function(i) {
    force(i)
    function() make_chunk(i)
  }
  source <- if (on_workers) lapply(seq_len(n_chunks), chunk_maker) else next_chunk
  worker_peaks <- NA
  if (mode == "one-call") {
    all <- do.call(rbind, lapply(seq_len(n_chunks), make_chunk))
    gc()
    elapsed <- system.time(totals <- discretize(all$start, all$end, all$intensity,
                                                breaks = breaks, by = all$by))[["elapsed"]]
  } else {
    if (!is.na(workers)) {
      future::plan(future::multisession, workers = workers)
      # Start the workers before the clock does.
      invisible(future::value(lapply(seq_len(workers), function(k) future::future(NULL))))
    }
    elapsed <- system.time(totals <- discretize_chunks(source, breaks,
                                                       levels = levels))[["elapsed"]]
    if (!is.na(workers)) {
      # Every worker's own peak, read on each worker at once.
      probes <- lapply(seq_len(workers), function(k) future::future({
        Sys.sleep(1)
        status <- readLines("/proc/self/status")
        c(Sys.getpid(), as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE))))
      }))
      peaks <- do.call(rbind, future::value(probes))
      worker_peaks <- max(peaks[!duplicated(peaks[, 1]), 2]) / 1024
      future::plan(future::sequential)
    }
  }
  cat(sprintf("%s\t%.2f\t%.0f\t%.0f\t%.17g\n", mode, elapsed, peak_mb(), worker_peaks,
              sum(totals)))
}

if (length(args) > 0 && args[[1]] == "--run") {
  run(args[[2]])
  quit(save = "no")
}

modes <- c("one-call", "sequential", "2", "4", "2-on-workers", "4-on-workers")
rows <- lapply(modes, function(mode) {
  out <- system2("Rscript", c("bench/chunks.R", "--run", mode, if (quick) "--quick"),
                 stdout = TRUE)
  fields <- strsplit(tail(out, 1), "\t")[[1]]
  data.frame(run = fields[[1]], seconds = as.numeric(fields[[2]]),
             caller_peak_mb = as.numeric(fields[[3]]),
             worker_peak_mb = suppressWarnings(as.numeric(fields[[4]])),
             sum = fields[[5]])
})
results <- do.call(rbind, rows)
sequential <- results$seconds[results$run == "sequential"]
results$speed_up <- sequential / results$seconds
cat(sprintf("%g pulses in %d chunks of %g, %d steps of 15 minutes, 100 groups\n",
            n_chunks * chunk_size, n_chunks, chunk_size, 365L * 96L))
print(results, row.names = FALSE, digits = 3)
