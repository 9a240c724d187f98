#include "core/node_cs.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "core/prefetch.h"
#include "core/sizes.h"
#include "core/value_rows.h"
#include "core/vectors.h"

namespace tarvic {

namespace {

// The pair sums take this many samples' rows per pass (and ask for as many ahead).
constexpr int32_t kPairRowsAtOnce = 4;
// A node whose table rows take this many bytes or more, more than the first-level cache
// holds, is evaluated together, in blocks of this many samples.
constexpr int64_t kTogetherRowBytes = int64_t{64} << 10;
constexpr int32_t kTogetherBlock = 128;

}  // namespace

int32_t pairCountOf(int32_t classes) {
  return static_cast<int32_t>(int64_t{classes} * (classes - 1) / 2);
}

std::ptrdiff_t pairSumStride(int32_t classes) {
  return (static_cast<std::ptrdiff_t>(pairCountOf(classes)) + 3) / 4 * 4;
}

float pairCostOf(const float* row, int32_t a, int32_t b, int32_t classes) {
  if (a < b) {
    const float difference = row[pairIndex(a, b, classes)];
    return difference < 0.0f ? 0.0f : difference;  // NaN counts towards the higher class
  }
  const float difference = row[pairIndex(b, a, classes)];
  return difference < 0.0f ? -difference : 0.0f;
}

void buildPairCosts(MatrixView& labels) {
  const int32_t classes = labels.cols();
  const int32_t rows = labels.rows();
  const int32_t pairs = pairCountOf(classes);
  // Padded so that the pair sums may read whole vectors past the last row.
  const uint64_t floats = sizeSum(sizeProduct(sizeOf(rows), sizeOf(pairs)), 4);
  if (!addressable(sizeProduct(floats, sizeof(float)))) {
    throw SizeError("The pair-cost table would take more memory than this build can address.");
  }
  std::unique_ptr<float[]> table(new float[static_cast<size_t>(floats)]());
  for (int32_t r = 0; r < rows; ++r) {
    float* row = table.get() + static_cast<std::ptrdiff_t>(r) * pairs;
    for (int32_t j = 0; j < classes; ++j) {
      for (int32_t k = j + 1; k < classes; ++k) {
        // Exact in double; its sign tells which of the two costs is not 0, and NaN
        // (either value NaN) counts as not below 0.
        *row++ = static_cast<float>(static_cast<double>(labels(r, k)) - labels(r, j));
      }
    }
  }
  labels.adoptPairCosts(std::move(table), pairs);
}

namespace {

#if defined(TARVIC_VECTORS)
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
#if defined(TARVIC_WIDEST_KERNELS)
  if constexpr (kLanes == 8) {
    for (; p + 8 <= stride; p += 8) addPairGroup<Doubles8, kRows, kFresh>(rows, stride, p, sums);
  }
#endif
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
#if defined(TARVIC_WIDEST_KERNELS)
  if constexpr (kLanes == 8) {
    for (; p + 8 <= stride; p += 8)
      addGroup<Doubles8>(sums, parentSums, stride, p, pairs, impurity);
  }
#endif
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

// Lists, in order, the samples that go left of the threshold; returns how many. Branch-free:
// every sample is written at the next position, which advances only for a left one.
TARVIC_INLINE int32_t listLeftSamples(const int32_t* samples, const float* values, int32_t count,
                                      float threshold, int32_t* leftSamples) {
  int32_t left = 0;
  for (int32_t i = 0; i < count; ++i) {
    leftSamples[left] = samples[i];
    left += Node::goesRight(values[i], threshold) ? 0 : 1;
  }
  return left;
}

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

// One set of the kernels, compiled with ATTRIBUTES, LANES pairs at a time.
#define TARVIC_PAIR_KERNELS(NAME, ATTRIBUTES, LANES)                                              \
  ATTRIBUTES void NAME##SumRows(const float* table, int32_t pairs, std::ptrdiff_t stride,         \
                                const int32_t* samples, int32_t count, double* sums) {            \
    sumPairRows<LANES, true>(table, pairs, stride, samples, count, sums);                         \
  }                                                                                               \
  ATTRIBUTES void NAME##AddRows(const float* table, int32_t pairs, std::ptrdiff_t stride,         \
                                const int32_t* samples, int32_t count, double* sums) {            \
    sumPairRows<LANES, false>(table, pairs, stride, samples, count, sums);                        \
  }                                                                                               \
  ATTRIBUTES void NAME##Subtract(const double* own, const double* left, double* right,            \
                                 std::ptrdiff_t count) {                                          \
    subtractPairSums(own, left, right, count);                                                    \
  }                                                                                               \
  ATTRIBUTES void NAME##Measures(const double* sums, const double* parentSums, int32_t classes,   \
                                 double* measures) {                                              \
    pairMeasuresOf<LANES>(sums, parentSums, classes, measures);                                   \
  }                                                                                               \
  constexpr NodeCS::PairKernels NAME##Kernels = {&NAME##SumRows, &NAME##AddRows, &NAME##Subtract, \
                                                 &NAME##Measures};

