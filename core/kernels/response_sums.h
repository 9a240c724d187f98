// The trial loop of the regression node type where its sums are exact (see
// exactSumsOf in core/node_reg.h): each trial's left sum in any order, for every
// instruction set.
#pragma once

#include <cstdint>

#include "core/kernels/instruction_sets.h"

namespace tarvic {

struct ResponseKernels {
  // Per trial k < trials, over the values values[k * count + i] of the count responses:
  // leftSums[k] the sum of the responses that do not go right of thresholds[k], added in
  // lanes (the same bits as in sample order only where every such sum is exact), and
  // leftCounts[k] their number.
  void (*sumLeftSides)(const float* responses, int32_t count, const float* values, int32_t trials,
                       const float* thresholds, double* leftSums, int32_t* leftCounts);
};

// The kernels compiled for a set.
const ResponseKernels& responseKernelsOf(InstructionSet set);

// The widest set's that runs here.
const ResponseKernels& responseKernels();

}  // namespace tarvic
