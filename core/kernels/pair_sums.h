// The loops over the pair sums of the cost-sensitive node type: sums of a table's rows of
// class-pair costs, and the pairwise measure of such sums, for every instruction set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/kernels/instruction_sets.h"

namespace tarvic {

// The class pairs i < j of C classes, C * (C - 1) / 2; at most 46341 classes have a count
// that fits.
int32_t pairCountOf(int32_t classes);

// A node's pair sums are four lists of this many doubles (the pair count rounded up to a
// multiple of 4; the lanes beyond the pairs are never read): per class pair i < j, the
// sums of the costs towards j, the costs towards i, their squares towards j, and
// towards i.
std::ptrdiff_t pairSumStride(int32_t classes);

struct PairKernels {
  // The pair sums of the listed samples (table rows of `pairs` floats, sums of `stride`).
  void (*sumRows)(const float* table, int32_t pairs, std::ptrdiff_t stride, const int32_t* samples,
                  int32_t count, double* sums);
  // The same added on to the sums given, as if their samples came first.
  void (*addRows)(const float* table, int32_t pairs, std::ptrdiff_t stride, const int32_t* samples,
                  int32_t count, double* sums);
  // right = own - left, element by element.
  void (*subtract)(const double* own, const double* left, double* right, std::ptrdiff_t count);
  // The pairwise measure of a set of pair sums; given its parent's sums, also that of its
  // sibling (parent's minus its own).
  void (*measures)(const double* sums, const double* parentSums, int32_t classes, double* measures);
};

// The kernels compiled for a set; every set's give the same bits as the scalar ones.
const PairKernels& pairKernelsOf(InstructionSet set);

// Those that pay for `classes` classes on this processor: the widest set's, but 256-bit
// ones where three pairs or fewer fill no more than four lanes.
const PairKernels& pairKernels(int32_t classes);

}  // namespace tarvic
