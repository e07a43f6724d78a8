// The set-up that both routines share: the counts and the lengths of the
// pulse-table vectors checked, and the vectors' data taken as raw pointers
// once, before the pulse loop.
#ifndef VELMORA_PULSE_TABLE_H
#define VELMORA_PULSE_TABLE_H

#include <Rcpp.h>
#include <initializer_list>
#include "checks.h"

// The columns that every pulse table has; each routine reads a few more,
// which place the pulses on its grid.
struct PulseTable {
  const double* start;
  const double* end;
  const double* rate;
  const int* startStep;
  const int* endStep;
};

// Stops on a bad count or on any vector, the routine's own `placement`
// columns included, shorter than `pulseCount`, naming the first such in the
// order of the routine's arguments.
inline PulseTable checked_pulse_table(int stepCount, int pulseCount,
                                      const Rcpp::NumericVector& startTime,
                                      const Rcpp::NumericVector& endTime,
                                      const Rcpp::NumericVector& intensity,
                                      const Rcpp::IntegerVector& startStep,
                                      const Rcpp::IntegerVector& endStep,
                                      std::initializer_list<TableColumn> placement) {
  check_step_count(stepCount);
  check_pulse_count(pulseCount);
  check_table_lengths(pulseCount, {{startTime.size(), "startTime"},
                                    {endTime.size(), "endTime"},
                                    {intensity.size(), "intensity"},
                                    {startStep.size(), "startStep"},
                                    {endStep.size(), "endStep"}});
  check_table_lengths(pulseCount, placement);
  return {startTime.begin(), endTime.begin(), intensity.begin(), startStep.begin(),
          endStep.begin()};
}

#endif
