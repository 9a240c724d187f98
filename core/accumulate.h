// Single-precision accumulation with a fixed NaN: of two NaN operands a commutative add
// returns either, as the compiler orders them, and NaN bits reach the output (shares,
// predictions, the dump's "nan" and "-nan"). Every sum that the output shows keeps its
// running sum as the first operand: once NaN, it stays that NaN.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/kernels/accumulate_lanes.h"

namespace tarvic {

inline float accumulate(float sum, float value) {
  return sum != sum ? sum : sum + value;  // NaN != NaN
}

// sums[c] = accumulate(sums[c], values[c]) for c < count, four lanes at a time.
inline void accumulateEach(float* sums, const float* values, int32_t count) {
  accumulateLanes<kBuildVectors>(sums, values, count);
}

// finish(row, total) for each of `count` rows of `width` values one after another, total
// the accumulate chain of the row's values in order. The chains of eight rows advance
// together, so that their adds overlap.
template <typename Finish>
void finishRowsByTotal(float* rows, int32_t count, int32_t width, Finish&& finish) {
  if (width <= 0) return;
  constexpr int32_t kRowsAtOnce = 8;
  int32_t k = 0;
  for (; k + kRowsAtOnce <= count; k += kRowsAtOnce) {
    float* first = rows + static_cast<std::ptrdiff_t>(k) * width;
    float totals[kRowsAtOnce];
    for (int32_t r = 0; r < kRowsAtOnce; ++r) totals[r] = first[r * width];
    for (int32_t c = 1; c < width; ++c) {
#pragma GCC unroll 8
      for (int32_t r = 0; r < kRowsAtOnce; ++r) {
        totals[r] = accumulate(totals[r], first[r * width + c]);
      }
    }
    for (int32_t r = 0; r < kRowsAtOnce; ++r) finish(first + r * width, totals[r]);
  }
  for (; k < count; ++k) {
    float* row = rows + static_cast<std::ptrdiff_t>(k) * width;
    float total = row[0];
    for (int32_t c = 1; c < width; ++c) total = accumulate(total, row[c]);
    finish(row, total);
  }
}

}  // namespace tarvic
