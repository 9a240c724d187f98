/*
 * Works out which kernel sets this build holds and which of them the processor can run, joining
 * compile-time macros with run-time CPU checks. runsHere asks compiledFor first, and
 * widestInstructionSet builds on runsHere, so the set it returns is both compiled in and
 * executable here.
 */
#include "core/kernels/instruction_sets.h"

namespace tarvic {

bool compiledFor(InstructionSet set) {
  switch (set) {
    case InstructionSet::kScalar:
      return true;
    case InstructionSet::kBaseline:
#if defined(TARVIC_VECTORS)
      return true;
#else
      return false;
#endif
    case InstructionSet::kWide:
#if defined(TARVIC_WIDE_KERNELS)
      return true;
#else
      return false;
#endif
    case InstructionSet::kWidest:
#if defined(TARVIC_WIDEST_KERNELS)
      return true;
#else
      return false;
#endif
  }
  return false;
}

bool runsHere(InstructionSet set) {
  if (!compiledFor(set)) return false;
  switch (set) {
    case InstructionSet::kWide:
#if defined(TARVIC_WIDE_KERNELS)
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
    case InstructionSet::kWidest:
#if defined(TARVIC_WIDEST_KERNELS)
      // All four AVX-512 features are required together, so a processor with avx512f alone is left
      // with a narrower set.
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
#else
      return false;
#endif
    default:
      return true;
  }
}

InstructionSet widestInstructionSet() {
  static const InstructionSet widest = [] {
    InstructionSet found = InstructionSet::kScalar;
    for (const InstructionSet set : kInstructionSets) {
      // A later match replaces an earlier one, so kInstructionSets has to stay ordered from
      // narrowest to widest.
      if (runsHere(set)) found = set;
    }
    return found;
  }();
  return widest;
}

const char* nameOf(InstructionSet set) {
  switch (set) {
    case InstructionSet::kScalar:
      return "scalar";
    case InstructionSet::kBaseline:
      return "baseline";
    case InstructionSet::kWide:
      return "wide";
    case InstructionSet::kWidest:
      return "widest";
  }
  return "?";
}

}  // namespace tarvic
