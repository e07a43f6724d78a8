# Benchmark of discretize_chunks() on many files: 1e8 pulses (by default) in
# 100 fst files of a million pulses each, read on the workers by a list of
# functions, 15-minute steps over a year, in two shapes:
# 100 groups (a result of 3.5 million cells, 28 MB; times of fractions of a
# second), and with `--stations 1000` 1,000 groups (35 million cells, 280 MB;
# whole seconds, in UTC), the files sorted neither by group nor by time. Runs
# sequentially, on multisession, cluster, future.mirai and future.batchtools
# plans (those installed), the same pulses in Parquet files through DuckDB
# (a query on 8 threads; the DBI streaming recipe into discretize_chunks();
# readers that each query one file through DuckDB, on 8 workers), 4 and 8
# independent R processes that each sum their share of the files with no
# futures (the ceiling of any plan on the machine), and one discretize()
# call on a tenth of the pulses.
# Every run is a fresh R process; each is repeated and the medians are
# shown. Each run's totals are saved, and the plans' are compared bit for bit.
#
# Usage, from the package root, with Velmora, future and fst installed (and
# future.mirai, future.batchtools, duckdb where they are to be run):
#   Rscript bench/chunks.R                   # 1e8 pulses, 3 runs of each
#   Rscript bench/chunks.R --pulses 5e7      # where memory is short
#   Rscript bench/chunks.R --quick           # 2e6 pulses, 1 run, to try it out
#   Rscript bench/chunks.R --repeats 5 --data /scratch/pulses --only sequential,multisession-8
#   Rscript bench/chunks.R --block-size 13  # other blocks than the default
#   Rscript bench/chunks.R --stations 1000  # the shape of 1,000 groups
# The files are written once into --data (by default a directory under the
# session's temporary directory's parent) and kept for later runs.
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  at <- match(paste0("--", name), args)
  if (is.na(at)) default else args[[at + 1L]]
}
quick <- "--quick" %in% args
n_pulses <- as.numeric(option("pulses", if (quick) 2e6 else 1e8))
n_files <- 100L
chunk_size <- n_pulses / n_files
repeats <- as.integer(option("repeats", if (quick) 1L else 3L))
n_levels <- as.integer(option("stations", "100"))
whole_seconds <- n_levels != 100L
data_dir <- option("data", file.path(dirname(tempdir()),
                                      sprintf("velmora-bench-chunks-%g%s", n_pulses,
                                              if (n_levels != 100L) sprintf("-%d", n_levels)
                                              else "")))
only <- option("only", "")
block_size <- option("block-size", NULL)
if (!is.null(block_size)) block_size <- as.numeric(block_size)
t0_text <- "2026-01-01"
# The shape of 1,000 groups is in UTC, the other in Europe/Berlin.
zone <- if (whole_seconds) "UTC" else "Europe/Berlin"
level_names <- function() sprintf(if (n_levels > 999L) "meter %04d" else "meter %03d",
                                  seq_len(n_levels))

peak_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE))) / 1024
}

fst_file <- function(i) file.path(data_dir, sprintf("part-%03d.fst", i))
parquet_glob <- function() file.path(data_dir, "parquet", "*.parquet")

