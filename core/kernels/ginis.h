// The Gini impurity of summed value rows, for one or two children side by side: inlined
// into each caller, so that its code is that of the caller's instruction set (kVectors:
// whether it may use vectors).
#pragma once

#include <cstdint>

#include "core/kernels/vectors.h"
#include "core/split_rule.h"

namespace tarvic {

#if defined(TARVIC_VECTORS)
// The squared shares (value / total)^2 in double of classes c to c + lanes of V - 1,
// added to each child's sum in class order. They stay in registers, so that the next
// classes' divisions overlap these chains.
template <typename V, int32_t kChildren>
TARVIC_INLINE void addSquaredShares(const float* const* sums, int32_t c,
                                    const double (&totals)[kChildren],
                                    double (&squareSums)[kChildren]) {
  constexpr int32_t kWidth = static_cast<int32_t>(sizeof(V) / sizeof(double));
  V squares[kChildren];
  for (int32_t k = 0; k < kChildren; ++k) {
    V values;
    widenFloats(sums[k] + c, values);
    const V shares = values / totals[k];
    squares[k] = shares * shares;
  }
#pragma GCC unroll 8
  for (int32_t i = 0; i < kWidth; ++i) {
    for (int32_t k = 0; k < kChildren; ++k) squareSums[k] += squares[k][i];
  }
}
#endif

// Gini impurities of kChildren sets of value sums (see giniOfValueSums), their chains
// side by side: the totals in class order, the squared shares in class order, kWidth
// classes at a time where vectors are, then four, then one. A class count known at
// compile time (kClasses > 0) unrolls the loops of a few classes.
template <bool kVectors, int32_t kChildren, int32_t kClasses = 0, int32_t kWidth = 4>
TARVIC_INLINE void ginis(const float* const* sums, int32_t anyClasses, const float* sampleCounts,
                         double* impurities) {
  const int32_t classes = kClasses > 0 ? kClasses : anyClasses;
  double totals[kChildren] = {};
  for (int32_t c = 0; c < classes; ++c) {
    for (int32_t k = 0; k < kChildren; ++k) totals[k] += sums[k][c];
  }
  double squareSums[kChildren] = {};
  int32_t c = 0;
#if defined(TARVIC_VECTORS)
  if constexpr (kVectors) {
    if constexpr (kWidth == 8) {
      for (const int32_t whole = classes / 8 * 8; c < whole; c += 8) {
        addSquaredShares<Doubles8>(sums, c, totals, squareSums);
      }
    }
    for (const int32_t whole = classes / 4 * 4; c < whole; c += 4) {
      addSquaredShares<Doubles4>(sums, c, totals, squareSums);
    }
  }
#endif
  for (; c < classes; ++c) {
    for (int32_t k = 0; k < kChildren; ++k) {
      const double share = static_cast<double>(sums[k][c]) / totals[k];
      squareSums[k] += share * share;
    }
  }
  for (int32_t k = 0; k < kChildren; ++k) {
    if (sampleCounts[k] == 0.0f) {
      impurities[k] = kEmptyImpurity;
    } else if (classes > 0 && totals[k] > 0.0) {
      impurities[k] = 1.0 - squareSums[k];
    } else {
      impurities[k] = 1.0 - 1.0 / classes;  // a zero, negative or NaN total
    }
  }
}

template <bool kVectors>
TARVIC_INLINE void ginisOf(const float* const* sums, int32_t children, int32_t classes,
                           const float* sampleCounts, double* impurities) {
  if (children == 2) {
    ginis<kVectors, 2>(sums, classes, sampleCounts, impurities);
  } else {
    ginis<kVectors, 1>(sums, classes, sampleCounts, impurities);
  }
}

// Both trial children's ginis, for a class count known at compile time.
template <bool kVectors, int32_t kClasses, int32_t kWidth = 4>
TARVIC_INLINE void childGinis(const float* const* sums, const float* sampleCounts,
                              double* impurities) {
  ginis<kVectors, 2, kClasses, kWidth>(sums, kClasses, sampleCounts, impurities);
}

}  // namespace tarvic
