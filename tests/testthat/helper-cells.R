# Tables of cells where time or events outside the bands, or follow-up of
# length zero, are expected and said: the warnings and messages muffled.
quietly_outside <- function(expr) {
  withCallingHandlers(expr,
    velmora_warning_outside_bands = function(w) invokeRestart("muffleWarning"),
    velmora_warning_outside_grid = function(w) invokeRestart("muffleWarning"),
    velmora_message_zero_length = function(m) invokeRestart("muffleMessage"))
}

# Completed years between an origin and each day by the calendar, as a
# person counts them; from 29 February, the anniversary is 1 March in other
# years.
years_on_day <- function(day, origin) {
  d <- as.POSIXlt(day)
  b <- as.POSIXlt(origin)
  year <- d$year + 1900
  leap <- (year %% 4 == 0 & year %% 100 != 0) | year %% 400 == 0
  month <- b$mon
  mday <- b$mday
  moved <- month == 1 & mday == 29 & !leap
  month[moved] <- 2
  mday[moved] <- 1
  d$year - b$year - (d$mon < month | (d$mon == month & d$mday < mday))
}

# Day by day on every scale at once: each day of each Date pulse, with its
# step, its band on each scale (`origins` and `breaks`, named lists), its
# group, its intensity and, on its last day (the day of a pulse of length
# zero), its events by type. The cells that some day reaches, in the order
# of group, bands and step, with the time and the events of each type.
cells_by_days <- function(start, end, intensity, origins, breaks, grid, group, events,
                          types = NULL) {
  n <- length(start)
  if (length(intensity) == 1L) intensity <- rep(intensity, n)
  type <- if (is.null(types)) rep("events", n) else as.character(events)
  count <- if (is.null(types)) as.numeric(events) else as.numeric(!is.na(events))
  types <- types %||% "events"
  rows <- lapply(seq_len(n), function(i) {
    last <- max(as.numeric(start[[i]]), as.numeric(end[[i]]) - 1)
    days <- as.Date(seq(as.numeric(start[[i]]), last), origin = "1970-01-01")
    day <- data.frame(day = days, time = if (end[[i]] > start[[i]]) intensity[[i]] else 0,
                      group = group[[i]])
    for (t in types) {
      day[[t]] <- c(rep(0, length(days) - 1), if (!is.na(type[[i]]) && type[[i]] == t) count[[i]] else 0)
    }
    for (s in names(origins)) {
      o <- origins[[s]]
      day[[paste0("band_", s)]] <- findInterval(years_on_day(days, rep(o[[min(i, length(o))]],
                                                                       length(days))),
                                                breaks[[s]])
    }
    day
  })
  days <- do.call(rbind, rows)
  days$step <- findInterval(as.numeric(days$day), as.numeric(grid))
  keep <- days$step >= 1 & days$step < length(grid)
  for (s in names(origins)) {
    band <- days[[paste0("band_", s)]]
    keep <- keep & band >= 1 & band < length(breaks[[s]])
  }
  days <- days[keep, ]
  keys <- c("group", paste0("band_", names(origins)), "step")
  if (nrow(days) == 0L) return(days[c(keys, "time", types)])
  cells <- aggregate(days[c("time", types)], by = days[keys], FUN = sum)
  cells[do.call(order, unname(as.list(cells[keys]))), ]
}
