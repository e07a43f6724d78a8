# The comparisons with the previous implementations run on fewer random
# tables where VELMORA_RANDOM_TABLES asks the reference tests for fewer than
# their 5000 (under the memory tools): the same share of `full`, and at
# least `least`, so that every kind of table still runs.
previous_trial_count <- function(full, least = 1L) {
  tables <- suppressWarnings(as.integer(Sys.getenv("VELMORA_RANDOM_TABLES", "5000")))
  if (is.na(tables) || tables < 1L || tables >= 5000L) return(as.integer(full))
  as.integer(min(full, max(least, ceiling(full * tables / 5000))))
}