make_data <- function() {
  dir.create(file.path(data_dir, "parquet"), recursive = TRUE, showWarnings = FALSE)
  t0 <- as.POSIXct(t0_text, tz = zone)
  levels <- level_names()
  have_duckdb <- requireNamespace("duckdb", quietly = TRUE)
  if (have_duckdb) con <- DBI::dbConnect(duckdb::duckdb())
  for (i in seq_len(n_files)) {
    parquet <- file.path(data_dir, "parquet", sprintf("part-%03d.parquet", i))
    if (!file.exists(fst_file(i))) {
      set.seed(i)
      start <- t0 + runif(chunk_size, 0, 364 * 86400)
      end <- start + rexp(chunk_size, 1 / 3600)
      if (whole_seconds) {
        start <- round(start)
        end <- round(end) + 1
      }
      part <- data.frame(start = start, end = end,
                         intensity = runif(chunk_size, 0.5, 5),
                         by = factor(sample(levels, chunk_size, replace = TRUE), levels = levels))
      fst::write_fst(part, fst_file(i))
    }
    if (have_duckdb && !file.exists(parquet)) {
      part <- fst::read_fst(fst_file(i))
      part$by <- as.character(part$by)
      duckdb::duckdb_register(con, "part", part)
      DBI::dbExecute(con, sprintf("COPY part TO '%s' (FORMAT parquet)", parquet))
      duckdb::duckdb_unregister(con, "part")
    }
    # The same pulses as DuckDB reads them best: whole epoch seconds as
    # BIGINT and the group as an INTEGER code from 0 (whole seconds only).
    numeric_parquet <- file.path(data_dir, "parquet-int", sprintf("part-%03d.parquet", i))
    if (have_duckdb && whole_seconds && !file.exists(numeric_parquet)) {
      dir.create(dirname(numeric_parquet), showWarnings = FALSE)
      part <- fst::read_fst(fst_file(i))
      part <- data.frame(s = as.numeric(part$start), e = as.numeric(part$end),
                         intensity = part$intensity, g = as.integer(part$by) - 1L)
      duckdb::duckdb_register(con, "part", part)
      DBI::dbExecute(con, sprintf(paste0(
        "COPY (SELECT CAST(s AS BIGINT) AS s, CAST(e AS BIGINT) AS e, intensity, g FROM part) ",
        "TO '%s' (FORMAT parquet)"), numeric_parquet))
      duckdb::duckdb_unregister(con, "part")
    }
  }
  if (have_duckdb) DBI::dbDisconnect(con, shutdown = TRUE)
}

grid <- function() {
  t0 <- as.POSIXct(t0_text, tz = zone)
  Velmora::step_breaks(t0, t0 + 365 * 86400 - 1, step = "15 mins")
}

set_plan <- function(mode) {
  kind <- sub("-[0-9]+$", "", mode)
  workers <- as.integer(sub("^.*-", "", mode))
  switch(kind,
    multisession = future::plan(future::multisession, workers = workers),
    cluster = future::plan(future::cluster, workers = rep("localhost", workers)),
    mirai = future::plan(future.mirai::mirai_multisession, workers = workers),
    batchtools = {
      # The registries on disk go with the pulses, not into the working directory.
      options(future.cache.path = file.path(data_dir, "registries"))
      future::plan(future.batchtools::batchtools_multicore, workers = workers)
    }
  )
  # Start the workers, with Velmora and fst loaded, before the clock does
  # (batchtools starts a process per job).
  if (kind != "batchtools") {
    warm <- lapply(seq_len(workers), function(k) future::future({
      loadNamespace("Velmora")
      loadNamespace("fst")
      if (nzchar(system.file(package = "duckdb"))) loadNamespace("duckdb")
      Sys.sleep(0.2)
    }))
    invisible(future::value(warm))
  }
  workers
}

# DuckDB's strongest formulation that we found: each pulse's steps by
# number (range() unnested, no join), its overlap with each, summed on one
# numeric key (group times steps plus step), made as a table and fetched.
# Times are epoch seconds (BIGINT for whole seconds, so that the arithmetic
# is on integers), counted from the grid's origin; steps of 900 seconds.
# The `%s` is the source: a table, or read_parquet() of the files.
duckdb_query <- function(origin, n_steps) {
  if (whole_seconds) {
    return(sprintf(paste(
      "WITH p AS (SELECT s - %.0f AS s, e - %.0f AS e, intensity, g FROM %%s),",
      "k AS (SELECT g, intensity, s, e,",
      "             unnest(range(s // 900, least((e + 899) // 900, %d))) AS step",
      "      FROM p WHERE e > s)",
      "SELECT g * %d + step AS key,",
      "       sum(intensity * (least(e, step * 900 + 900) - greatest(s, step * 900))) AS total",
      "FROM k GROUP BY key"), origin, origin, n_steps, n_steps))
  }
  # Fractions of seconds: DOUBLE times, the group's code from its name.
  sprintf(paste(
    "WITH p AS (SELECT epoch(start) - %.17g AS s, epoch(\"end\") - %.17g AS e, intensity,",
    "                  CAST(right(\"by\", 3) AS INTEGER) - 1 AS g FROM %%s),",
    "k AS (SELECT g, intensity, s, e,",
    "             unnest(range(CAST(floor(s / 900) AS BIGINT),",
    "                          least(CAST(ceil(e / 900) AS BIGINT), %d))) AS step",
    "      FROM p WHERE e > s)",
    "SELECT g * %d + step AS key,",
    "       sum(intensity * (least(e, step * 900.0 + 900) - greatest(s, step * 900.0))) AS total",
    "FROM k GROUP BY key"), origin, origin, n_steps, n_steps)
}

