// Test-only replacement of the global operator new: counts the calling thread's
// allocations and can make a chosen allocation fail, from any thread.
#pragma once

#include <cstdint>

namespace tarvic::testing {

// Allocations made by the calling thread so far.
uint64_t allocationsOnThisThread();

// The n-th allocation from now on (1 = the next one), on any thread, throws
// std::bad_alloc; 0 disarms.
void failAllocationAfter(uint64_t n);

}  // namespace tarvic::testing
