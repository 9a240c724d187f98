// Test-only replacement of the global operator new: counts the calling thread's
// allocations, keeps the live and the peak number of bytes of all threads, and can make a
// chosen allocation fail, from any thread.
#pragma once

#include <cstdint>

namespace tarvic::testing {

// Allocations made by the calling thread so far.
uint64_t allocationsOnThisThread();

// Bytes allocated and not yet freed, by all threads.
int64_t liveBytes();
// The most live bytes since the last resetPeakBytes (or the start).
int64_t peakBytes();
void resetPeakBytes();

// The n-th allocation from now on (1 = the next one), on any thread, throws
// std::bad_alloc; 0 disarms.
void failAllocationAfter(uint64_t n);

}  // namespace tarvic::testing
