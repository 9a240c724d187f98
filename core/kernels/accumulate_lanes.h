// accumulate (core/accumulate.h) of a list of sums, lane by lane: inlined into each caller,
// so that its code is that of the caller's instruction set (kVectors: whether it may use
// vectors; kBuildVectors, where the build's own target has them).
#pragma once

#include <cstdint>

#include "core/kernels/vectors.h"

namespace tarvic {

#if defined(TARVIC_VECTORS)
inline constexpr bool kBuildVectors = true;
#else
inline constexpr bool kBuildVectors = false;
#endif

// sums[c] = accumulate(sums[c], values[c]) for c < count, four lanes at a time where
// vectors are: a lane's sum, once NaN, stays that NaN.
template <bool kVectors>
TARVIC_INLINE void accumulateLanes(float* sums, const float* values, int32_t count) {
  int32_t c = 0;
#if defined(TARVIC_VECTORS)
  if constexpr (kVectors) {
    for (const int32_t whole = count / 4 * 4; c < whole; c += 4) {
      Floats4 sum;
      Floats4 value;
      loadLanes(sum, sums + c);
      loadLanes(value, values + c);
      const Floats4 added = sum + value;
      sum = sum != sum ? sum : added;
      storeLanes(sums + c, sum);
    }
  }
#endif
  for (; c < count; ++c) sums[c] = sums[c] != sums[c] ? sums[c] : sums[c] + values[c];
}

}  // namespace tarvic
