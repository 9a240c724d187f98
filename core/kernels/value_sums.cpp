/*
 * Builds the value-row loops once per instruction set and returns them as a table of function
 * pointers for a class count, either one set's own or a mix of several sets' entries.
 */
#include "core/kernels/value_sums.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "core/kernels/ginis.h"
#include "core/kernels/vectors.h"
#include "core/split_rule.h"

namespace tarvic {

namespace {
// The body includes nothing itself, so the headers above must come first.
#define TARVIC_KERNEL_BODY "core/kernels/value_sums_body.h"
#include "core/kernels/for_each_instruction_set.h"
#undef TARVIC_KERNEL_BODY
}  // namespace

ValueKernels valueKernelsOf(InstructionSet set, int32_t classes) {
  switch (set) {
#if defined(TARVIC_VECTORS)
    case InstructionSet::kBaseline:
      return baseline::kernelsFor(classes);
#endif
#if defined(TARVIC_WIDE_KERNELS)
    case InstructionSet::kWide:
      return wide::kernelsFor(classes);
#endif
#if defined(TARVIC_WIDEST_KERNELS)
    case InstructionSet::kWidest:
      return widest::kernelsFor(classes);
#endif
    // A set that this build leaves out gets the scalar table.
    default:
      return scalar::kernelsFor(classes);
  }
}

ValueKernels valueKernels(int32_t classes) {
  const InstructionSet widest = widestInstructionSet();
  if (widest == InstructionSet::kScalar || widest == InstructionSet::kBaseline) {
    return valueKernelsOf(widest, classes);
  }
  ValueKernels chosen = valueKernelsOf(InstructionSet::kWide, classes);
  chosen.moveRows = valueKernelsOf(InstructionSet::kBaseline, classes).moveRows;
  if (widest == InstructionSet::kWidest) {
    // Sixteen classes at a time pay from nine classes on, eight squared shares from eight.
    const ValueKernels wider = valueKernelsOf(InstructionSet::kWidest, classes);
    // With 8 classes only childGinis is replaced, with 9 both are; above 32 both tables hold null
    // here, so callers still need sumSidesInMemory and ginis.
    if (classes > 8) chosen.sumSides = wider.sumSides;
    if (classes >= 8) chosen.childGinis = wider.childGinis;
  }
  return chosen;
}

}  // namespace tarvic
