// The value-sum kernels of one instruction set (see for_each_instruction_set.h: no include
// guard, compiled once per set, in the set's namespace, with kSet and
// TARVIC_KERNEL_VECTORS given).

// Classes per vector of a trial's sums, and doubles per vector of its squared shares.
constexpr int32_t kSideLanes = kSet == InstructionSet::kWidest ? 16 : 8;
constexpr int32_t kShareLanes = kSet == InstructionSet::kWidest ? 8 : 4;
constexpr bool kUsesVectors = TARVIC_KERNEL_VECTORS;

// v where the mask is all ones, +0 where it is zero.
TARVIC_INLINE float masked(float v, uint32_t mask) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  bits &= mask;
  float out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

// Both children's sums of one trial over rows of kClasses values. Adding +0 leaves a sum
// that started at +0 unchanged, so every chain takes every sample, the other child's
// values masked to +0: no branch on the side. One class at a time:
template <int32_t kClasses>
TARVIC_INLINE int32_t sumSidesEach(const float* rows, int32_t count, const float* values,
                                   float threshold, float* left, float* right) {
  float l[kClasses] = {};
  float r[kClasses] = {};
  int32_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    const bool toRight = goesRight(values[i], threshold);
    total += toRight ? 1 : 0;
    const uint32_t rightMask = 0u - static_cast<uint32_t>(toRight);
    const float* row = rows + static_cast<std::ptrdiff_t>(i) * kClasses;
    for (int32_t c = 0; c < kClasses; ++c) {
      l[c] += masked(row[c], ~rightMask);
      r[c] += masked(row[c], rightMask);
    }
  }
  std::copy_n(l, kClasses, left);
  std::copy_n(r, kClasses, right);
  return total;
}

#if TARVIC_KERNEL_VECTORS
// The float and mask vectors of kWidth lanes.
template <int32_t kWidth>
struct Lanes;
template <>
struct Lanes<8> {
  using Floats = Floats8;
  using Ints = Ints8;
};
template <>
struct Lanes<16> {
  using Floats = Floats16;
  using Ints = Ints16;
};

// kWidth classes at a time, reading up to kWidth - 1 floats past a row (the rows are
// padded for that) into lanes that are never kept.
template <int32_t kClasses, int32_t kWidth>
TARVIC_INLINE int32_t sumSidesInVectors(const float* rows, int32_t count, const float* values,
                                        float threshold, float* left, float* right) {
  using Floats = typename Lanes<kWidth>::Floats;
  using Ints = typename Lanes<kWidth>::Ints;
  constexpr int32_t kVectors = (kClasses + kWidth - 1) / kWidth;
  Floats l[kVectors];
  Floats r[kVectors];
  for (int32_t v = 0; v < kVectors; ++v) l[v] = r[v] = Floats{};
  int32_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    const bool toRight = goesRight(values[i], threshold);
    total += toRight ? 1 : 0;
    const Ints rightMask = Ints{} - static_cast<int32_t>(toRight);
    const float* row = rows + static_cast<std::ptrdiff_t>(i) * kClasses;
    for (int32_t v = 0; v < kVectors; ++v) {
      Ints bits;
      loadLanes(bits, row + kWidth * v);
      l[v] += reinterpret_cast<Floats>(bits & ~rightMask);
      r[v] += reinterpret_cast<Floats>(bits & rightMask);
    }
  }
  // Whole vectors where they fit, the last one lane by lane (a copy of the sums through
  // memory would keep them there all along, and a loop over lanes costs more than the
  // sums of a small node).
  constexpr int32_t kLast = kVectors - 1;
#pragma GCC unroll 4
  for (int32_t v = 0; v < kLast; ++v) {
    storeLanes(left + kWidth * v, l[v]);
    storeLanes(right + kWidth * v, r[v]);
  }
  for (int32_t c = kWidth * kLast; c < kClasses; ++c) {
    left[c] = l[kLast][c - kWidth * kLast];
    right[c] = r[kLast][c - kWidth * kLast];
  }
  return total;
}
#endif

