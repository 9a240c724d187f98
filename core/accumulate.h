// Single-precision accumulation with a fixed NaN: of two NaN operands a commutative add
// returns either, as the compiler orders them, and NaN bits reach the output (shares,
// predictions, the dump's "nan" and "-nan"). Every sum that the output shows keeps its
// running sum as the first operand: once NaN, it stays that NaN.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/vectors.h"

namespace tarvic {

inline float accumulate(float sum, float value) {
  return sum != sum ? sum : sum + value;  // NaN != NaN
}

// sums[c] = accumulate(sums[c], values[c]) for c < count, four lanes at a time.
inline void accumulateEach(float* sums, const float* values, int32_t count) {
  int32_t c = 0;
#if defined(TARVIC_VECTORS)
  for (; c + 4 <= count; c += 4) {
    Floats4 sum;
    Floats4 value;
    std::memcpy(&sum, sums + c, sizeof sum);
    std::memcpy(&value, values + c, sizeof value);
    const Floats4 added = sum + value;
    sum = sum != sum ? sum : added;
    std::memcpy(sums + c, &sum, sizeof sum);
  }
#endif
  for (; c < count; ++c) sums[c] = accumulate(sums[c], values[c]);
}

}  // namespace tarvic
