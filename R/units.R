# The unit of a mean, or of a level within a step: the unit of the totals
# read per `per`. An energy per hour is a power ("kWh" per hour is "kW"), a
# count of time per its own unit a count ("machine-hours" per hour are
# machines); any other unit stays "<unit> per <per>" ("m3 per sec").
rate_unit <- function(unit, per) {
  if (is.null(unit)) return(NULL)
  seconds <- per_seconds(per)
  if (!is.na(seconds) && seconds == 3600 && grepl("^.*(W|A|VA|var)h$", unit)) {
    return(sub("h$", "", unit))
  }
  of_time <- regmatches(unit, regexec("^(.+)-(sec|second|min|minute|hour|day|week|year)s?$",
                                      unit))[[1]]
  if (length(of_time) == 3L && !is.na(seconds) &&
      isTRUE(all.equal(seconds, unit_seconds[[of_time[[3]]]]))) {
    return(paste0(of_time[[2]], "s"))
  }
  sprintf("%s per %s", unit, per)
}

unit_seconds <- c(sec = 1, second = 1, min = 60, minute = 60, hour = 3600, day = 86400,
                  week = 604800, year = 365.25 * 86400)

# The length of a `per` label ("hour", "15 mins", "365.25 days") in seconds,
# NA when it is in time units of numbers or not read.
per_seconds <- function(per) {
  parts <- regmatches(per, regexec("^\\s*([0-9.]+)?\\s*([a-z]+?)s?\\s*$", per))[[1]]
  if (length(parts) != 3L || !parts[[3]] %in% names(unit_seconds)) return(NA_real_)
  count <- if (nzchar(parts[[2]])) suppressWarnings(as.numeric(parts[[2]])) else 1
  count * unit_seconds[[parts[[3]]]]
}
