#include "core/node_csn.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "core/accumulate.h"
#include "core/sizes.h"
#include "core/value_rows.h"
#include "core/vectors.h"

namespace tarvic {

namespace {

// Sums of up to this many classes keep their chains in registers; more go to memory.
constexpr int32_t kRegisterClasses = 32;

// Floats after the last value row of a workspace buffer, for whole-vector reads.
constexpr size_t kRowPadding = 16;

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
    const bool toRight = Node::goesRight(values[i], threshold);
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

#if defined(TARVIC_VECTORS)
// The float and mask vectors of kWidth lanes.
template <int32_t kWidth>
struct Lanes;
template <>
struct Lanes<8> {
  using Floats = Floats8;
  using Ints = Ints8;
};
#if defined(TARVIC_WIDEST_KERNELS)
template <>
struct Lanes<16> {
  using Floats = Floats16;
  using Ints = Ints16;
};
#endif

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
    const bool toRight = Node::goesRight(values[i], threshold);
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
#if defined(TARVIC_VECTORS)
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
      const Ints4 right = v > t;  // all ones where Node::goesRight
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
          Node::goesRight(values[static_cast<std::ptrdiff_t>(k) * count + i], threshold[k]);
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
#if defined(TARVIC_VECTORS)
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
#if defined(TARVIC_VECTORS)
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
    const bool toRight = Node::goesRight(values[i], threshold);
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
template <int32_t kChildren, int32_t kClasses = 0, int32_t kWidth = 4>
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
#if defined(TARVIC_WIDEST_KERNELS)
  if constexpr (kWidth == 8) {
    for (const int32_t whole = classes / 8 * 8; c < whole; c += 8) {
      addSquaredShares<Doubles8>(sums, c, totals, squareSums);
    }
  }
#endif
  for (const int32_t whole = classes / 4 * 4; c < whole; c += 4) {
    addSquaredShares<Doubles4>(sums, c, totals, squareSums);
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

TARVIC_INLINE void ginisOf(const float* const* sums, int32_t children, int32_t classes,
                           const float* sampleCounts, double* impurities) {
  if (children == 2) {
    ginis<2>(sums, classes, sampleCounts, impurities);
  } else {
    ginis<1>(sums, classes, sampleCounts, impurities);
  }
}

// Both trial children's ginis, for a class count known at compile time.
template <int32_t kClasses, int32_t kWidth = 4>
TARVIC_INLINE void childGinis(const float* const* sums, const float* sampleCounts,
                              double* impurities) {
  ginis<2, kClasses, kWidth>(sums, kClasses, sampleCounts, impurities);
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
    const bool toRight = Node::goesRight(values[i], threshold);
    const int32_t at = toRight ? rightAt : leftAt;
    toSamples[at] = fromSamples[i];
    std::memcpy(to + static_cast<std::ptrdiff_t>(at) * classes,
                from + static_cast<std::ptrdiff_t>(i) * classes, rowBytes);
    leftAt += toRight ? 0 : 1;
    rightAt += toRight ? 1 : 0;
  }
}

template <int32_t kClasses>
void childGinisPlain(const float* const* sums, const float* sampleCounts, double* impurities) {
  childGinis<kClasses>(sums, sampleCounts, impurities);
}

template <int32_t kClasses>
void moveRowsPlain(const int32_t* fromSamples, int32_t* toSamples, const float* from, float* to,
                   int32_t classes, int32_t count, int32_t leftCount, const float* values,
                   float threshold) {
  moveRows<kClasses>(fromSamples, toSamples, from, to, classes, count, leftCount, values,
                     threshold);
}

void sumTwoClassTrialsPlain(const float* rows, int32_t count, const float* values, int32_t trials,
                            const float* thresholds, float* sums, int32_t* rights) {
  sumTwoClassTrialsAll(rows, count, values, trials, thresholds, sums, rights);
}

template <int32_t kClasses>
int32_t sumSidesPlain(const float* rows, int32_t count, const float* values, float threshold,
                      float* left, float* right) {
  return sumSides<kClasses>(rows, count, values, threshold, left, right);
}

int32_t sumSidesInMemoryPlain(const float* rows, int32_t classes, int32_t count,
                              const float* values, float threshold, float* left, float* right) {
  return sumSidesInMemory(rows, classes, count, values, threshold, left, right);
}

void ginisPlain(const float* const* sums, int32_t children, int32_t classes,
                const float* sampleCounts, double* impurities) {
  ginisOf(sums, children, classes, sampleCounts, impurities);
}

#ifdef TARVIC_WIDE_KERNELS
TARVIC_WIDE void sumTwoClassTrialsWide(const float* rows, int32_t count, const float* values,
                                       int32_t trials, const float* thresholds, float* sums,
                                       int32_t* rights) {
  sumTwoClassTrialsAll(rows, count, values, trials, thresholds, sums, rights);
}

template <int32_t kClasses>
TARVIC_WIDE void childGinisWide(const float* const* sums, const float* sampleCounts,
                                double* impurities) {
  childGinis<kClasses>(sums, sampleCounts, impurities);
}

template <int32_t kClasses>
TARVIC_WIDE int32_t sumSidesWide(const float* rows, int32_t count, const float* values,
                                 float threshold, float* left, float* right) {
  return sumSides<kClasses>(rows, count, values, threshold, left, right);
}

TARVIC_WIDE int32_t sumSidesInMemoryWide(const float* rows, int32_t classes, int32_t count,
                                         const float* values, float threshold, float* left,
                                         float* right) {
  return sumSidesInMemory(rows, classes, count, values, threshold, left, right);
}

TARVIC_WIDE void ginisWide(const float* const* sums, int32_t children, int32_t classes,
                           const float* sampleCounts, double* impurities) {
  ginisOf(sums, children, classes, sampleCounts, impurities);
}
#endif

#ifdef TARVIC_WIDEST_KERNELS
template <int32_t kClasses>
TARVIC_WIDEST void childGinisWidest(const float* const* sums, const float* sampleCounts,
                                    double* impurities) {
  childGinis<kClasses, 8>(sums, sampleCounts, impurities);
}

template <int32_t kClasses>
TARVIC_WIDEST int32_t sumSidesWidest(const float* rows, int32_t count, const float* values,
                                     float threshold, float* left, float* right) {
  return sumSides<kClasses, 16>(rows, count, values, threshold, left, right);
}
#endif

template <int32_t... kClasses>
NodeCSN::Kernels kernelsFor(int32_t classes, bool wide, bool widest,
                            std::integer_sequence<int32_t, kClasses...>) {
  NodeCSN::Kernels chosen{nullptr,           &sumSidesInMemoryPlain,
                          &ginisPlain,       nullptr,
                          &moveRowsPlain<0>, classes == 2 ? &sumTwoClassTrialsPlain : nullptr};
  ((classes == kClasses + 1 ? (chosen.sumSides = &sumSidesPlain<kClasses + 1>,
                               chosen.childGinis = &childGinisPlain<kClasses + 1>,
                               chosen.moveRows = &moveRowsPlain<kClasses + 1>, 0)
                            : 0),
   ...);
#ifdef TARVIC_WIDE_KERNELS
  if (wide) {
    chosen.sumSidesInMemory = &sumSidesInMemoryWide;
    chosen.ginis = &ginisWide;
    if (classes == 2) chosen.sumTwoClassTrials = &sumTwoClassTrialsWide;
    ((classes == kClasses + 1 ? (chosen.sumSides = &sumSidesWide<kClasses + 1>,
                                 chosen.childGinis = &childGinisWide<kClasses + 1>, 0)
                              : 0),
     ...);
  }
#else
  (void)wide;
#endif
#ifdef TARVIC_WIDEST_KERNELS
  if (widest) {
    // Sixteen classes at a time pay from nine classes on, eight squared shares from eight.
    ((classes == kClasses + 1 && kClasses + 1 > 8
          ? (chosen.sumSides = &sumSidesWidest<kClasses + 1>, 0)
          : 0),
     ...);
    ((classes == kClasses + 1 && kClasses + 1 >= 8
          ? (chosen.childGinis = &childGinisWidest<kClasses + 1>, 0)
          : 0),
     ...);
  }
#else
  (void)widest;
#endif
  return chosen;
}

// A NaN sum of a child's rows (in position order) computed another way may hold another
// NaN than the output's rule gives: those are summed again by the rule.
void resumIfNaN(const float* rows, int32_t count, int32_t classes, float* distribution) {
  bool anyNaN = false;  // one pass without branches first: NaN sums are rare
  for (int32_t c = 0; c < classes; ++c) anyNaN |= distribution[c] != distribution[c];
  if (!anyNaN) return;
  for (int32_t c = 0; c < classes; ++c) {
    if (distribution[c] == distribution[c]) continue;
    float sum = 0.0f;
    for (int32_t k = 0; k < count; ++k) {
      sum = accumulate(sum, rows[static_cast<std::ptrdiff_t>(k) * classes + c]);
    }
    distribution[c] = sum;
  }
}

}  // namespace

double giniOfValueSums(const float* sums, int32_t classes, float sampleCount) {
  double impurity;
  ginisPlain(&sums, 1, classes, &sampleCount, &impurity);
  return impurity;
}

NodeCSN::NodeCSN(const Params& params, const MatrixView& X, const MatrixView& Y,
                 size_t rowCopyLimit)
    : Node(params, X, rowCopyLimit),
      valueRows_(valueRowsOf(Y, X.rows(), params.numClasses)),
      kernels_(kernelsFor(params.numClasses, wideKernelsRun(), widestKernelsRun(),
                          std::make_integer_sequence<int32_t, kRegisterClasses>())) {}

void NodeCSN::addFootprint(Footprint& f, const Params& params, int32_t rows) {
  const uint64_t rowFloats = sizeProduct(sizeOf(rows), sizeOf(params.numClasses));
  f.shared = sizeSum(f.shared, sizeProduct(rowFloats, sizeof(float)));  // the value rows
  // The value rows beside the samples in both buffers.
  f.perThread =
      sizeSum(f.perThread, sizeProduct(sizeSum(rowFloats, kRowPadding), 2 * sizeof(float)));
}

void NodeCSN::computeStatistics(Workspace& w, NodeRecord& root) const {
  const int32_t classes = numClasses();
  const int32_t count = root.count();
  const size_t size = static_cast<size_t>(count) * static_cast<size_t>(std::max(classes, 0));
  for (auto& buffer : scratchOf(w).rows) buffer.resize(size + kRowPadding);
  const int32_t* samples = w.growth.samples[0].data();
  float* rows = scratchOf(w).rows[0].data();
  for (int32_t k = 0; k < count; ++k) {
    std::copy_n(valueRows_.data() + static_cast<std::ptrdiff_t>(samples[k]) * classes, classes,
                rows + static_cast<std::ptrdiff_t>(k) * classes);
  }
  float* own = w.slots.distribution(root.slot);
  sumValueRows(valueRows_.data(), samples, count, classes, own);
  root.impurity = giniOfValueSums(own, classes, root.sampleCount());
}

void NodeCSN::evaluateSplit(Workspace& w, const NodeRecord& node, const float* values,
                            float threshold, Trial& trial) const {
  const int32_t classes = numClasses();
  const float* rows =
      scratchOf(w).rows[node.buffer].data() + static_cast<std::ptrdiff_t>(node.begin) * classes;
  const int32_t count = node.count();
  float* left = w.slots.distribution(w.slots.trialLeft());
  float* right = w.slots.distribution(w.slots.trialRight());
  const int32_t total =
      kernels_.sumSides != nullptr
          ? kernels_.sumSides(rows, count, values, threshold, left, right)
          : kernels_.sumSidesInMemory(rows, classes, count, values, threshold, left, right);
  trial.rightCount = total;
  trial.leftCount = count - total;
}

std::unique_ptr<NodeScratch> NodeCSN::makeScratch() const { return std::make_unique<Scratch>(); }

const BatchEvaluation* NodeCSN::batchEvaluation() const { return this; }

bool NodeCSN::evaluatesTogether(const NodeRecord& /*node*/) const {
  return kernels_.sumTwoClassTrials != nullptr;
}

void NodeCSN::evaluateSplits(Workspace& w, const NodeRecord& node, const float* values,
                             int32_t features, const float* thresholds) const {
  const auto trials = static_cast<size_t>(std::max(features, 0));
  if (scratchOf(w).trialSums.size() < 4 * trials) scratchOf(w).trialSums.resize(4 * trials);
  if (scratchOf(w).trialRights.size() < trials) scratchOf(w).trialRights.resize(trials);
  const float* rows =
      scratchOf(w).rows[node.buffer].data() + static_cast<std::ptrdiff_t>(node.begin) * 2;
  kernels_.sumTwoClassTrials(rows, node.count(), values, features, thresholds,
                             scratchOf(w).trialSums.data(), scratchOf(w).trialRights.data());
}

void NodeCSN::takeSplit(Workspace& w, const NodeRecord& node, int32_t k, Trial& trial) const {
  const float* sums = scratchOf(w).trialSums.data() + static_cast<std::ptrdiff_t>(4) * k;
  std::copy_n(sums, 2, w.slots.distribution(w.slots.trialLeft()));
  std::copy_n(sums + 2, 2, w.slots.distribution(w.slots.trialRight()));
  trial.rightCount = scratchOf(w).trialRights[static_cast<size_t>(k)];
  trial.leftCount = node.count() - trial.rightCount;
}

void NodeCSN::applySplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                         const NodeRecord& left, const NodeRecord& right) const {
  const int32_t classes = numClasses();
  const int32_t count = node.count();
  const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(node.begin) * classes;
  const float* from = scratchOf(w).rows[node.buffer].data() + first;
  float* to = scratchOf(w).rows[1 - node.buffer].data() + first;
  kernels_.moveRows(w.growth.samples[node.buffer].data() + node.begin,
                    w.growth.samples[1 - node.buffer].data() + node.begin, from, to, classes, count,
                    left.count(), values, threshold);
  float* leftSums = w.slots.distribution(left.slot);
  float* rightSums = w.slots.distribution(right.slot);
  std::copy_n(w.slots.distribution(w.slots.bestLeft()), classes, leftSums);
  std::copy_n(w.slots.distribution(w.slots.bestRight()), classes, rightSums);
  resumIfNaN(to, left.count(), classes, leftSums);
  resumIfNaN(to + static_cast<std::ptrdiff_t>(left.count()) * classes, right.count(), classes,
             rightSums);
}