// Rows of two values, trials of several features at once (values one feature after
// another, count per feature): sums[4k..4k+3] = trial k's left sums then right sums, each
// lane the chain of sumSidesEach<2>, rights[k] its right child's count. A lane's chain
// takes the samples in order whatever the trials beside it, so the trials of a group only
// fill the pipeline with independent adds.
#if TARVIC_KERNEL_VECTORS
template <int32_t kTrials>
TARVIC_INLINE void sumTwoClassTrials(const float* rows, int32_t count, const float* values,
                                     const float* thresholds, float* sums, int32_t* rights) {
  const Ints4 leftLanes = {-1, -1, 0, 0};
  Floats4 acc[kTrials];
  Ints4 rightCounts[kTrials];
  float threshold[kTrials];
  for (int32_t k = 0; k < kTrials; ++k) {
    acc[k] = Floats4{};
    rightCounts[k] = Ints4{};
    threshold[k] = thresholds[k];
  }
  // Lanes of one sample's row twice: its two values for the left sums, then for the right.
  const auto rowTwice = [rows](int32_t i) {
    float pair[2];
    std::memcpy(pair, rows + 2 * static_cast<std::ptrdiff_t>(i), sizeof pair);
    const Floats4 twice = {pair[0], pair[1], pair[0], pair[1]};
    return reinterpret_cast<Ints4>(twice);
  };
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const Ints4 row0 = rowTwice(i);
    const Ints4 row1 = rowTwice(i + 1);
    const Ints4 row2 = rowTwice(i + 2);
    const Ints4 row3 = rowTwice(i + 3);
    for (int32_t k = 0; k < kTrials; ++k) {
      Floats4 v;
      loadLanes(v, values + static_cast<std::ptrdiff_t>(k) * count + i);
      const Floats4 t = {threshold[k], threshold[k], threshold[k], threshold[k]};
      const Ints4 right = v > t;  // all ones where goesRight
      rightCounts[k] -= right;
      const auto side = [&](int32_t j) {
        return Ints4{right[j], right[j], right[j], right[j]} ^ leftLanes;
      };
      acc[k] += reinterpret_cast<Floats4>(row0 & side(0));
      acc[k] += reinterpret_cast<Floats4>(row1 & side(1));
      acc[k] += reinterpret_cast<Floats4>(row2 & side(2));
      acc[k] += reinterpret_cast<Floats4>(row3 & side(3));
    }
  }
  for (; i < count; ++i) {
    const Ints4 row = rowTwice(i);
    for (int32_t k = 0; k < kTrials; ++k) {
      const bool toRight =
          goesRight(values[static_cast<std::ptrdiff_t>(k) * count + i], threshold[k]);
      const int32_t right = 0 - static_cast<int32_t>(toRight);
      rightCounts[k][0] -= right;
      acc[k] += reinterpret_cast<Floats4>(row & (Ints4{right, right, right, right} ^ leftLanes));
    }
  }
  for (int32_t k = 0; k < kTrials; ++k) {
    storeLanes(sums + 4 * k, acc[k]);
    rights[k] = rightCounts[k][0] + rightCounts[k][1] + rightCounts[k][2] + rightCounts[k][3];
  }
}

// A group of n trials, 1 <= n <= sizeof...(kTrials).
template <int32_t... kTrials>
TARVIC_INLINE void sumTrialGroup(int32_t n, const float* rows, int32_t count, const float* values,
                                 const float* thresholds, float* sums, int32_t* rights,
                                 std::integer_sequence<int32_t, kTrials...>) {
  ((n == kTrials + 1
        ? (sumTwoClassTrials<kTrials + 1>(rows, count, values, thresholds, sums, rights), 0)
        : 0),
   ...);
}
#endif

// All trials, a group of up to eight at a time.
TARVIC_INLINE void sumTwoClassTrialsAll(const float* rows, int32_t count, const float* values,
                                        int32_t trials, const float* thresholds, float* sums,
                                        int32_t* rights) {
  for (int32_t first = 0; first < trials; first += 8) {
    const float* at = values + static_cast<std::ptrdiff_t>(first) * count;
    float* out = sums + 4 * first;
    int32_t* outRights = rights + first;
#if TARVIC_KERNEL_VECTORS
    sumTrialGroup(std::min(trials - first, 8), rows, count, at, thresholds + first, out, outRights,
                  std::make_integer_sequence<int32_t, 8>());
#else
    for (int32_t k = 0; k < std::min(trials - first, 8); ++k) {
      float sides[4];
      const int32_t total =
          sumSidesEach<2>(rows, count, at + static_cast<std::ptrdiff_t>(k) * count,
                          thresholds[first + k], sides, sides + 2);
      std::copy_n(sides, 4, out + 4 * k);
      outRights[k] = total;
    }
#endif
  }
}

