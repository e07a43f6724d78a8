# Makes data/example_pulses.rda: a small made-up table of pulses over two
# days, such as the flows of a few pumps that run at a steady rate for a
# while. Run from the package root: Rscript data-raw/example_pulses.R
set.seed(20260302)
n <- 40
day_start <- as.POSIXct("2026-03-02 00:00:00", tz = "UTC")
start <- day_start + sort(round(runif(n, 0, 46 * 3600) / 60) * 60)
# Lengths from a few minutes to a few hours, whole minutes.
duration <- pmax(5, round(rexp(n, rate = 1 / 90))) * 60
end <- start + duration
intensity <- round(rlnorm(n, meanlog = log(2), sdlog = 0.6), 2)
example_pulses <- data.frame(start = start, end = end, intensity = intensity)
save(example_pulses, file = "data/example_pulses.rda", compress = "xz", version = 2)
