#include "core/random.h"

namespace tarvic {

namespace {
thread_local uint64_t state = 0;
}

void srand(uint32_t seed) { state = seed; }

uint64_t randomStep() {
  state += kRandomGamma;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t randomState() { return state; }

void skipRandomSteps(uint64_t steps) { state += steps * kRandomGamma; }

}  // namespace tarvic
