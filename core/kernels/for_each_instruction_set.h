// Compiles a kernel family's body once per instruction set. A family's source includes
// this (no include guard: once per family) inside a namespace of its own, after it has
// defined TARVIC_KERNEL_BODY as the name of its body header. Each copy lies in a namespace
// named after its set (scalar, baseline, wide, widest), compiled for that set's target,
// with kSet naming the set and TARVIC_KERNEL_VECTORS telling whether its vector code is
// in. The copies share no symbol, so no copy's code can stand in for another's.
//
// Every header the body uses must be included before this one: a header first read under
// a set's target would be compiled for it.

namespace scalar {
constexpr InstructionSet kSet = InstructionSet::kScalar;
#define TARVIC_KERNEL_VECTORS 0
#include TARVIC_KERNEL_BODY
#undef TARVIC_KERNEL_VECTORS
}  // namespace scalar

#if defined(TARVIC_VECTORS)
#define TARVIC_KERNEL_VECTORS 1

namespace baseline {
constexpr InstructionSet kSet = InstructionSet::kBaseline;
#include TARVIC_KERNEL_BODY
}  // namespace baseline

#if defined(TARVIC_WIDE_KERNELS)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace wide {
constexpr InstructionSet kSet = InstructionSet::kWide;
#include TARVIC_KERNEL_BODY
}  // namespace wide
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

#if defined(TARVIC_WIDEST_KERNELS)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512vl,avx512dq,avx512bw"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512dq,avx512bw")
#endif
namespace widest {
constexpr InstructionSet kSet = InstructionSet::kWidest;
#include TARVIC_KERNEL_BODY
}  // namespace widest
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

#undef TARVIC_KERNEL_VECTORS
#endif