duckdb_source <- function() {
  if (whole_seconds) sprintf("read_parquet('%s')", file.path(data_dir, "parquet-int", "*.parquet"))
  else sprintf("read_parquet('%s')", parquet_glob())
}

# One run in this process; prints a line of figures and saves the totals.
run <- function(mode, out) {
  # The machine's load (one minute) as the run starts: other jobs share it.
  load_at_start <- strsplit(readLines("/proc/loadavg"), " ")[[1]][[1]]
  suppressPackageStartupMessages(library(Velmora))
  breaks <- grid()
  levels <- level_names()
  files <- fst_file(seq_len(n_files))
  caller_cpu <- NA
  if (grepl("^independent-", mode)) {
    # The ceiling of scale-out on this machine: separate R processes, each
    # summing its share of the files with a sequential discretize_chunks(),
    # warmed by one chunk and started together, with no futures and nothing
    # sent back; the wall is from their common start to the last one's end.
    workers <- as.integer(sub("^.*-", "", mode))
    go <- tempfile("go-")
    shares <- tempfile(sprintf("share-%d-", seq_len(workers)))
    running <- lapply(seq_len(workers), function(k) {
      system2("Rscript", c("bench/chunks.R", "--share", k, workers, go, shares[[k]], args),
              wait = FALSE)
    })
    Sys.sleep(5)  # the processes start and place one chunk untimed
    started <- Sys.time()
    file.create(go)
    while (!all(file.exists(shares))) Sys.sleep(0.01)
    elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))
    totals <- Reduce(`+`, Filter(Negate(is.null), lapply(shares, readRDS)))
  } else if (mode == "one-call-tenth") {
    fst::threads_fst(1L)
    parts <- lapply(files[seq_len(n_files / 10)], fst::read_fst)
    all <- do.call(rbind, parts)
    rm(parts)
    gc()
    elapsed <- system.time(totals <- discretize(all$start, all$end, all$intensity,
                                                breaks = breaks, by = all$by))[["elapsed"]]
  } else if (mode %in% c("duckdb-8", "duckdb-table-8")) {
    con <- DBI::dbConnect(duckdb::duckdb())
    DBI::dbExecute(con, "SET threads = 8")
    # Within what a machine shared with other work can spare; DuckDB spills
    # to disk beyond it.
    DBI::dbExecute(con, "SET memory_limit = '8GB'")
    DBI::dbExecute(con, sprintf("SET temp_directory = '%s'", file.path(data_dir, "duckdb-tmp")))
    origin <- as.numeric(breaks[[1]])
    n_steps <- length(breaks) - 1L
    query <- duckdb_query(origin, n_steps)
    source <- duckdb_source()
    if (mode == "duckdb-table-8") {
      # The pulses loaded as a table first, untimed.
      DBI::dbExecute(con, sprintf("CREATE TABLE pulses AS SELECT * FROM %s", source))
      source <- "pulses"
    }
    # The grouped result made as a table in DuckDB, then fetched: fetching a
    # grouped result while the query runs leaves its last phase on one thread.
    elapsed <- system.time({
      DBI::dbExecute(con, sprintf("CREATE TABLE result AS %s", sprintf(query, source)))
      long <- DBI::dbGetQuery(con, "SELECT key, total FROM result")
    })[["elapsed"]]
    DBI::dbDisconnect(con, shutdown = TRUE)
    totals <- matrix(0, n_steps, n_levels, dimnames = list(NULL, levels))
    totals[long$key + 1] <- long$total
  } else if (mode == "duckdb-stream") {
    # The DBI recipe: a query's result fetched in batches into discretize_chunks().
    con <- DBI::dbConnect(duckdb::duckdb())
    elapsed <- system.time({
      result <- DBI::dbSendQuery(con, sprintf(
        "SELECT start, \"end\", intensity, \"by\" FROM read_parquet('%s')", parquet_glob()))
      next_chunk <- function() {
        chunk <- DBI::dbFetch(result, n = chunk_size)
        if (nrow(chunk) == 0L) NULL else chunk
      }
      totals <- discretize_chunks(next_chunk, breaks, levels = levels)
      DBI::dbClearResult(result)
    })[["elapsed"]]
    DBI::dbDisconnect(con, shutdown = TRUE)
  } else if (mode == "duckdb-readers-8") {
    # Each worker queries its own Parquet file through DuckDB, on one thread.
    set_plan("multisession-8")
    parquet <- file.path(data_dir, "parquet", sprintf("part-%03d.parquet", seq_len(n_files)))
    readers <- lapply(parquet, function(file) function() {
      con <- DBI::dbConnect(duckdb::duckdb(), config = list(threads = "1"))
      on.exit(DBI::dbDisconnect(con, shutdown = TRUE))
      DBI::dbGetQuery(con, sprintf(
        "SELECT start, \"end\", intensity, \"by\" FROM read_parquet('%s')", file))
    })
    cpu <- proc.time()
    elapsed <- system.time(totals <- discretize_chunks(readers, breaks, levels = levels,
                                                       block_size = block_size))[["elapsed"]]
    cpu <- proc.time() - cpu
    caller_cpu <- cpu[["user.self"]] + cpu[["sys.self"]]
    future::plan(future::sequential)
  } else {
    if (mode != "sequential") set_plan(mode)
    # Each function reads its file where it runs, on one thread: fst reads
    # on all cores unless told otherwise, which here costs more CPU than it
    # saves time, sequentially too.
    readers <- lapply(files, function(file) function() {
      fst::threads_fst(1L)
      fst::read_fst(file)
    })
    cpu <- proc.time()
    elapsed <- system.time(totals <- discretize_chunks(readers, breaks, levels = levels,
                                                       block_size = block_size))[["elapsed"]]
    cpu <- proc.time() - cpu
    caller_cpu <- cpu[["user.self"]] + cpu[["sys.self"]]
    if (mode != "sequential") future::plan(future::sequential)
  }
  saveRDS(totals, out, compress = FALSE)
  cat(sprintf("%s\t%.3f\t%.3f\t%.0f\t%s\n", mode, elapsed, caller_cpu, peak_mb(), load_at_start))
}

