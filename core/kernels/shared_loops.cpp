/*
 * Compiles one body of shared loops per instruction set and hands out a table of them, for a named
 * set or a default fixed by the build.
 */
#include "core/kernels/shared_loops.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#if defined(TARVIC_VECTORS) && defined(__SSE2__)
#include <immintrin.h>
#endif

#include "core/kernels/accumulate_lanes.h"
#include "core/kernels/value_sums.h"
#include "core/kernels/vectors.h"
#include "core/prefetch.h"
#include "core/split_rule.h"

namespace tarvic {

namespace {
#define TARVIC_KERNEL_BODY "core/kernels/shared_loops_body.h"
#include "core/kernels/for_each_instruction_set.h"
#undef TARVIC_KERNEL_BODY
#include "core/kernels/family_kernels_of.h"  // after the copies it picks from
}  // namespace

const SharedKernels& sharedKernelsOf(InstructionSet set) { return familyKernelsOf(set); }

// TARVIC_VECTORS decides this at compile time; unlike responseKernels, the processor's widest set
// is not consulted.
const SharedKernels& sharedKernels() {
#if defined(TARVIC_VECTORS)
  return baseline::kKernels;
#else
  return scalar::kKernels;
#endif
}

}  // namespace tarvic
