// How many threads the training and prediction loops run on: the OpenMP runtime's default
// (OMP_NUM_THREADS, or one per processor) until a caller sets a number. Results never
// depend on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <type_traits>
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

// A piece of work: body(piece, slot), called through a plain pointer (no allocation).
struct PieceBody {
  void* context;
  void (*call)(void* context, int64_t piece, int32_t slot);
};

// Runs body(piece, slot) for piece = 0 .. count - 1 on the calling thread and up to
// threads - 1 workers of the plug-in's own, each piece taken by the first thread to come
// free, and returns when every piece has run. `slot` (0 .. threads - 1; 0 on the calling
// thread) is one thread's alone for the call, for its scratch memory. The caller never
// waits for a worker that has not started (a descheduled worker delays at most the piece
// it holds), which a parallel region's join would. Runs everything on the calling thread
// when threads <= 1, within a parallel region, or while another call runs (nested or on
// another thread). The first exception by piece is rethrown after all pieces ran.
void runPiecesWith(int64_t count, int32_t threads, PieceBody body);

template <typename Body>
void runPieces(int64_t count, int32_t threads, Body&& body) {
  using Plain = std::remove_reference_t<Body>;
  runPiecesWith(count, threads,
                PieceBody{const_cast<void*>(static_cast<const void*>(&body)),
                          [](void* context, int64_t piece, int32_t slot) {
                            (*static_cast<Plain*>(context))(piece, slot);
                          }});
}

// Ends runPieces' workers (they start again when needed); for the plug-in's unload. Not
// while a call of runPieces runs.
void endPieceWorkers();

}  // namespace tarvic
