// The loops over value rows of the naive cost-sensitive node type: a trial's sums of both
// children, their Gini impurities, the rows moved with their samples, two-class trials side
// by side, for every instruction set.
#pragma once

#include <cstdint>

#include "core/kernels/instruction_sets.h"

namespace tarvic {

// Sums of up to this many classes keep their chains in registers; more go to memory.
inline constexpr int32_t kRegisterClasses = 32;

// The loops of a trial, for one instruction set and class count.
struct ValueKernels {
  // Both children's sums over rows of numClasses values, the right child's count
  // returned; null above 32 classes.
  int32_t (*sumSides)(const float* rows, int32_t count, const float* values, float threshold,
                      float* left, float* right);
  // The same for any number of classes.
  int32_t (*sumSidesInMemory)(const float* rows, int32_t classes, int32_t count,
                              const float* values, float threshold, float* left, float* right);
  // giniOfValueSums of one or two children.
  void (*ginis)(const float* const* sums, int32_t children, int32_t classes,
                const float* sampleCounts, double* impurities);
  // The same for both trial children; null above 32 classes.
  void (*childGinis)(const float* const* sums, const float* sampleCounts, double* impurities);
  // The applied split's samples and value rows, in order, to the left child's range or
  // the right one's.
  void (*moveRows)(const int32_t* fromSamples, int32_t* toSamples, const float* from, float* to,
                   int32_t classes, int32_t count, int32_t leftCount, const float* values,
                   float threshold);
  // Two classes only (else null): trials of several features at once, each trial's
  // left sums, right sums and right child's count.
  void (*sumTwoClassTrials)(const float* rows, int32_t count, const float* values, int32_t trials,
                            const float* thresholds, float* sums, int32_t* rights);
};

// The kernels compiled for a set, for `classes` classes; every set's give the same bits as
// the scalar ones.
ValueKernels valueKernelsOf(InstructionSet set, int32_t classes);

// Those that pay for `classes` classes on this processor: the widest set's where 512-bit
// vectors pay (sums of more than 8 classes, impurities of 8 or more), else the 256-bit
// ones, rows moved with the baseline's.
ValueKernels valueKernels(int32_t classes);

}  // namespace tarvic
