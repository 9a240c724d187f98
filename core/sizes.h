// Sizes that follow from parameters and data shapes, computed in 64 bits and checked
// before anything of that size is allocated: a product that wraps would allocate too
// little and then write past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

namespace tarvic {

// Where a sum or product would not fit 64 bits: larger than anything a check passes.
inline constexpr uint64_t kSizeOverflow = ~uint64_t{0};

inline uint64_t sizeProduct(uint64_t a, uint64_t b) {
  if (a != 0 && b > kSizeOverflow / a) return kSizeOverflow;
  return a * b;
}

inline uint64_t sizeSum(uint64_t a, uint64_t b) {
  return b > kSizeOverflow - a ? kSizeOverflow : a + b;
}

// A count taken as a size: negative counts are none.
inline uint64_t sizeOf(int64_t count) { return count > 0 ? static_cast<uint64_t>(count) : 0; }

// a * b elements for a structure that grows as a training goes on (nodes, statistics
// slots): std::bad_alloc where the count would not fit this build's address space.
inline size_t elementCount(uint64_t a, uint64_t b) {
  const uint64_t count = sizeProduct(a, b);
  if (count > static_cast<uint64_t>(PTRDIFF_MAX)) throw std::bad_alloc();
  return static_cast<size_t>(count);
}

// A size this build cannot address: no allocation could honour it.
class SizeError : public std::length_error {
 public:
  using std::length_error::length_error;
};

// Whether a block of this many bytes can exist in this build's address space.
bool addressable(uint64_t bytes);

// What the process can still be given: the memory the system has free (swap included),
// within the process's address-space limit; the largest 64-bit value where unknown.
uint64_t availableMemoryBytes();
// Caps what availableMemoryBytes says for the rest of the process (kSizeOverflow: no cap),
// for tests of what a training does where memory is short.
void capAvailableMemory(uint64_t bytes);

// Whether a need of `bytes` is within what this build addresses and, from kMemoryAskedFrom
// on, within `available` (availableMemoryBytes): what requireMemory passes. Asking the
// system costs more than a small call takes; below that, an allocation that fails says so
// itself.
inline constexpr uint64_t kMemoryAskedFrom = uint64_t{64} << 20;
bool fitsInMemory(uint64_t bytes, uint64_t available);

// Refuses, before anything is allocated, a need of `bytes` for `what` (a noun phrase for
// the message): SizeError when this build cannot address it, std::bad_alloc when the
// memory is short.
void requireMemory(uint64_t bytes, const std::string& what);

}  // namespace tarvic
