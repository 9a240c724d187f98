// Counts the steps the calling thread's generator took since it was seeded, from its
// state alone (every step adds the same odd constant).
#pragma once

#include <cstdint>

#include "core/random.h"

namespace tarvic::testing {

inline uint64_t stepsSince(uint32_t seed) {
  // Inverse of the increment modulo 2^64, by Newton's iteration.
  uint64_t inverse = kRandomGamma;
  for (int i = 0; i < 6; ++i) inverse *= 2 - kRandomGamma * inverse;
  return (randomState() - seed) * inverse;
}

}  // namespace tarvic::testing
