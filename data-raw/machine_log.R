# Makes inst/extdata/machine-log.csv: a made-up log of machine runs over one
# week, Monday 9 to Sunday 15 March 2026, one row per run, with local start
# and stop times as text, as a plant's export would have them. Times are in
# whole minutes; every run lasts a minute or more, and a machine's next run
# starts a minute or more after its last one stopped. Run from the package
# root:
#   Rscript data-raw/machine_log.R
set.seed(20260309)
week_start <- as.POSIXct("2026-03-09 00:00", tz = "Europe/Berlin")
week_end <- as.POSIXct("2026-03-16 00:00", tz = "Europe/Berlin")
machines <- sprintf("M%02d", 1:8)
runs <- do.call(rbind, lapply(machines, function(machine) {
  n <- 40
  gaps <- pmax(1, round(rexp(n, 1 / (4 * 60))))
  lengths <- pmax(1, round(rexp(n, 1 / (3 * 60))))
  # Minutes after 06:00 on Monday; every run starts after the previous stop.
  start <- 6 * 60 + cumsum(gaps + c(0, lengths[-n]))
  started <- week_start + 60 * start
  stopped <- started + 60 * lengths
  keep <- stopped <= week_end
  data.frame(machine = machine, started = format(started[keep], "%Y-%m-%d %H:%M:%S"),
             stopped = format(stopped[keep], "%Y-%m-%d %H:%M:%S"))
}))
runs <- runs[order(runs$started, runs$machine), ]
write.csv(runs, "inst/extdata/machine-log.csv", row.names = FALSE)
