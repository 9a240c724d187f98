#include "core/testing/allocation_hooks.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace tarvic::testing {

namespace {
thread_local uint64_t threadAllocations = 0;
std::atomic<uint64_t> failCountdown{0};

void* allocate(std::size_t size) {
  ++threadAllocations;
  uint64_t remaining = failCountdown.load(std::memory_order_relaxed);
  while (remaining != 0) {
    if (failCountdown.compare_exchange_weak(remaining, remaining - 1)) {
      if (remaining == 1) throw std::bad_alloc();
      break;
    }
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

uint64_t allocationsOnThisThread() { return threadAllocations; }

void failAllocationAfter(uint64_t n) { failCountdown.store(n); }

}  // namespace tarvic::testing

void* operator new(std::size_t size) { return tarvic::testing::allocate(size); }
void* operator new[](std::size_t size) { return tarvic::testing::allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
