// How many threads the training and prediction loops run on: the OpenMP runtime's default
// (OMP_NUM_THREADS, or one per processor) until a caller sets a number. Results never
// depend on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

namespace tarvic {

// Preparing up to this many values of a training (labels, the row copy of X) takes less on
// one thread than a parallel loop would wait for its team: every thread must wake, and
// the first loop of a process waits for the team to be made. The training that follows
// starts its first trees while the other threads are still coming.
inline constexpr size_t kSerialPreparationLimit = size_t{1} << 20;

// The number of threads of every parallel loop from now on.
int32_t threadCount();

// The runtime's default.
int32_t defaultThreadCount();

// The most threads a caller may set: at most kThreadsPerProcessor per processor (and at
// least kThreadsAnyMachine), and no more than the team's stacks fit in a quarter of the
// memory (the smaller of the physical memory and what this process may address).
// OpenMP ends the process when it cannot make a thread, so a count beyond is refused.
inline constexpr int32_t kThreadsPerProcessor = 4;
inline constexpr int32_t kThreadsAnyMachine = 16;
int32_t maxThreadCount();

// The rule of maxThreadCount, of the machine's figures: at least 1.
int32_t threadLimit(int32_t processors, uint64_t stackBytes, uint64_t memoryBytes);

// The stack of a worker thread: OMP_STACKSIZE (a number with an optional unit B, K, M or G;
// K when none) when it is set and valid, the system's default thread stack otherwise.
uint64_t workerStackBytes();

// Sets it to n >= 1; 0 restores the default. The pool of worker threads should be ended
// first (see the gateway's unload handler), so that no region meets a pool of another
// size, whose surplus threads would end on their own.
void setThreadCount(int32_t n);

// Runs body(k) for k = 0 .. count - 1 on a team of threadCount(), or on the calling thread
// when `serial` or there is one thread. An exception must not leave a parallel region (that
// would end the host process), so each k keeps its own and the first in order of k is
// rethrown after the join.
template <typename Body>
void forEachIndex(int64_t count, bool serial, Body&& body) {
  if (serial || threadCount() == 1) {
    for (int64_t k = 0; k < count; ++k) body(k);
    return;
  }
  std::vector<std::exception_ptr> failures(static_cast<size_t>(count));
#pragma omp parallel for schedule(dynamic, 1) num_threads(threadCount())
  for (int64_t k = 0; k < count; ++k) {
    try {
      body(k);
    } catch (...) {
      failures[static_cast<size_t>(k)] = std::current_exception();
    }
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace tarvic
