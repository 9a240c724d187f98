// A kernel family's table for an instruction set, where each copy of its body defines
// kKernels: included after for_each_instruction_set.h, in the family's own namespace.
// Scalar's table where the set was not compiled.

inline const auto& familyKernelsOf(InstructionSet set) {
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
