/*
 * Replaces the program's global new and delete with forms that keep count. Each new goes through
 * allocate, which stores the size in front of the block, and each delete through release, which
 * reads it back. The byte totals and the failure countdown are atomics shared by all threads; the
 * allocation count is the thread's own and needs no synchronization.
 */
#include "core/testing/allocation_hooks.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace tarvic::testing {

namespace {
thread_local uint64_t threadAllocations = 0;
std::atomic<uint64_t> failCountdown{0};
std::atomic<int64_t> live{0};
std::atomic<int64_t> peak{0};

// Every block starts with its size, so that any form of delete can count it.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocate(std::size_t size) {
  // Counted before anything can fail, so failed attempts are included.
  ++threadAllocations;
  uint64_t remaining = failCountdown.load(std::memory_order_relaxed);
  while (remaining != 0) {
    // A failed exchange reloads remaining, so an allocation takes one count at most and the
    // countdown cannot pass below 0. Armed with 2, the first allocation makes it 1 and goes on;
    // the second makes it 0, which disarms it, and throws.
    if (failCountdown.compare_exchange_weak(remaining, remaining - 1)) {
      if (remaining == 1) throw std::bad_alloc();
      break;
    }
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  const int64_t now = live.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
  int64_t highest = peak.load();
  // Another thread may raise the peak meanwhile: the reloaded highest then ends the loop if it is
  // at least now.
  while (now > highest && !peak.compare_exchange_weak(highest, now)) {
  }
  // The header's length is a multiple of the strictest fundamental alignment, so the caller's
  // pointer stays aligned.
  return block + kHeader;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(p) - kHeader;
  live.fetch_sub(static_cast<int64_t>(*reinterpret_cast<std::size_t*>(block)));
  std::free(block);
}
}  // namespace

uint64_t allocationsOnThisThread() { return threadAllocations; }

int64_t liveBytes() { return live.load(); }
int64_t peakBytes() { return peak.load(); }
void resetPeakBytes() { peak.store(live.load()); }

void failAllocationAfter(uint64_t n) { failCountdown.store(n); }

}  // namespace tarvic::testing

void* operator new(std::size_t size) { return tarvic::testing::allocate(size); }
void* operator new[](std::size_t size) { return tarvic::testing::allocate(size); }
void operator delete(void* p) noexcept { tarvic::testing::release(p); }
void operator delete[](void* p) noexcept { tarvic::testing::release(p); }
void operator delete(void* p, std::size_t) noexcept { tarvic::testing::release(p); }
void operator delete[](void* p, std::size_t) noexcept { tarvic::testing::release(p); }

// The library's own nothrow forms may not forward to the ones above (a sanitizer's runtime
// replaces them), and their blocks reach the delete above.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return tarvic::testing::allocate(size);
  } catch (const std::bad_alloc&) {
    // A forced failure also ends here, as null.
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { tarvic::testing::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { tarvic::testing::release(p); }
