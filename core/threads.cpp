/*
 * Keeps one process-wide thread count, which overrides the OpenMP default while it is above 0.
 */
#include "core/threads.h"

#include <omp.h>

#include <atomic>

namespace tarvic {

namespace {

std::atomic<int32_t> chosenThreads{0};  // 0: the runtime's default

}  // namespace

int32_t defaultThreadCount() { return omp_get_max_threads(); }

int32_t threadCount() {
  // Read once, so the value tested is the one returned.
  const int32_t chosen = chosenThreads.load(std::memory_order_relaxed);
  return chosen > 0 ? chosen : defaultThreadCount();
}

void setThreadCount(int32_t n) { chosenThreads.store(n > 0 ? n : 0, std::memory_order_relaxed); }

}  // namespace tarvic
