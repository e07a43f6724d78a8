# Benchmark of the data-frame form and of amounts: the cost of resolving
# columns and restoring the class against the vector form, of several
# groupings against one combined vector, and of amounts against
# intensities; and how often whole amounts are conserved exactly.
# Usage, from the package root with the package installed:
#   Rscript bench/frames.R            # 1e6 sessions
#   Rscript bench/frames.R --quick    # 1e5 sessions
suppressPackageStartupMessages({
  library(Velmora)
  library(bench)
})
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
n <- if (quick) 1e5 else 1e6
iterations <- if (quick) 3 else 5

set.seed(18)
start <- as.POSIXct("2026-10-01", tz = "Europe/Amsterdam") + round(runif(n, 0, 30 * 86400))
minutes <- round(rexp(n, 1 / 150))
sessions <- data.frame(start = start, end = start + 60 * minutes,
                       kwh = round(minutes / 60 * runif(n, 3, 11)),
                       site = sample(sprintf("site %02d", 1:40), n, replace = TRUE),
                       connector = sample(c("CCS", "Type2"), n, replace = TRUE))
sessions$kw <- ifelse(minutes > 0, sessions$kwh / (minutes / 60), 0)
combined <- paste(sessions$site, sessions$connector, sep = ".")

time <- function(expr) {
  call <- substitute(expr)
  env <- parent.frame()
  run <- bench::mark(eval(call, env), iterations = iterations, check = FALSE, memory = FALSE,
                     filter_gc = FALSE)
  as.numeric(run$median)
}
report <- function(label, seconds, versus = NULL) {
  cat(sprintf("%-58s %8.3f s%s\n", label, seconds,
              if (is.null(versus)) "" else sprintf("  (%.2fx)", seconds / versus)))
}

cat(sprintf("%s sessions, 15-minute steps over a month in Amsterdam\n", format(n, big.mark = ",")))
vector <- time(step_totals(sessions$start, sessions$end, sessions$kw, step = "15 mins"))
report("vector form, intensity", vector)
report("data frame, bare names", time(step_totals(sessions, start, end, kw, step = "15 mins")),
       vector)
if (requireNamespace("tibble", quietly = TRUE)) {
  tb <- tibble::as_tibble(sessions)
  report("tibble, bare names", time(step_totals(tb, start, end, kw, step = "15 mins")), vector)
}
if (requireNamespace("data.table", quietly = TRUE)) {
  dt <- data.table::as.data.table(sessions)
  report("data.table, strings", time(step_totals(dt, "start", "end", "kw", step = "15 mins")),
         vector)
}
one <- time(step_totals(sessions$start, sessions$end, sessions$kw, step = "day", by = combined))
report("daily, by one pasted vector (80 groups)", one)
report("daily, by = c(site, connector)",
       time(step_totals(sessions, start, end, kw, step = "day", by = c(site, connector))), one)
report("amount = kwh, 15 minutes",
       time(step_totals(sessions, start, end, amount = kwh, step = "15 mins")), vector)
report("amount = kwh, daily by = c(site, connector)",
       time(step_totals(sessions, start, end, amount = kwh, step = "day",
                        by = c(site, connector))), one)

# Conservation of whole amounts on random tables and grids.
set.seed(5)
exact <- 0
trials <- if (quick) 100 else 400
for (trial in seq_len(trials)) {
  m <- sample(c(10, 1000, 1e5), 1)
  s <- runif(m, 0, 1000)
  e <- s + rexp(m, 1 / 30) * (runif(m) > 0.05)
  a <- round(rexp(m, 1 / 10^sample(0:8, 1)))
  step <- sample(c(1, 0.1, 7.3, 60), 1)
  totals <- discretize(s, e, amount = a, step = step, origin = 0, n_steps = ceiling(max(e) / step) + 1)
  exact <- exact + (sum(totals) == sum(a))
}
cat(sprintf("whole amounts conserved exactly in %d of %d random tables\n", exact, trials))
naive <- 0
for (trial in seq_len(trials)) {
  m <- sample(c(10, 1000, 1e5), 1)
  s <- runif(m, 0, 1000)
  e <- s + rexp(m, 1 / 30) + 1e-3
  a <- round(rexp(m, 1 / 10^sample(0:8, 1)))
  step <- sample(c(1, 0.1, 7.3, 60), 1)
  totals <- discretize(s, e, a / (e - s), step = step, origin = 0,
                       n_steps = ceiling(max(e) / step) + 1)
  naive <- naive + (sum(totals) == sum(a))
}
cat(sprintf("amount / duration as intensity: exact in %d of %d\n", naive, trials))