TARVIC_PAIR_KERNELS(plain, , 4)

#ifdef TARVIC_WIDE_KERNELS
TARVIC_PAIR_KERNELS(wide, TARVIC_WIDE, 4)
#endif
#ifdef TARVIC_WIDEST_KERNELS
TARVIC_PAIR_KERNELS(widest, TARVIC_WIDEST, 8)
#endif

// The widest vectors the processor has, of those that pay for the pairs of `classes`.
const NodeCS::PairKernels& choosePairKernels(int32_t classes) {
#ifdef TARVIC_WIDEST_KERNELS
  // Up to three pairs fill no more than four lanes, where 256-bit kernels run faster.
  if (classes > 3 && widestKernelsRun()) return widestKernels;
#else
  (void)classes;
#endif
#ifdef TARVIC_WIDE_KERNELS
  if (wideKernelsRun()) return wideKernels;
#endif
  return plainKernels;
}

}  // namespace

double pairImpurity(const double* pairSums, int32_t classes, float sampleCount) {
  if (sampleCount == 0.0f) return kEmptyImpurity;
  double measure;
  choosePairKernels(classes).measures(pairSums, nullptr, classes, &measure);
  return measure;
}

NodeCS::NodeCS(const Params& params, const MatrixView& X, const MatrixView& Y, size_t rowCopyLimit)
    : Node(params, X, rowCopyLimit),
      valueRows_(valueRowsOf(Y, X.rows(), params.numClasses)),
      pairCosts_(Y.pairCosts()),
      pairs_(Y.pairCount()),
      stride_(pairSumStride(params.numClasses)),
      pairDoubles_(4 * stride_),  // in range: the training's footprint was addressable
      kernels_(choosePairKernels(params.numClasses)) {
  const int64_t rowBytes = int64_t{4} * std::max(pairs_, 1);
  togetherCount_ = static_cast<int32_t>(
      std::min<int64_t>(INT32_MAX, (kTogetherRowBytes + rowBytes - 1) / rowBytes));
}

void NodeCS::addFootprint(Footprint& f, const Params& params, int32_t rows) {
  const uint64_t n = sizeOf(rows);
  const uint64_t classes = sizeOf(params.numClasses);
  // The value rows and the pair-cost table; the trial's left samples; the pair sums.
  const uint64_t tableFloats = sizeSum(sizeProduct(n, sizeOf(pairCountOf(params.numClasses))), 4);
  f.shared = sizeSum(f.shared, sizeProduct(sizeSum(sizeProduct(n, classes), tableFloats), 4));
  f.perThread = sizeSum(f.perThread, sizeProduct(n, sizeof(int32_t)));
  f.perSlot = sizeSum(f.perSlot, sizeProduct(sizeOf(4 * pairSumStride(params.numClasses)), 8));
}

void NodeCS::sumPairCosts(const int32_t* samples, int32_t count, double* sums) const {
  kernels_.sumRows(pairCosts_, pairs_, stride_, samples, count, sums);
}

void NodeCS::computeStatistics(Workspace& w, NodeRecord& root) const {
  const int32_t* samples = w.growth.samples[0].data();
  const int32_t count = root.count();
  sumValueRows(valueRows_.data(), samples, count, numClasses(), w.slots.distribution(root.slot));
  scratchOf(w).trialSamples.resize(static_cast<size_t>(count));
  double* sums = pairSums(w, root.slot);
  if (count > 0) sumPairCosts(samples, count, sums);  // an empty node's are never read
  root.impurity = pairImpurity(sums, numClasses(), root.sampleCount());
}

void NodeCS::evaluateSplit(Workspace& w, const NodeRecord& node, const float* values,
                           float threshold, Trial& trial) const {
  const int32_t* samples = w.growth.samples[node.buffer].data() + node.begin;
  Scratch& scratch = scratchOf(w);
  const int32_t count = node.count();
  const int32_t left =
      listLeftSamples(samples, values, count, threshold, scratch.trialSamples.data());
  scratch.leftSummed = false;
  trial.leftCount = left;
  trial.rightCount = count - left;
}

double NodeCS::computeImpurity(Workspace& w, const NodeRecord& node, bool rightChild,
                               int32_t count) const {
  double* left = pairSums(w, w.slots.trialLeft());
  if (!rightChild) {
    const int32_t* samples = scratchOf(w).trialSamples.data();
    sumPairCosts(samples, count, left);
    return pairImpurity(left, numClasses(), static_cast<float>(count));
  }
  const double* own = pairSums(w, node.slot);
  double* right = pairSums(w, w.slots.trialRight());
  kernels_.subtract(own, left, right, 4 * stride_);
  return pairImpurity(right, numClasses(), static_cast<float>(count));
}

