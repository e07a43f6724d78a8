# The cost of the exported verbs' dispatch to their vector form (moving the
# positional arguments one place along, past `data`): each exported call
# against its vector form called directly, alternated in one process, the
# best of 9 runs of 5,000 calls.
# Usage: Rscript bench/dispatch.R (with the package installed)
library(Velmora)
s <- c(0.5, 1)
e <- c(1.5, 3)
i <- c(2, 3)
x <- example_pulses
vector_form <- list(discretize = Velmora:::discretize_pulses,
                    step_totals = Velmora:::step_totals_of_pulses,
                    step_breaks = Velmora:::step_breaks_of_pulses)
pairs <- list(
  discretize = list(function() discretize(s, e, i),
                    function() vector_form$discretize(s, e, i)),
  discretize_named = list(function() discretize(start = s, end = e, intensity = i),
                          function() vector_form$discretize(start = s, end = e, intensity = i)),
  step_totals = list(function() step_totals(s, e, i, step = 0.5),
                     function() vector_form$step_totals(s, e, i, step = 0.5)),
  step_breaks = list(function() step_breaks(s, e),
                     function() vector_form$step_breaks(s, e)),
  totals_hour = list(function() step_totals(x$start, x$end, x$intensity, step = "hour"),
                     function() vector_form$step_totals(x$start, x$end, x$intensity,
                                                        step = "hour"))
)
n <- 5000
for (name in names(pairs)) {
  seconds <- matrix(NA, 9, 2)
  for (run in 1:9) {
    for (j in 1:2) {
      seconds[run, j] <- system.time(for (k in seq_len(n)) pairs[[name]][[j]]())[["elapsed"]]
    }
  }
  best <- apply(seconds, 2, min) / n * 1e6
  cat(sprintf("%-17s exported %6.1f us, vector form %6.1f us, dispatch %5.1f us\n", name,
              best[1], best[2], best[1] - best[2]))
}

# The dispatch alone, on a vector form that does nothing: free of the noise
# of the work that the comparisons above include.
vector_arguments <- Velmora:::vector_arguments
nothing <- function(start, end, intensity, step = 1, origin = NULL, n_steps = NULL,
                    breaks = NULL, by = NULL, tz = NULL, amount = NULL, per = NULL) NULL
formal_names <- names(formals(nothing))
verb <- function(data, start, end, intensity, step = 1, origin = NULL, n_steps = NULL,
                 breaks = NULL, by = NULL, tz = NULL, amount = NULL, per = NULL) {
  if (!missing(data) && is.data.frame(data)) return(NULL)
  call <- environment()
  do.call(nothing, vector_arguments(call, sys.call(), parent.frame(), formal_names, call))
}
alone <- list(
  positional = list(function() verb(s, e, 1), function() nothing(s, e, 1)),
  with_step = list(function() verb(s, e, 1, step = 2), function() nothing(s, e, 1, step = 2)),
  named = list(function() verb(start = s, end = e, intensity = 1),
               function() nothing(start = s, end = e, intensity = 1))
)
n <- 50000
for (name in names(alone)) {
  seconds <- sapply(1:7, function(run) {
    sapply(alone[[name]], function(f) system.time(for (k in seq_len(n)) f())[["elapsed"]])
  })
  best <- apply(seconds, 1, min) / n * 1e6
  cat(sprintf("dispatch alone, %-10s %.1f us\n", name, best[1] - best[2]))
}
