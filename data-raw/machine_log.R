# Makes inst/extdata/machine-log.csv: a made-up log of machine runs over a
# week, one row per run, with local start and stop times as text, as a
# plant's export would have them. Run from the package root:
#   Rscript data-raw/machine_log.R
set.seed(20260309)
machines <- sprintf("M%02d", 1:8)
runs <- do.call(rbind, lapply(machines, function(machine) {
  n <- 25
  gaps <- rexp(n, 1 / (4 * 3600))
  lengths <- rexp(n, 1 / (3 * 3600))
  start <- as.POSIXct("2026-03-09 06:00", tz = "Europe/Berlin") + cumsum(gaps + c(0, lengths[-n]))
  data.frame(machine = machine, started = format(round(start, "mins")),
             stopped = format(round(start + lengths, "mins")))
}))
runs <- runs[order(runs$started), ]
write.csv(runs, "inst/extdata/machine-log.csv", row.names = FALSE)
