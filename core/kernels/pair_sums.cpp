/*
 * Compiles the pair-sum loops once per instruction set and picks which set's table to call from
 * the processor and class count.
 */
#include "core/kernels/pair_sums.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/kernels/vectors.h"
#include "core/prefetch.h"
#include "core/split_rule.h"

namespace tarvic {

int32_t pairCountOf(int32_t classes) {
  // 65536 classes need the 64-bit product 4294901760, though its half, 2147450880, fits.
  return static_cast<int32_t>(int64_t{classes} * (classes - 1) / 2);
}

std::ptrdiff_t pairSumStride(int32_t classes) {
  // 10 pairs give 13 / 4 * 4 = 12.
  return (static_cast<std::ptrdiff_t>(pairCountOf(classes)) + 3) / 4 * 4;
}

namespace {
#define TARVIC_KERNEL_BODY "core/kernels/pair_sums_body.h"
#include "core/kernels/for_each_instruction_set.h"
#undef TARVIC_KERNEL_BODY
#include "core/kernels/family_kernels_of.h"  // after the copies it picks from
}  // namespace

const PairKernels& pairKernelsOf(InstructionSet set) { return familyKernelsOf(set); }

const PairKernels& pairKernels(int32_t classes) {
  const InstructionSet widest = widestInstructionSet();
  // Three classes give stride 4, too short for one eight-lane step; four give stride 8.
  if (widest == InstructionSet::kWidest && classes <= 3) {
    return pairKernelsOf(InstructionSet::kWide);
  }
  return pairKernelsOf(widest);
}

}  // namespace tarvic
