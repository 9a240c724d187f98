// Vector types for the kernels, which are compiled for the baseline instruction set and
// again for 256-bit (and some for 512-bit) vectors chosen at run time (see
// instruction_sets.h), and as plain scalar code. Every lane is a chain of its own, so the
// width changes no result. TARVIC_PORTABLE_KERNELS builds the scalar forms alone.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__GNUC__)
// Inlined into each compiled copy of a kernel, so that each uses its own instruction set.
#define TARVIC_INLINE inline __attribute__((always_inline))
#else
#define TARVIC_INLINE inline
#endif

#if defined(__GNUC__) && !defined(TARVIC_PORTABLE_KERNELS)
#define TARVIC_VECTORS 1
#if defined(__x86_64__) || defined(__i386__)
// Kernels also exist with 256-bit vectors (no fused multiply-add: the target adds none,
// and contraction is off).
#define TARVIC_WIDE_KERNELS 1
#endif
#if defined(__x86_64__) && !defined(_WIN32)
// And with 512-bit vectors, where GCC aligns the stack for spilling them (on Windows it
// does not).
#define TARVIC_WIDEST_KERNELS 1
#endif
#endif

namespace tarvic {

#if defined(TARVIC_VECTORS)
using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = int32_t __attribute__((vector_size(16)));
using Floats8 = float __attribute__((vector_size(32)));
using Ints8 = int32_t __attribute__((vector_size(32)));
using Floats16 = float __attribute__((vector_size(64)));
using Ints16 = int32_t __attribute__((vector_size(64)));
using Doubles4 = double __attribute__((vector_size(32)));
using Doubles8 = double __attribute__((vector_size(64)));

// A vector's lanes from anywhere in a list of its elements, and back. Vectors go through
// references here: one passed by value would depend on the caller's instruction set.
template <typename V, typename T>
TARVIC_INLINE void loadLanes(V& v, const T* at) {
  std::memcpy(&v, at, sizeof v);
}
template <typename T, typename V>
TARVIC_INLINE void storeLanes(T* at, const V& v) {
  std::memcpy(at, &v, sizeof v);
}

// Floats widened to doubles lane by lane: one instruction, where GCC converts a float
// vector in halves.
TARVIC_INLINE void widenFloats(const float* f, Doubles4& to) {
  to = Doubles4{f[0], f[1], f[2], f[3]};
}
TARVIC_INLINE void widenFloats(const float* f, Doubles8& to) {
  to = Doubles8{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
}
#endif

}  // namespace tarvic
