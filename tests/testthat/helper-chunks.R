# Tables of pulses and sources of chunks for the tests of discretize_chunks().

chunk_table <- function(n, seed = 1) {
  set.seed(seed)
  start <- as.POSIXct("2026-03-27", tz = "Europe/Berlin") + runif(n, 0, 4 * 86400)
  data.frame(start = start, end = start + rexp(n, 1 / 7200),
             intensity = round(runif(n, 1, 20), 1),
             by = sample(c("a", "b", "c"), n, replace = TRUE))
}

in_pieces <- function(table, size) split(table, ceiling(seq_len(nrow(table)) / size))

reader_of <- function(pieces) {
  i <- 0L
  function() {
    i <<- i + 1L
    if (i > length(pieces)) NULL else pieces[[i]]
  }
}

pulse <- function(start, end, intensity = 1) {
  data.frame(start = start, end = end, intensity = intensity)
}

skip_without_workers <- function() {
  skip_lean_on_cran()
  skip_if_not_installed("future")
  skip_if(nzchar(Sys.getenv("VELMORA_NO_WORKERS")), "no worker processes in this run")
}

# A chunk that waits for the file `go` (at most `tries` times 0.05 s),
# creates `gave_up` if it never comes, and then gives `chunk`. Its
# environment holds these alone, so it travels to a worker as it is.
waiting_chunk <- function(go, gave_up, tries, chunk) {
  waits <- function() {
    for (k in seq_len(tries)) if (file.exists(go)) break else Sys.sleep(0.05)
    if (!file.exists(go)) file.create(gave_up)
    chunk
  }
  environment(waits) <- list2env(list(go = go, gave_up = gave_up, tries = tries, chunk = chunk),
                                 parent = baseenv())
  waits
}

# The plan and options are restored when the calling test ends; batchtools
# keeps its registries on disk, here in a directory of the test's own.
local_plan_and_registries <- function(env = parent.frame()) {
  old <- future::plan()
  registries <- tempfile("registries")
  old_options <- options(future.cache.path = registries)
  withr::defer({
    future::plan(old)
    options(old_options)
    unlink(registries, recursive = TRUE)
  }, envir = env)
}
