// The pair-sum kernels of one instruction set (see for_each_instruction_set.h: no include
// guard, compiled once per set, in the set's namespace, with kSet and
// TARVIC_KERNEL_VECTORS given).

// Pairs per vector: 8 where 512-bit vectors are, else 4.
constexpr int32_t kPairLanes = kSet == InstructionSet::kWidest ? 8 : 4;

// The pair sums take this many samples' rows per pass (and ask for as many ahead).
constexpr int32_t kPairRowsAtOnce = 4;

#if TARVIC_KERNEL_VECTORS
// The pairs p to p + lanes of V - 1 of addPairRows.
template <typename V, int32_t kRows, bool kFresh>
TARVIC_INLINE void addPairGroup(const float* const* rows, std::ptrdiff_t stride, std::ptrdiff_t p,
                                double* sums) {
  double* up = sums + p;
  double* down = sums + stride + p;
  double* upSquares = sums + 2 * stride + p;
  double* downSquares = sums + 3 * stride + p;
  const V zero = {};
  V su = zero, sd = zero, qu = zero, qd = zero;
  if (!kFresh) {
    loadLanes(su, up);
    loadLanes(sd, down);
    loadLanes(qu, upSquares);
    loadLanes(qd, downSquares);
  }
  for (int32_t r = 0; r < kRows; ++r) {
    V difference;
    widenFloats(rows[r] + p, difference);
    const auto below = difference < zero;
    const V square = difference * difference;
    su = below ? su : su + difference;
    sd = below ? sd - difference : sd;
    qu = below ? qu : qu + square;
    qd = below ? qd + square : qd;
  }
  storeLanes(up, su);
  storeLanes(down, sd);
  storeLanes(upSquares, qu);
  storeLanes(downSquares, qd);
}

// Adds the pair costs of kRows table rows, in their order, to the sums of every class
// pair, kLanes pairs at a time, the last four at a time (reading up to three floats past a
// row, into the padded lanes); kFresh sums start from +0 instead. A pair's cost towards the
// higher class is the table's difference when it is not below 0 (NaN included), towards
// the lower class its negation when it is: the other sum of the pair stays as it is, as
// adding the other cost, +0, would leave it (no sum is ever -0), and subtracting the
// difference adds its negation. Both costs square to the difference's square. Several
// rows per pass keep the sums in registers between them.
template <int32_t kLanes, int32_t kRows, bool kFresh>
TARVIC_INLINE void addPairRows(const float* const* rows, std::ptrdiff_t stride, double* sums) {
  std::ptrdiff_t p = 0;
  if constexpr (kLanes == 8) {
    for (; p + 8 <= stride; p += 8) addPairGroup<Doubles8, kRows, kFresh>(rows, stride, p, sums);
  }
  for (; p < stride; p += 4) addPairGroup<Doubles4, kRows, kFresh>(rows, stride, p, sums);
}

// The sums of the listed samples' pair costs, in sample order, from +0 (kFresh) or on from
// the sums given: every lane is a chain of its own, so neither the vector width nor the
// rows per pass change a sum.
template <int32_t kLanes, bool kFresh>
TARVIC_INLINE void sumPairRows(const float* table, int32_t pairs, std::ptrdiff_t stride,
                               const int32_t* samples, int32_t count, double* sums) {
  const auto rowOf = [table, pairs](int32_t sample) {
    return table + static_cast<std::ptrdiff_t>(sample) * pairs;
  };
  if (count < kPairRowsAtOnce) {
    if (count == 0) {
      if (kFresh) std::fill_n(sums, 4 * stride, 0.0);
      return;
    }
    const float* first = rowOf(samples[0]);
    addPairRows<kLanes, 1, kFresh>(&first, stride, sums);
    for (int32_t j = 1; j < count; ++j) {
      const float* row = rowOf(samples[j]);
      addPairRows<kLanes, 1, false>(&row, stride, sums);
    }
    return;
  }
  int32_t j = 0;
  for (; j + kPairRowsAtOnce <= count; j += kPairRowsAtOnce) {
    // The rows are scattered over a table larger than the caches.
    for (int32_t r = kPairRowsAtOnce; r < 2 * kPairRowsAtOnce && j + r < count; ++r) {
      prefetchBytes(rowOf(samples[j + r]), std::ptrdiff_t{4} * pairs);
    }
    const float* rows[kPairRowsAtOnce];
    for (int32_t r = 0; r < kPairRowsAtOnce; ++r) rows[r] = rowOf(samples[j + r]);
    if (kFresh && j == 0) {
      addPairRows<kLanes, kPairRowsAtOnce, true>(rows, stride, sums);
    } else {
      addPairRows<kLanes, kPairRowsAtOnce, false>(rows, stride, sums);
    }
  }
  for (; j < count; ++j) {
    const float* row = rowOf(samples[j]);
    addPairRows<kLanes, 1, false>(&row, stride, sums);
  }
}