template <int32_t kClasses, int32_t kWidth = 8>
TARVIC_INLINE int32_t sumSides(const float* rows, int32_t count, const float* values,
                               float threshold, float* left, float* right) {
#if TARVIC_KERNEL_VECTORS
  // Few classes would leave most lanes idle.
  if constexpr (kClasses > 8 && kWidth == 16) {
    return sumSidesInVectors<kClasses, 16>(rows, count, values, threshold, left, right);
  } else if constexpr (kClasses > 4) {
    return sumSidesInVectors<kClasses, 8>(rows, count, values, threshold, left, right);
  }
#endif
  return sumSidesEach<kClasses>(rows, count, values, threshold, left, right);
}

// The same for any number of classes, the chains in memory.
TARVIC_INLINE int32_t sumSidesInMemory(const float* rows, int32_t classes, int32_t count,
                                       const float* values, float threshold, float* left,
                                       float* right) {
  std::fill_n(left, classes, 0.0f);
  std::fill_n(right, classes, 0.0f);
  int32_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    const bool toRight = goesRight(values[i], threshold);
    total += toRight ? 1 : 0;
    const uint32_t rightMask = 0u - static_cast<uint32_t>(toRight);
    const float* row = rows + static_cast<std::ptrdiff_t>(i) * classes;
    for (int32_t c = 0; c < classes; ++c) {
      left[c] += masked(row[c], ~rightMask);
      right[c] += masked(row[c], rightMask);
    }
  }
  return total;
}

// The applied split's samples and value rows into the children's ranges, in order.
template <int32_t kClasses>
TARVIC_INLINE void moveRows(const int32_t* fromSamples, int32_t* toSamples, const float* from,
                            float* to, int32_t anyClasses, int32_t count, int32_t leftCount,
                            const float* values, float threshold) {
  const int32_t classes = kClasses > 0 ? kClasses : anyClasses;
  const auto rowBytes = static_cast<size_t>(classes) * sizeof(float);
  int32_t leftAt = 0;
  int32_t rightAt = leftCount;
  for (int32_t i = 0; i < count; ++i) {
    const bool toRight = goesRight(values[i], threshold);
    const int32_t at = toRight ? rightAt : leftAt;
    toSamples[at] = fromSamples[i];
    std::memcpy(to + static_cast<std::ptrdiff_t>(at) * classes,
                from + static_cast<std::ptrdiff_t>(i) * classes, rowBytes);
    leftAt += toRight ? 0 : 1;
    rightAt += toRight ? 1 : 0;
  }
}

template <int32_t kClasses>
int32_t sumSidesOf(const float* rows, int32_t count, const float* values, float threshold,
                   float* left, float* right) {
  return sumSides<kClasses, kSideLanes>(rows, count, values, threshold, left, right);
}

int32_t sumSidesOfAny(const float* rows, int32_t classes, int32_t count, const float* values,
                      float threshold, float* left, float* right) {
  return sumSidesInMemory(rows, classes, count, values, threshold, left, right);
}

void ginisOfAny(const float* const* sums, int32_t children, int32_t classes,
                const float* sampleCounts, double* impurities) {
  ginisOf<kUsesVectors>(sums, children, classes, sampleCounts, impurities);
}

template <int32_t kClasses>
void childGinisOf(const float* const* sums, const float* sampleCounts, double* impurities) {
  childGinis<kUsesVectors, kClasses, kShareLanes>(sums, sampleCounts, impurities);
}

template <int32_t kClasses>
void moveRowsOf(const int32_t* fromSamples, int32_t* toSamples, const float* from, float* to,
                int32_t classes, int32_t count, int32_t leftCount, const float* values,
                float threshold) {
  moveRows<kClasses>(fromSamples, toSamples, from, to, classes, count, leftCount, values,
                     threshold);
}

void twoClassTrials(const float* rows, int32_t count, const float* values, int32_t trials,
                    const float* thresholds, float* sums, int32_t* rights) {
  sumTwoClassTrialsAll(rows, count, values, trials, thresholds, sums, rights);
}

template <int32_t... kMinusOne>
ValueKernels kernelsFor(int32_t classes, std::integer_sequence<int32_t, kMinusOne...>) {
  ValueKernels chosen{nullptr, &sumSidesOfAny, &ginisOfAny,
                      nullptr, &moveRowsOf<0>, classes == 2 ? &twoClassTrials : nullptr};
  ((classes == kMinusOne + 1 ? (chosen.sumSides = &sumSidesOf<kMinusOne + 1>,
                                chosen.childGinis = &childGinisOf<kMinusOne + 1>,
                                chosen.moveRows = &moveRowsOf<kMinusOne + 1>, 0)
                             : 0),
   ...);
  return chosen;
}

ValueKernels kernelsFor(int32_t classes) {
  return kernelsFor(classes, std::make_integer_sequence<int32_t, kRegisterClasses>());
}
