// The instruction sets the kernels are compiled for, and the one chosen to run them. A
// kernel family writes its kernels once (a body header) and compiles them for every set
// through for_each_instruction_set.h; its dispatcher picks a set's table.
#pragma once

#include <cstdint>

#include "core/kernels/vectors.h"

namespace tarvic {

enum class InstructionSet : int32_t {
  kScalar,    // plain C++, no vectors (the only set of TARVIC_PORTABLE_KERNELS builds)
  kBaseline,  // the build's own target, with GCC's vectors
  kWide,      // 256-bit vectors (AVX2)
  kWidest,    // 512-bit vectors (AVX-512)
};

inline constexpr InstructionSet kInstructionSets[] = {
    InstructionSet::kScalar, InstructionSet::kBaseline, InstructionSet::kWide,
    InstructionSet::kWidest};

// Whether the kernels are compiled for the set, and whether this processor runs it too.
bool compiledFor(InstructionSet set);
bool runsHere(InstructionSet set);

// The widest set compiled for and run here, found once.
InstructionSet widestInstructionSet();

const char* nameOf(InstructionSet set);

}  // namespace tarvic
