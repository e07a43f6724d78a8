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
