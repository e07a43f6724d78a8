# Three jobs in a few lines each: a rate table by age band and calendar
# period, peak concurrency per hour beside the mean on the shipped machine
# log, and peak kW per 15 minutes of charging sessions. Written to move into
# the "Get started" vignette; the figures go to the current device.
# Usage, from the package root with the package installed:
#   Rscript tools/jobs-rates-peaks.R
library(Velmora)

# --- A rate table: events and person-years by age band and period ----------

# A cohort of 5,000 people with a birth date, a date of entry and of exit,
# and whether they had the event at exit.
set.seed(3)
n <- 5000
birth <- as.Date("1930-01-01") + sample(0:20000, n, replace = TRUE)
entry <- as.Date("2000-01-01") + sample(0:3650, n, replace = TRUE)
cohort <- data.frame(
  sex = sample(c("female", "male"), n, replace = TRUE),
  birth = birth,
  entry = entry,
  exit = pmin(entry + sample(30:4000, n, replace = TRUE), as.Date("2015-01-01")),
  event = runif(n) < 0.15
)
head(cohort, 3)

# Person-days and events by 5-year calendar period, 10-year band of age and
# sex: ages are whole years from each birth date, the event counts on the
# last day at risk.
periods <- seq(as.Date("2000-01-01"), as.Date("2015-01-01"), by = "5 years")
cells <- step_totals(cohort$entry, cohort$exit, 1, breaks = periods, by = cohort$sex,
                     age = cohort$birth, age_breaks = seq(10, 90, by = 10),
                     events = cohort$event)
cells$person_years <- cells$total / 365.25
cells$rate <- 1000 * cells$events / cells$person_years
cells$period <- format(cells$from, "%Y")
cells$age <- paste0(cells$age_from, "-", cells$age_to - 1)
head(cells[c("period", "age", "group", "person_years", "events", "rate")])

# Every day of follow-up is counted once.
sum(cells$total) == sum(as.numeric(cohort$exit - cohort$entry))

# Rates per 1,000 person-years by age band, one line per period (both sexes).
both <- aggregate(cbind(events, person_years) ~ period + age, data = cells, FUN = sum)
both$rate <- 1000 * both$events / both$person_years
rates <- reshape(both[c("period", "age", "rate")], idvar = "age", timevar = "period",
                 direction = "wide")
rates <- rates[order(rates$age), ]
rates
matplot(seq_len(nrow(rates)), as.matrix(rates[, -1]), type = "b", pch = 19, lty = 1,
        xaxt = "n", xlab = "age", ylab = "events per 1,000 person-years",
        main = "Rates by age band and calendar period")
axis(1, at = seq_len(nrow(rates)), labels = rates$age)
legend("topleft", legend = sub("rate.", "", names(rates)[-1]), col = seq_len(ncol(rates) - 1),
       lty = 1, pch = 19, title = "period from", bty = "n")

# --- Peak concurrency per hour, beside the mean, on the machine log --------

path <- system.file("extdata", "machine-log.csv", package = "Velmora")
log <- read.csv(path)
log$started <- as.POSIXct(log$started, tz = "Europe/Berlin")
log$stopped <- as.POSIXct(log$stopped, tz = "Europe/Berlin")

# With intensity 1, `mean` is the machines running on average over the
# hour and `max` the most running at once within it.
running <- step_totals(log$started, log$stopped, 1, step = "hour",
                       stats = c("mean", "max"))
head(running[running$max > 0, ])
running[which.max(running$max), ]
# The share of hours in which, at some moment, at least one machine more ran
# than on average over the hour.
mean(running$max >= running$mean + 1)

plot(running$from, running$max, type = "s", col = "grey40", xlab = "",
     ylab = "machines running", main = "Machines running: the most at once, and the mean")
lines(running$from, running$mean, type = "s", col = "firebrick")
legend("topleft", legend = c("most at once", "mean"), col = c("grey40", "firebrick"),
       lty = 1, bty = "n")

# --- Peak kW per 15 minutes, as demand charges bill it ---------------------

set.seed(1)
n <- 60
plugged <- as.POSIXct("2026-03-28 06:00", tz = "Europe/Berlin") +
  sort(runif(n, 0, 2.5 * 86400))
sessions <- data.frame(
  station = sample(c("A", "B", "C"), n, replace = TRUE),
  start = plugged,
  end = plugged + rexp(n, 1 / 7200),
  kw = sample(c(11, 22, 50), n, replace = TRUE)
)

# The largest power drawn at any instant of each quarter hour, per station,
# beside the mean power: a quarter hour that two sessions share only in
# part peaks above its mean.
quarters <- step_totals(sessions$start, sessions$end, sessions$kw, step = "15 mins",
                        by = sessions$station, stats = c("mean", "max"))
head(quarters[quarters$max > 0, ])

# The billed peak of each station: its largest quarter-hour maximum.
aggregate(max ~ group, data = quarters, FUN = max)

# And of the site, all stations together.
site <- step_totals(sessions$start, sessions$end, sessions$kw, step = "15 mins",
                    stats = c("mean", "max"))
site[which.max(site$max), ]