double NodeCSN::computeImpurity(Workspace& w, const NodeRecord& /*node*/, bool rightChild,
                                int32_t count) const {
  return giniOfValueSums(
      w.slots.distribution(rightChild ? w.slots.trialRight() : w.slots.trialLeft()), numClasses(),
      static_cast<float>(count));
}

void NodeCSN::computeChildImpurities(Workspace& w, const NodeRecord& /*node*/, Trial& trial) const {
  const float* sums[2] = {w.slots.distribution(w.slots.trialLeft()),
                          w.slots.distribution(w.slots.trialRight())};
  const float counts[2] = {static_cast<float>(trial.leftCount),
                           static_cast<float>(trial.rightCount)};
  double impurities[2];
  if (numClasses() == 2) {
    childGinis<2>(sums, counts, impurities);  // a call would cost more than two classes take
  } else if (kernels_.childGinis != nullptr) {
    kernels_.childGinis(sums, counts, impurities);
  } else {
    kernels_.ginis(sums, 2, numClasses(), counts, impurities);
  }
  trial.leftImpurity = impurities[0];
  trial.rightImpurity = impurities[1];
}

void NodeCSN::finalizeDistributions(float* distributions, int32_t count) const {
  valueSumsToShares(distributions, count, numClasses());
}

}  // namespace tarvic
