# Three jobs in the data-frame form, as their users would write them: energy
# of charging sessions from a CSV in Amsterdam across the October clock
# change, person-years by calendar year and sex from a tibble, and machine
# utilisation per machine-hour with a weekday x hour heatmap.
# Usage: Rscript tools/jobs-data-frames.R [directory for the figures]
# Needs Velmora installed, and ggplot2 and tibble for the figures and job 2.
library(Velmora)
library(ggplot2)
figures <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(figures)) figures <- tempdir()
save_figure <- function(plot, name) {
  for (size in list(c(700, 450), c(1400, 900))) {
    file <- file.path(figures, sprintf("%s-%d.png", name, size[[1]]))
    png(file, width = size[[1]], height = size[[2]])
    print(plot)
    dev.off()
  }
}

# --- A CSV of charging sessions, as a charge point operator exports it ------
# Times in UTC with the zone marked, since local text is ambiguous in the
# repeated hour of 25 October.
set.seed(18)
n <- 400
plugged <- as.POSIXct("2026-10-23 12:00", tz = "UTC") + sort(runif(n, 0, 4 * 86400))
minutes <- round(rexp(n, 1 / 150))
minutes[1:5] <- 0  # a few sessions that only registered energy
csv <- tempfile(fileext = ".csv")
write.csv(data.frame(
  site = sample(c("Zuidas", "Sloterdijk", "Noord"), n, replace = TRUE),
  connector = sample(c("CCS", "Type2"), n, replace = TRUE, prob = c(1, 3)),
  start = format(plugged, "%Y-%m-%dT%H:%M:%SZ"),
  end = format(plugged + 60 * minutes, "%Y-%m-%dT%H:%M:%SZ"),
  kwh = round(pmax(0.5, minutes / 60 * runif(n, 3, 11)), 1)
), csv, row.names = FALSE)

# Job 1: energy per 15 minutes and per day and site, in Amsterdam.
sessions <- read.csv(csv)
sessions$start <- as.POSIXct(sessions$start, tz = "UTC", format = "%Y-%m-%dT%H:%M:%SZ")
sessions$end <- as.POSIXct(sessions$end, tz = "UTC", format = "%Y-%m-%dT%H:%M:%SZ")
quarters <- step_totals(sessions, start, end, amount = kwh, step = "15 mins",
                        tz = "Europe/Amsterdam", per = "hour", unit = "kWh")
daily <- step_totals(sessions, start, end, amount = kwh, step = "day",
                     tz = "Europe/Amsterdam", by = c(site, connector), per = "hour",
                     unit = "kWh")
# The repeated hour: 02:00 to 03:00 twice, told apart by the offset.
print(quarters[quarters$from >= as.POSIXct("2026-10-25 01:45", tz = "Europe/Amsterdam"), ][1:10, ])
print(head(daily[daily$site == "Zuidas", ], 8))
# Every kWh is in the tables (to the rounding of decimal kWh; whole amounts
# are kept exactly).
stopifnot(all.equal(sum(quarters$total), sum(sessions$kwh)),
          all.equal(sum(daily$total), sum(sessions$kwh)))
save_figure(autoplot(quarters, unit = "kWh"), "job1-quarters")
save_figure(autoplot(daily, type = "bars", value = "total"), "job1-daily")

# Job 2: person-years by calendar year and sex, from a tibble.
set.seed(2)
n <- 2000
entry <- as.Date("2015-01-01") + sample(0:2500, n, replace = TRUE)
cohort <- tibble::tibble(
  sex = factor(sample(c("female", "male"), n, replace = TRUE), levels = c("female", "male")),
  entry = entry,
  exit = entry + sample(30:2000, n, replace = TRUE)
)
person_years <- cohort |>
  step_totals(entry, exit, 1, step = "year", by = sex, per = 365.25, unit = "person-years")
print(person_years)
save_figure(autoplot(person_years, type = "bars", value = "total"), "job2-person-years")

# Job 3: utilisation per machine-hour, with a weekday x hour heatmap.
log <- read.csv(system.file("extdata", "machine-log.csv", package = "Velmora"))
log$started <- as.POSIXct(log$started, tz = "Europe/Berlin")
log$stopped <- as.POSIXct(log$stopped, tz = "Europe/Berlin")
use <- step_totals(log, started, stopped, 1, step = "hour", by = machine, per = "hour")
print(head(use[use$total > 0, ]))
save_figure(autoplot(use[use$machine %in% c("M01", "M02", "M03"), ], type = "bars",
                     unit = "machine-hours"), "job3-machines")
use$weekday <- factor(format(use$from, "%a"), levels = format(as.Date("2026-03-02") + 0:6, "%a"))
use$hour <- as.integer(format(use$from, "%H"))
cells <- aggregate(mean ~ weekday + hour, data = use, FUN = mean)
heatmap <- ggplot(cells, aes(hour, weekday, fill = mean)) + geom_tile() +
  scale_fill_viridis_c(name = "utilisation") + labs(x = "hour of the day", y = NULL)
save_figure(heatmap, "job3-heatmap")
cat("figures in", figures, "\n")