if (length(args) > 0 && args[[1]] == "--make-data") {
  make_data()
  quit(save = "no")
}
if (length(args) > 0 && args[[1]] == "--share") {
  # One process of an independent-W run: the blocks k, k + W, ... of the
  # plans' blocks (the default ones, or --block-size), each summed as a
  # plan's worker sums it, once the common start is given.
  k <- as.integer(args[[2]])
  workers <- as.integer(args[[3]])
  suppressPackageStartupMessages(library(Velmora))
  fst::threads_fst(1L)
  breaks <- grid()
  levels <- level_names()
  size <- if (is.null(block_size)) {
    Velmora:::check_block_size(NULL, seq_len(n_files), (length(breaks) - 1) * n_levels)
  } else block_size
  blocks <- split(seq_len(n_files), ceiling(seq_len(n_files) / size))
  mine <- unlist(blocks[seq(k, length(blocks), by = workers)])
  readers <- lapply(fst_file(mine), function(file) function() fst::read_fst(file))
  # One chunk first, untimed: a fresh R process grows its heap on its first
  # chunks, which workers of a plan have done by their second block.
  invisible(discretize_chunks(readers[1], breaks, levels = levels))
  while (!file.exists(args[[4]])) Sys.sleep(0.005)
  totals <- if (length(mine) > 0L) discretize_chunks(readers, breaks, levels = levels,
                                                     block_size = size)
  saveRDS(totals, paste0(args[[5]], ".part"), compress = FALSE)
  file.rename(paste0(args[[5]], ".part"), args[[5]])
  quit(save = "no")
}
if (length(args) > 0 && args[[1]] == "--run") {
  run(args[[2]], args[[3]])
  quit(save = "no")
}

