// Additions over a run of consecutive steps: the whole steps of one pulse.
// Every step of a run receives the same value, and the steps are independent
// of one another, so they can be added in any grouping without changing a
// bit; only the order of the two operands within each addition matters, and
// only where both are NaN.
#ifndef VELMORA_STEP_RUNS_H
#define VELMORA_STEP_RUNS_H

#include <cmath>
#include <cstring>

// steps[k] + value for k in [0, count), when value is a number. Adding a
// number commutes bit for bit, whatever the step holds (a NaN step stays that
// NaN), so the operand order is free here.
inline void add_number_to_run(double* steps, int count, double value) {
  int k = 0;
#if defined(__GNUC__)
  // Two steps per instruction: each lane is the same IEEE addition as the
  // scalar one.
  typedef double pair __attribute__((vector_size(16)));
  const pair values = {value, value};
  for (; k + 2 <= count; k += 2) {
    pair sums;
    std::memcpy(&sums, steps + k, sizeof sums);
    sums = sums + values;
    std::memcpy(steps + k, &sums, sizeof sums);
  }
#endif
  for (; k < count; ++k) steps[k] = steps[k] + value;
}

// steps[k] = steps[k] + value: the step's value is the first operand, so a
// NaN already in a step stays; a number step takes the NaN value.
inline void add_to_run(double* steps, int count, double value) {
  if (!std::isnan(value)) {
    add_number_to_run(steps, count, value);
    return;
  }
  for (int k = 0; k < count; ++k) {
    if (!std::isnan(steps[k])) steps[k] = steps[k] + value;
  }
}

// steps[k] = value + steps[k]: the new value is the first operand, so a NaN
// value replaces whatever the step held. `value` is a product, hence a quiet
// NaN if any, which is what the addition would return.
inline void add_run_first(double value, double* steps, int count) {
  if (!std::isnan(value)) {
    add_number_to_run(steps, count, value);
    return;
  }
  for (int k = 0; k < count; ++k) steps[k] = value;
}

#endif
