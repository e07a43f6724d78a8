# The unit of a mean, or of a level within a step: the unit of the totals
# read per `per`. An energy per hour is a power ("kWh" per hour is "kW"), a
# count of time per its own unit a count ("machine-hours" per hour are
# machines); any other unit stays "<unit> per <per>" ("m3 per sec").
rate_unit <- function(unit, per) {
  if (is.null(unit)) return(NULL)
  seconds <- label_seconds(per)
  if (!is.na(seconds) && seconds == per_seconds[["hour"]] &&
      grepl("^.*(W|A|VA|var)h$", unit)) {
    return(sub("h$", "", unit))
  }
  of_time <- regmatches(unit, regexec("^(.+)-(sec|min|hour|day|week|year)s?$", unit))[[1]]
  if (length(of_time) == 3L && !is.na(seconds) &&
      isTRUE(all.equal(seconds, per_seconds[[of_time[[3]]]]))) {
    return(paste0(of_time[[2]], "s"))
  }
  sprintf("%s per %s", unit, per)
}

# The length of a `per` label ("hour", "15 mins", "365.25 days") in seconds,
# read as `per` itself is (per_length()); NA for time units of numbers.
label_seconds <- function(per) {
  length <- per_length(per)
  if (is.null(length)) NA_real_ else length$count * per_seconds[[length$unit]]
}