// The pairwise measure's two terms, a - a * a and b - b * b, of the pairs p to p + lanes
// of V - 1 of the sums `sums`, or, given `minus`, of sums - minus (a right child's: its
// parent's sums minus its sibling's, element by element as they would be stored); +0 for
// a pair of weight 0 (NaN counts as not 0), which adds to a measure what skipping it
// would: a measure starts from +0, so it is never -0.
template <typename V>
TARVIC_INLINE void groupTerms(const double* sums, const double* minus, std::ptrdiff_t stride,
                              std::ptrdiff_t p, V& downTerms, V& upTerms) {
  V up, down, upSquares, downSquares;
  loadLanes(up, sums + p);
  loadLanes(down, sums + stride + p);
  loadLanes(upSquares, sums + 2 * stride + p);
  loadLanes(downSquares, sums + 3 * stride + p);
  if (minus != nullptr) {
    V upLess, downLess, upSquaresLess, downSquaresLess;
    loadLanes(upLess, minus + p);
    loadLanes(downLess, minus + stride + p);
    loadLanes(upSquaresLess, minus + 2 * stride + p);
    loadLanes(downSquaresLess, minus + 3 * stride + p);
    up -= upLess;
    down -= downLess;
    upSquares -= upSquaresLess;
    downSquares -= downSquaresLess;
  }
  const V zero = {};
  const V w = down + up;
  const V a = downSquares / w;
  const V b = upSquares / w;
  const auto counts = w != zero;
  downTerms = counts ? a - a * a : zero;
  upTerms = counts ? b - b * b : zero;
}

// Adds the terms of the pairs p to p + lanes of V - 1 that exist to each child's measure,
// in pair order. The terms stay in registers, so that the next group's divisions overlap
// these chains.
template <typename V, int32_t kChildren>
TARVIC_INLINE void addGroup(const double* sums, const double* parentSums, std::ptrdiff_t stride,
                            std::ptrdiff_t p, std::ptrdiff_t pairs, double (&impurity)[kChildren]) {
  constexpr int32_t kWidth = static_cast<int32_t>(sizeof(V) / sizeof(double));
  V downTerms[kChildren];
  V upTerms[kChildren];
  groupTerms(sums, nullptr, stride, p, downTerms[0], upTerms[0]);
  if constexpr (kChildren == 2) groupTerms(parentSums, sums, stride, p, downTerms[1], upTerms[1]);
  const std::ptrdiff_t used = pairs - p;
#pragma GCC unroll 8
  for (int32_t i = 0; i < kWidth; ++i) {
    if (i == used) break;
    for (int32_t c = 0; c < kChildren; ++c) {
      impurity[c] = (downTerms[c][i] + impurity[c]) + upTerms[c][i];
    }
  }
}

