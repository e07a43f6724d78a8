# The charging sessions of the peaks benchmarks (bench/peaks.R and
# bench/cohort-peaks.R): 1e6 sessions at 1,000 stations over a year in
# Berlin (1e5 at 100 with `quick`), Velmora's peaks and a data.table sweep.
# Sourced where `quick` and data.table are at hand.
set.seed(15)
n_sessions <- if (quick) 1e5 else 1e6
n_stations <- if (quick) 100 else 1000
year_start <- as.POSIXct("2026-01-01", tz = "Europe/Berlin")
year_seconds <- as.numeric(as.POSIXct("2027-01-01", tz = "Europe/Berlin")) - as.numeric(year_start)
plugged <- year_start + round(runif(n_sessions, 0, year_seconds - 86400))
unplugged <- plugged + round(rlnorm(n_sessions, log(5400), 0.7))
kw <- sample(c(3.7, 7.4, 11, 22), n_sessions, replace = TRUE)
station <- sprintf("station %04d", sample(n_stations, n_sessions, replace = TRUE))

velmora_peaks <- function() {
  step_totals(plugged, unplugged, kw, step = "15 mins", by = station, stats = "max",
              all_cells = FALSE)
}
# An experienced data.table user's sweep: the changes of each station in
# time order, merged at equal instants, the level as a cumulative sum per
# station (rounded, to drop the residues of adding fractional kW), and each
# level spread over the quarter hours that its time reaches; then the
# largest per station and quarter hour, with the date-time where the
# quarter hour begins, as step_totals() gives it (its other columns, the
# end, offset and length of each step, follow from that one).
data_table_peaks <- function() {
  origin <- as.numeric(year_start)
  changes <- data.table(station = c(station, station),
                        time = c(as.numeric(plugged), as.numeric(unplugged)),
                        kw = c(kw, -kw))
  changes <- changes[, .(kw = sum(kw)), keyby = .(station, time)]
  changes[, `:=`(level = round(cumsum(kw), 9), until = shift(time, type = "lead")),
          by = station]
  running <- changes[level > 0]
  first <- as.integer((running$time - origin) %/% 900)
  last <- as.integer(ceiling((running$until - origin) / 900)) - 1L
  reach <- last - first + 1L
  spread <- data.table(station = rep(running$station, reach),
                       quarter = sequence(reach, from = first),
                       level = rep(running$level, reach))
  peaks <- spread[, .(max = max(level)), keyby = .(station, quarter)]
  peaks[, from := .POSIXct(origin + 900 * quarter, tz = "Europe/Berlin")]
}
