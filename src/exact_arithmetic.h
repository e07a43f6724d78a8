// Exact arithmetic for the accumulation loops.
#ifndef VELMORA_EXACT_ARITHMETIC_H
#define VELMORA_EXACT_ARITHMETIC_H

// Every product must be rounded to double before it is added: a fused
// multiply-add rounds once and gives other totals in the last bit. GCC fuses
// across statements by default wherever the target has FMA (arm64 always),
// and clang fuses within an expression, so contraction is switched off for
// the whole translation unit. Include this header before any other, so that
// every function of the unit, inlined helpers included, is compiled alike.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <cmath>

// `first + second` as x86 computes it, whichever operand order the compiler
// emits. Addition commutes bit for bit unless both operands are NaN; then x86
// returns the first one, and that payload is what tells R's NA from NaN. The
// compiler treats addition as commutative and may swap the operands (it does
// when one is loop-invariant, or with three-operand AVX encodings), so the
// NaN case is made explicit. `first` is always an arithmetic result here, a
// quiet NaN if any, so returning it unchanged is what the hardware would do.
inline double add_nan_first(double first, double second) {
  return std::isnan(first) ? first : first + second;
}

#endif
