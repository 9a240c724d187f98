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
}  // namespace

const ResponseKernels& responseKernelsOf(InstructionSet set) {
  switch (set) {
#if defined(TARVIC_VECTORS)
    case InstructionSet::kBaseline:
      return baseline::kKernels;
#endif
#if defined(TARVIC_WIDE_KERNELS)
    case InstructionSet::kWide:
      return wide::kKernels;
#endif
#if defined(TARVIC_WIDEST_KERNELS)
    case InstructionSet::kWidest:
      return widest::kKernels;
#endif
    default:
      return scalar::kKernels;
  }
}

const ResponseKernels& responseKernels() {
  static const ResponseKernels& chosen = responseKernelsOf(widestInstructionSet());
  return chosen;
}

}  // namespace tarvic
