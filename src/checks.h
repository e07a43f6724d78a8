// Guards that keep the accumulation loops inside R's memory. They reject only
// input that would make a loop read or write outside a vector; for any other
// input they do nothing, so a checked call gives exactly the totals that an
// unchecked loop would.
#ifndef VELMORA_CHECKS_H
#define VELMORA_CHECKS_H

#include <Rcpp.h>
#include <initializer_list>
#include <string>

inline std::string index_text(int value) {
  return value == NA_INTEGER ? std::string("NA") : std::to_string(value);
}

inline void check_step_count(int stepCount) {
  if (stepCount < 0) {
    Rcpp::stop("`stepCount` must be 0 or more, not %s.", index_text(stepCount));
  }
}

// A missing count arrives as INT_MIN, which would otherwise read as "no
// pulses" and return zeros as if that were the answer.
inline void check_pulse_count(int pulseCount) {
  if (pulseCount == NA_INTEGER) {
    Rcpp::stop("`pulseCount` is NA; the number of pulses to process must not be missing.");
  }
}

// Every pulse-table vector must hold the first `pulseCount` pulses.
struct TableColumn {
  R_xlen_t length;
  const char* name;
};

inline void check_table_lengths(int pulseCount, std::initializer_list<TableColumn> columns) {
  for (const TableColumn& column : columns) {
    if (pulseCount > column.length) {
      Rcpp::stop("`pulseCount` is %d, but `%s` has only %d elements.",
                 pulseCount, column.name, static_cast<double>(column.length));
    }
  }
}

// `pulse` counts from 0; messages count from 1, as R users do.
[[noreturn]] inline void stop_bad_step(const char* name, int value, int pulse,
                                        int stepCount) {
  if (value == NA_INTEGER) {
    Rcpp::stop("`%s` is NA at pulse %d; a step index must not be missing.",
               name, pulse + 1);
  }
  if (stepCount == 0) {
    Rcpp::stop("`%s` is %d at pulse %d, but the result has no steps (`stepCount` is 0).",
               name, value, pulse + 1);
  }
  Rcpp::stop("`%s` is %d at pulse %d, but the steps of the result are 0 to %d.",
             name, value, pulse + 1, stepCount - 1);
}

inline void check_step(const char* name, int value, int pulse, int stepCount) {
  // NA_INTEGER is INT_MIN, so it fails the first comparison too.
  if (value < 0 || value >= stepCount) stop_bad_step(name, value, pulse, stepCount);
}

// A boundary is read as a number, so a missing one would silently become
// INT_MIN in the arithmetic.
[[noreturn]] inline void stop_missing_boundary(const char* name, int pulse) {
  Rcpp::stop("`%s` is NA at pulse %d; a step boundary must not be missing.", name, pulse + 1);
}

inline void check_boundary(const char* name, int value, int pulse) {
  if (value == NA_INTEGER) stop_missing_boundary(name, pulse);
}

#endif