void NodeCS::computeChildImpurities(Workspace& w, const NodeRecord& node, Trial& trial) const {
  double* left = pairSums(w, w.slots.trialLeft());
  if (!scratchOf(w).leftSummed)
    sumPairCosts(scratchOf(w).trialSamples.data(), trial.leftCount, left);
  // The right child's sums are needed only if its trial wins: applySplit makes them then.
  double measures[2];
  kernels_.measures(left, pairSums(w, node.slot), numClasses(), measures);
  trial.leftImpurity = trial.leftCount == 0 ? kEmptyImpurity : measures[0];
  trial.rightImpurity = trial.rightCount == 0 ? kEmptyImpurity : measures[1];
}

std::unique_ptr<NodeScratch> NodeCS::makeScratch() const { return std::make_unique<Scratch>(); }

void NodeCS::reserveTypeSlots(Workspace& w, int32_t lastSlot) const {
  const size_t doubles = elementCount(sizeOf(lastSlot + 1), sizeOf(pairDoubles_));
  if (scratchOf(w).pairSums.size() < doubles) scratchOf(w).pairSums.resize(doubles);
}

const BatchEvaluation* NodeCS::batchEvaluation() const { return this; }

bool NodeCS::evaluatesTogether(const NodeRecord& node) const {
  return node.count() >= togetherCount_;
}

void NodeCS::evaluateSplits(Workspace& w, const NodeRecord& node, const float* values,
                            int32_t features, const float* thresholds) const {
  const auto trials = static_cast<size_t>(std::max(features, 0));
  const auto trialDoubles = static_cast<size_t>(pairDoubles_);
  if (scratchOf(w).trialPairSums.size() < trials * trialDoubles)
    scratchOf(w).trialPairSums.resize(trials * trialDoubles);
  if (scratchOf(w).trialRights.size() < trials) scratchOf(w).trialRights.resize(trials);
  std::fill_n(scratchOf(w).trialPairSums.data(), trials * trialDoubles, 0.0);
  std::fill_n(scratchOf(w).trialRights.data(), trials, 0);
  const int32_t* samples = w.growth.samples[node.buffer].data() + node.begin;
  int32_t* leftSamples = scratchOf(w).trialSamples.data();
  const int32_t count = node.count();
  for (int32_t first = 0; first < count; first += kTogetherBlock) {
    const int32_t blockCount = std::min(kTogetherBlock, count - first);
    const int32_t* next = samples + first + blockCount;
    const int32_t nextCount = std::min(kTogetherBlock, count - first - blockCount);
    for (size_t k = 0; k < trials; ++k) {
      const float* blockValues = values + static_cast<std::ptrdiff_t>(k) * count + first;
      const int32_t left =
          listLeftSamples(samples + first, blockValues, blockCount, thresholds[k], leftSamples);
      // The next block's rows are asked for a slice per trial, so that the first trial of a
      // block does not wait for them all.
      const auto from = static_cast<int32_t>(static_cast<int64_t>(nextCount) * k / trials);
      const auto to = static_cast<int32_t>(static_cast<int64_t>(nextCount) * (k + 1) / trials);
      for (int32_t i = from; i < to; ++i) prefetchBytes(rowOf(next[i]), std::ptrdiff_t{4} * pairs_);
      scratchOf(w).trialRights[k] += blockCount - left;
      kernels_.addRows(pairCosts_, pairs_, stride_, leftSamples, left,
                       scratchOf(w).trialPairSums.data() + k * trialDoubles);
    }
  }
}

void NodeCS::takeSplit(Workspace& w, const NodeRecord& node, int32_t k, Trial& trial) const {
  const auto trialDoubles = static_cast<std::ptrdiff_t>(pairDoubles_);
  std::copy_n(scratchOf(w).trialPairSums.data() + k * trialDoubles, trialDoubles,
              pairSums(w, w.slots.trialLeft()));
  trial.rightCount = scratchOf(w).trialRights[static_cast<size_t>(k)];
  trial.leftCount = node.count() - trial.rightCount;
  scratchOf(w).leftSummed = true;
}

void NodeCS::applySplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                        const NodeRecord& left, const NodeRecord& right) const {
  moveSamples(w, node, values, threshold, left.count());
  const int32_t* children = w.growth.samples[1 - node.buffer].data() + node.begin;
  sumValueRows(valueRows_.data(), children, left.count(), numClasses(),
               w.slots.distribution(left.slot));
  sumValueRows(valueRows_.data(), children + left.count(), right.count(), numClasses(),
               w.slots.distribution(right.slot));
  const double* bestLeft = pairSums(w, w.slots.bestLeft());
  std::copy_n(bestLeft, 4 * stride_, pairSums(w, left.slot));
  kernels_.subtract(pairSums(w, node.slot), bestLeft, pairSums(w, right.slot), 4 * stride_);
}

void NodeCS::finalizeDistributions(float* distributions, int32_t count) const {
  valueSumsToShares(distributions, count, numClasses());
}

}  // namespace tarvic
