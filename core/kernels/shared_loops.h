// The small loops that the node base, the node types and the prediction share: a trial's
// left set, a two-class trial's counts, value rows summed over samples, sums accumulated,
// for every instruction set.
#pragma once

#include <cstdint>

#include "core/kernels/instruction_sets.h"

namespace tarvic {

struct SharedKernels {
  // Bit i set where position i of at most 64 goes left of the threshold.
  uint64_t (*leftSet)(const float* values, int32_t count, float threshold);
  // The positions that go right of the threshold, and of them those whose class (0 or 1,
  // a byte each) is 1, into *ones.
  int32_t (*rightOfTwoClasses)(const float* values, const uint8_t* classes, int32_t count,
                               float threshold, int32_t* ones);
  // distribution[c] = the accumulate chain of row[c] over the samples' rows (of `classes`
  // values each), in sample order.
  void (*sumValueRows)(const float* valueRows, const int32_t* samples, int32_t count,
                       int32_t classes, float* distribution);
  // sums[c] = accumulate(sums[c], values[c]) for c < count.
  void (*accumulateEach)(float* sums, const float* values, int32_t count);
};

// The kernels compiled for a set; every set's give the same bits as the scalar ones.
const SharedKernels& sharedKernelsOf(InstructionSet set);

// The baseline's where vectors are: their lanes are four floats on every set, so a wider
// one would only change the encoding.
const SharedKernels& sharedKernels();

}  // namespace tarvic