// The unscaled measures of pairMeasures, kLanes pairs at a time, the last four at a time.
template <int32_t kChildren, int32_t kLanes>
TARVIC_INLINE void addPairTerms(const double* sums, const double* parentSums, int32_t classes,
                                double (&impurity)[kChildren]) {
  const std::ptrdiff_t stride = pairSumStride(classes);
  const std::ptrdiff_t pairs = pairCountOf(classes);
  std::ptrdiff_t p = 0;
  if constexpr (kLanes == 8) {
    for (; p + 8 <= stride; p += 8)
      addGroup<Doubles8>(sums, parentSums, stride, p, pairs, impurity);
  }
  for (; p < stride; p += 4) addGroup<Doubles4>(sums, parentSums, stride, p, pairs, impurity);
}
#else
template <int32_t kLanes, bool kFresh>
inline void sumPairRows(const float* table, int32_t pairs, std::ptrdiff_t stride,
                        const int32_t* samples, int32_t count, double* sums) {
  if (kFresh) std::fill_n(sums, 4 * stride, 0.0);
  for (int32_t j = 0; j < count; ++j) {
    const float* row = table + static_cast<std::ptrdiff_t>(samples[j]) * pairs;
    for (int32_t p = 0; p < pairs; ++p) {
      const double difference = row[p];
      const bool below = difference < 0.0;
      const double u = below ? 0.0 : difference;
      const double d = below ? -difference : 0.0;
      sums[p] += u;
      sums[stride + p] += d;
      sums[2 * stride + p] += u * u;
      sums[3 * stride + p] += d * d;
    }
  }
}

template <int32_t kChildren, int32_t kLanes>
inline void addPairTerms(const double* sums, const double* parentSums, int32_t classes,
                         double (&impurity)[kChildren]) {
  const std::ptrdiff_t stride = pairSumStride(classes);
  const std::ptrdiff_t pairs = pairCountOf(classes);
  for (std::ptrdiff_t p = 0; p < pairs; ++p) {
    for (int32_t c = 0; c < kChildren; ++c) {
      const auto sumsAt = [sums, parentSums, c](std::ptrdiff_t at) {
        return c == 0 ? sums[at] : parentSums[at] - sums[at];
      };
      const double w = sumsAt(stride + p) + sumsAt(p);
      if (w != 0.0) {  // NaN counts as not 0
        const double a = sumsAt(3 * stride + p) / w;
        const double b = sumsAt(2 * stride + p) / w;
        impurity[c] = ((a - a * a) + impurity[c]) + (b - b * b);
      }
    }
  }
}
#endif

TARVIC_INLINE void subtractPairSums(const double* own, const double* left, double* right,
                                    std::ptrdiff_t count) {
  for (std::ptrdiff_t k = 0; k < count; ++k) right[k] = own[k] - left[k];
}

// The pairwise measure of a set of pair sums and, for two children, also that of
// parentSums - sums, its sibling's. Each measure adds its pairs' terms in pair order; the
// chains of the children run side by side.
template <int32_t kChildren, int32_t kLanes>
TARVIC_INLINE void pairMeasures(const double* sums, const double* parentSums, int32_t classes,
                                double* measures) {
  double impurity[kChildren] = {};
  addPairTerms<kChildren, kLanes>(sums, parentSums, classes, impurity);
  for (int32_t c = 0; c < kChildren; ++c) {
    double measure = impurity[c];
    if (measure < -1e-11) {
      measure = kEmptyImpurity;
    } else if (measure > 1e-11) {
      measure /= static_cast<double>(static_cast<int64_t>(classes) * (classes - 1));
    }
    measures[c] = measure;
  }
}

template <int32_t kLanes>
TARVIC_INLINE void pairMeasuresOf(const double* sums, const double* parentSums, int32_t classes,
                                  double* measures) {
  if (parentSums != nullptr) {
    pairMeasures<2, kLanes>(sums, parentSums, classes, measures);
  } else {
    pairMeasures<1, kLanes>(sums, nullptr, classes, measures);
  }
}

void sumRows(const float* table, int32_t pairs, std::ptrdiff_t stride, const int32_t* samples,
             int32_t count, double* sums) {
  sumPairRows<kPairLanes, true>(table, pairs, stride, samples, count, sums);
}
void addRows(const float* table, int32_t pairs, std::ptrdiff_t stride, const int32_t* samples,
             int32_t count, double* sums) {
  sumPairRows<kPairLanes, false>(table, pairs, stride, samples, count, sums);
}
void subtract(const double* own, const double* left, double* right, std::ptrdiff_t count) {
  subtractPairSums(own, left, right, count);
}
void measures(const double* sums, const double* parentSums, int32_t classes, double* out) {
  pairMeasuresOf<kPairLanes>(sums, parentSums, classes, out);
}

constexpr PairKernels kKernels = {&sumRows, &addRows, &subtract, &measures};
