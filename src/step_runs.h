// Additions over a run of consecutive steps: the whole steps of one pulse.
// Every step of a run receives the same value. The order of the two operands
// of an addition matters only where both are NaN, so the NaN case is decided
// once per run and the common case is a plain loop.
#ifndef VELMORA_STEP_RUNS_H
#define VELMORA_STEP_RUNS_H

#include <cmath>

// steps[k] + value for k in [0, count), when value is a number. Adding a
// number commutes bit for bit, whatever the step holds (a NaN step stays that
// NaN), so the compiler is free to order the operands as it likes.
inline void add_number_to_run(double* steps, int count, double value) {
  for (int k = 0; k < count; ++k) steps[k] = steps[k] + value;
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
