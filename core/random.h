// The random source of training: one splitmix64 state per thread.
//
// Every random decision of training draws from here, and nothing else does. A tree
// reseeds its thread before it grows, so what it draws depends only on its seed. The
// generator is pinned (not the C library's) so that anyone can reproduce a forest from
// its seed.
#pragma once

#include <cstdint>

namespace tarvic {

// The state advances by this constant at every step.
inline constexpr uint64_t kRandomGamma = 0x9E3779B97F4A7C15ull;

namespace detail {
inline thread_local uint64_t randomState = 0;
}  // namespace detail

// Restarts the calling thread's generator: state = seed, zero-extended.
inline void srand(uint32_t seed) { detail::randomState = seed; }

// The splitmix64 output of a state.
inline uint64_t mixState(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// One splitmix64 step of the calling thread's generator.
inline uint64_t randomStep() { return mixState(detail::randomState += kRandomGamma); }

// The step that follows `state` by `k + 1` steps, without touching any generator: draw k
// (counted from 0) of a run of draws that starts at `state`. A search reads its draws by
// position, so that nothing need hold them all.
inline uint64_t randomStepAt(uint64_t state, uint64_t k) {
  return mixState(state + (k + 1) * kRandomGamma);
}

// 0 to 32767 inclusive: a step shifted right by 49. Serves the fractions
// rand() / 32767.0f, both ends reachable.
inline int randOf(uint64_t step) { return static_cast<int>(step >> 49); }
inline int rand() { return randOf(randomStep()); }
// The fraction rand() / 32767 in single precision of a step, and of the next step.
inline float fractionOf(uint64_t step) { return static_cast<float>(randOf(step)) / 32767.0f; }
inline float randomFraction() { return fractionOf(randomStep()); }

// An index in 0 to n - 1 for n >= 1: floor(step * n / 2^64), one step per draw.
// (rand() modulo n would never reach indices beyond 32767, and favours the low ones.)
inline int32_t indexOf(uint64_t step, int32_t n) {
  const uint64_t count = static_cast<uint32_t>(n);
  // High 64 bits of the 96-bit product, from 32-bit halves: portable, no 128-bit type.
  const uint64_t high = (step >> 32) * count;
  const uint64_t low = (step & 0xFFFFFFFFu) * count;
  return static_cast<int32_t>((high + (low >> 32)) >> 32);
}
inline int32_t randomIndex(int32_t n) { return indexOf(randomStep(), n); }

// A seed for a training that was given none: a different one on every call, from the
// system's random device mixed with a high-resolution clock and a count of the calls.
uint32_t freshSeed();

// The calling thread's raw state; tests count steps with it.
inline uint64_t randomState() { return detail::randomState; }

// Advances the calling thread's generator by `steps` steps without mixing any of them: the
// state after it is the one that `steps` calls of randomStep() would leave.
inline void skipRandomSteps(uint64_t steps) { detail::randomState += steps * kRandomGamma; }

}  // namespace tarvic