installed <- function(package) nzchar(system.file(package = package))
if (!installed("fst")) stop("The benchmark reads fst files: install fst.")
message("Pulses in ", data_dir, " (written once)")
system2("Rscript", c("bench/chunks.R", "--make-data", args))
modes <- c("sequential", "multisession-2", "multisession-4", "multisession-8", "cluster-8",
           if (installed("future.mirai")) "mirai-8",
           if (installed("future.batchtools")) "batchtools-8",
           "independent-4", "independent-8", "one-call-tenth",
           if (installed("duckdb")) c("duckdb-8", "duckdb-table-8", "duckdb-stream",
                                      "duckdb-readers-8"))
if (nzchar(only)) modes <- intersect(modes, strsplit(only, ",")[[1]])
saved <- file.path(data_dir, "totals")
dir.create(saved, showWarnings = FALSE)
rows <- list()
load_before <- system2("uptime", stdout = TRUE)
for (mode in modes) {
  for (k in seq_len(repeats)) {
    out <- system2("Rscript", c("bench/chunks.R", "--run", mode,
                                file.path(saved, paste0(mode, ".rds")), args), stdout = TRUE)
    fields <- strsplit(tail(out, 1), "\t")[[1]]
    rows[[length(rows) + 1L]] <- data.frame(run = mode, seconds = as.numeric(fields[[2]]),
                                            caller_cpu = as.numeric(fields[[3]]),
                                            caller_peak_mb = as.numeric(fields[[4]]),
                                            load = as.numeric(fields[[5]]))
  }
}
runs <- do.call(rbind, rows)
medians <- aggregate(cbind(seconds, caller_cpu, caller_peak_mb, load) ~ run, runs, median,
                     na.action = na.pass)
medians <- medians[match(modes, medians$run), ]
range_of <- tapply(runs$seconds, runs$run, function(s) sprintf("%.2f-%.2f", min(s), max(s)))
medians$range <- range_of[medians$run]
# Against this run's sequential median (none with --only without it).
sequential <- c(medians$seconds[medians$run == "sequential"], NA)[[1]]
medians$speed_up <- sequential / medians$seconds
medians$caller_cpu_share <- medians$caller_cpu / medians$seconds
reference <- readRDS(file.path(saved, "sequential.rds"))
compared <- setdiff(medians$run, c("one-call-tenth", "independent-4", "independent-8"))
medians$identical <- NA
medians$max_rel_diff <- NA
medians$identical[medians$run %in% compared] <- vapply(compared, function(mode) {
  identical(readRDS(file.path(saved, paste0(mode, ".rds"))), reference, num.eq = FALSE)
}, logical(1))
medians$max_rel_diff[medians$run %in% compared] <- vapply(compared, function(mode) {
  other <- readRDS(file.path(saved, paste0(mode, ".rds")))
  max(abs(other - reference) / pmax(abs(reference), 1))
}, numeric(1))
cat(sprintf("%g pulses in %d fst files of %g, %d steps of 15 minutes, %d groups, median of %d\n",
            n_pulses, n_files, chunk_size, length(grid()) - 1L, n_levels, repeats))
cat("load before and after:", load_before, "/", system2("uptime", stdout = TRUE), "\n")
cat("(independent-W is W separate R processes, each summing its share of the files\n",
    " sequentially, started together: the ceiling of scale-out here; its totals are added\n",
    " in another order.)\n", sep = "")
cat("(one-call-tenth is one discretize() call on the first tenth of the files; its totals\n",
    " differ from the others'. duckdb-8 reads the same pulses from Parquet files.)\n", sep = "")
print(medians, row.names = FALSE, digits = 3)
write.csv(runs, file.path(saved, "runs.csv"), row.names = FALSE)
