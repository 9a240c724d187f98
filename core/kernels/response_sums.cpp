/*
 * Compiles the left-sum loop once per instruction set and hands out one set's table, by name or
 * for this processor.
 */
#include "core/kernels/response_sums.h"

#include <cstddef>
#include <cstring>

#include "core/kernels/vectors.h"
#include "core/split_rule.h"

namespace tarvic {

namespace {
#define TARVIC_KERNEL_BODY "core/kernels/response_sums_body.h"
#include "core/kernels/for_each_instruction_set.h"
#undef TARVIC_KERNEL_BODY
#include "core/kernels/family_kernels_of.h"  // after the copies it picks from
}  // namespace

const ResponseKernels& responseKernelsOf(InstructionSet set) { return familyKernelsOf(set); }

const ResponseKernels& responseKernels() {
  // Bound on the first call, which is thread-safe, and reused by later ones.
  static const ResponseKernels& chosen = responseKernelsOf(widestInstructionSet());
  return chosen;
}

}  // namespace tarvic
