#include "core/random.h"

#include <atomic>
#include <chrono>
#include <random>

namespace tarvic {

namespace {

uint64_t mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t deviceBits() {
  try {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  } catch (...) {
    return 0;  // no device: the clock and the count still differ from call to call
  }
}

}  // namespace

uint32_t freshSeed() {
  static std::atomic<uint64_t> calls{0};
  const auto ticks =
      static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  const uint64_t count = calls.fetch_add(1) + 1;
  // Each source through the mixer before the next joins, so that none cancels another.
  const uint64_t state = mix(mix(deviceBits() + kRandomGamma) ^ ticks) + count * kRandomGamma;
  return static_cast<uint32_t>(mix(state) >> 32);
}

}  // namespace tarvic
