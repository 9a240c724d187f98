// How many threads the training and prediction loops run on: the OpenMP runtime's default
// (OMP_NUM_THREADS, or one per processor) until a caller sets a number. Results never
// depend on it.
#pragma once

#include <cstdint>

namespace tarvic {

// The number of threads of every parallel loop from now on.
int32_t threadCount();

// The runtime's default.
int32_t defaultThreadCount();

// Sets it to n >= 1; 0 restores the default. The pool of worker threads should be ended
// first (see the gateway's unload handler), so that no region meets a pool of another
// size, whose surplus threads would end on their own.
void setThreadCount(int32_t n);

}  // namespace tarvic
