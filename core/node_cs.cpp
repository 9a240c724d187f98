/*
 * Grows cost-sensitive nodes from a table that holds, for each sample, the signed label difference
 * of every pair of classes. The table must be built from the labels before a node type is
 * constructed on them. Sums of its rows over a node's samples give the node's impurity; a trial
 * sums the left child only, and the right child follows from the node's sums less those. Splits
 * are tried one at a time (list the left samples, then sum them), by a sweep over sorted values,
 * or for large nodes with all features side by side. Applying a split reuses the winner's sums
 * from the best-left slot.
 */
#include "core/node_cs.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "core/kernels/pair_sums.h"
#include "core/kernels/vectors.h"
#include "core/prefetch.h"
#include "core/sizes.h"
#include "core/value_rows.h"

namespace tarvic {

namespace {

// A node whose table rows take this many bytes or more, more than the first-level cache
// holds, is evaluated together, in blocks of this many samples.
constexpr int64_t kTogetherRowBytes = int64_t{64} << 10;
constexpr int32_t kTogetherBlock = 128;

}  // namespace

// The amount by which b's label exceeds a's, or 0. The table holds label(higher class) -
// label(lower class), so labels 1 and 4 of classes 0 and 1 store 3: (0, 1) gives 3 and (1, 0)
// gives 0. The classes must differ, as no pair joins a class with itself.
float pairCostOf(const float* row, int32_t a, int32_t b, int32_t classes) {
  if (a < b) {
    const float difference = row[pairIndex(a, b, classes)];
    return difference < 0.0f ? 0.0f : difference;  // NaN counts towards the higher class
  }
  const float difference = row[pairIndex(b, a, classes)];
  return difference < 0.0f ? -difference : 0.0f;
}

// The pairs of a row must lie in the order pairIndex expects: (0,1), (0,2), (1,2) for three
// classes, so labels 1, 4, 2 become 3, 1, -2. Ownership of the finished table passes to the
// labels.
void buildPairCosts(MatrixView& labels) {
  const int32_t classes = labels.cols();
  const int32_t rows = labels.rows();
  const int32_t pairs = pairCountOf(classes);
  // Padded so that the pair sums may read whole vectors past the last row.
  const uint64_t floats = sizeSum(sizeProduct(sizeOf(rows), sizeOf(pairs)), 4);
  if (!addressable(sizeProduct(floats, sizeof(float)))) {
    throw SizeError("The pair-cost table would take more memory than this build can address.");
  }
  // The trailing parentheses zero the floats, including the four of padding that the loops below
  // do not write.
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

// Lists, in order, the samples that go left of the threshold; returns how many. Branch-free:
// every sample is written at the next position, which advances only for a left one.
TARVIC_INLINE int32_t listLeftSamples(const int32_t* samples, const float* values, int32_t count,
                                      float threshold, int32_t* leftSamples) {
  int32_t left = 0;
  for (int32_t i = 0; i < count; ++i) {
    // A right sample is written too and then overwritten: samples 10 to 13 with values 3, 1, 5, 2
    // and threshold 2 leave 11, 13. The list therefore needs room for one entry even when no
    // sample goes left, and for count entries when all do.
    leftSamples[left] = samples[i];
    left += goesRight(values[i], threshold) ? 0 : 1;
  }
  return left;
}

}  // namespace

double pairImpurity(const double* pairSums, int32_t classes, float sampleCount) {
  if (sampleCount == 0.0f) return kEmptyImpurity;
  double measure;
  // Without a parent's sums (the null argument) one measure is written; computeChildImpurities
  // passes the node's sums and receives two.
  pairKernels(classes).measures(pairSums, nullptr, classes, &measure);
  return measure;
}

NodeCS::NodeCS(const Params& params, const MatrixView& Y, int32_t rows)
    : Node(params),
      valueRows_(valueRowsOf(Y, rows, params.numClasses)),
      pairCosts_(Y.pairCosts()),
      pairs_(Y.pairCount()),
      stride_(pairSumStride(params.numClasses)),
      pairDoubles_(4 * stride_),  // in range: the training's footprint was addressable
      kernels_(pairKernels(params.numClasses)) {
  // At least 1, so that a single class, which has no pairs, does not divide by zero. The quotient
  // is rounded up: ten classes make 45 pairs or 180 bytes a row, so nodes of 365 samples or more
  // are evaluated together.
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
  // Room for all samples of the root, so the trials of the nodes below it, which hold no more, can
  // list their left samples without allocating.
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
  // Points into the thread's scratch list, which the next trial overwrites: computeChildImpurities
  // has to sum these samples before then. No pair costs are read here.
  trial.leftSamples = scratch.trialSamples.data();
  trial.leftCount = left;
  trial.rightCount = count - left;
}

void NodeCS::computeChildImpurities(Workspace& w, const NodeRecord& node, Trial& trial) const {
  double* left = pairSums(w, w.slots.trialLeft());
  // A null list means that takeSplit has already put the sums in the trial slot.
  if (trial.leftSamples != nullptr) sumPairCosts(trial.leftSamples, trial.leftCount, left);
  // The right child's sums are needed only if its trial wins: applySplit makes them then.
  double measures[2];
  kernels_.measures(left, pairSums(w, node.slot), numClasses(), measures);
  // An empty child's measure is discarded for the fixed empty impurity, as pairImpurity does for
  // an empty node.
  trial.leftImpurity = trial.leftCount == 0 ? kEmptyImpurity : measures[0];
  trial.rightImpurity = trial.rightCount == 0 ? kEmptyImpurity : measures[1];
}

// Puts the samples in value order and extends the left child's sums from one boundary to the next,
// so each row is added at most once. Returns the left count of the best boundary, or 0 if no gain
// exceeds kNoGain. The trial slot ends with the sums of the last boundary tried, not necessarily
// those of the best.
int32_t NodeCS::bestBoundary(Workspace& w, const NodeRecord& node, const float* /*values*/,
                             const ValueOrder& order, int32_t minLeafSamples) const {
  const int32_t* samples = w.growth.samples[node.buffer].data() + node.begin;
  int32_t* sorted = scratchOf(w).trialSamples.data();
  const int32_t count = order.count;
  for (int32_t k = 0; k < count; ++k) sorted[k] = samples[order.position(k)];
  double* left = pairSums(w, w.slots.trialLeft());
  const double* own = pairSums(w, node.slot);
  std::fill_n(left, pairDoubles_, 0.0);
  double bestGain = kNoGain;
  int32_t bestLeft = 0;
  int32_t summed = 0;
  for (int32_t k = 1; k < count; ++k) {
    // Samples passed over here are not lost: summed stays behind, and the next boundary tried adds
    // them. With 10 samples and a minimum of 3, k runs from 3 to 7; beyond that the right child
    // only shrinks, so the sweep can stop.
    if (!order.boundaryAt(k) || k < minLeafSamples) continue;
    if (count - k < minLeafSamples) break;
    kernels_.addRows(pairCosts_, pairs_, stride_, sorted + summed, k - summed, left);
    summed = k;
    double measures[2];
    kernels_.measures(left, own, numClasses(), measures);
    const double gain = gainOf(node.impurity, k, count - k, measures[0], measures[1]);
    // Strictly greater, so the first of equal gains wins and a NaN gain is never taken.
    if (gain > bestGain) {
      bestGain = gain;
      bestLeft = k;
    }
  }
  return bestLeft;
}

std::unique_ptr<NodeScratch> NodeCS::makeScratch() const { return std::make_unique<Scratch>(); }

void NodeCS::reserveTypeSlots(Workspace& w, int32_t lastSlot) const {
  const size_t doubles = elementCount(sizeOf(lastSlot + 1), sizeOf(pairDoubles_));
  // Grows only. Growing may move the storage, so pointers from pairSums must not be held across
  // this call.
  if (scratchOf(w).pairSums.size() < doubles) scratchOf(w).pairSums.resize(doubles);
}

const BatchEvaluation* NodeCS::batchEvaluation() const { return this; }

bool NodeCS::evaluatesTogether(const NodeRecord& node) const {
  return node.count() >= togetherCount_;
}

// Each block of samples is run through all trials before the next block, so that the trials share
// the block's table rows while they are in the cache. The values lie feature after feature,
// node.count() of each. Sums and right counts are kept per trial until takeSplit picks one.
void NodeCS::evaluateSplits(Workspace& w, const NodeRecord& node, const float* values,
                            int32_t features, const float* thresholds) const {
  const auto trials = static_cast<size_t>(std::max(features, 0));
  const auto trialDoubles = static_cast<size_t>(pairDoubles_);
  if (scratchOf(w).trialPairSums.size() < trials * trialDoubles)
    scratchOf(w).trialPairSums.resize(trials * trialDoubles);
  if (scratchOf(w).trialRights.size() < trials) scratchOf(w).trialRights.resize(trials);
  // addRows accumulates over the blocks, so the sums and counts left by an earlier node must be
  // cleared first.
  std::fill_n(scratchOf(w).trialPairSums.data(), trials * trialDoubles, 0.0);
  std::fill_n(scratchOf(w).trialRights.data(), trials, 0);
  const int32_t* samples = w.growth.samples[node.buffer].data() + node.begin;
  int32_t* leftSamples = scratchOf(w).trialSamples.data();
  const int32_t count = node.count();
  for (int32_t first = 0; first < count; first += kTogetherBlock) {
    const int32_t blockCount = std::min(kTogetherBlock, count - first);
    const int32_t* next = samples + first + blockCount;
    // Shorter near the end and 0 in the last block: 300 samples give 128, 44 and 0.
    const int32_t nextCount = std::min(kTogetherBlock, count - first - blockCount);
    for (size_t k = 0; k < trials; ++k) {
      const float* blockValues = values + static_cast<std::ptrdiff_t>(k) * count + first;
      const int32_t left =
          listLeftSamples(samples + first, blockValues, blockCount, thresholds[k], leftSamples);
      // The next block's rows are asked for a slice per trial, so that the first trial of a
      // block does not wait for them all.
      const auto trial = static_cast<int64_t>(k);
      const auto trialCount = static_cast<int64_t>(trials);
      // The slices cover the next block without gaps or overlap: 128 rows over 3 trials split at
      // 42 and 85. With more trials than rows some slices are empty.
      const auto from = static_cast<int32_t>(nextCount * trial / trialCount);
      const auto to = static_cast<int32_t>(nextCount * (trial + 1) / trialCount);
      for (int32_t i = from; i < to; ++i) prefetchBytes(rowOf(next[i]), std::ptrdiff_t{4} * pairs_);
      scratchOf(w).trialRights[k] += blockCount - left;
      // Added at once, because the next trial reuses the same list of left samples.
      kernels_.addRows(pairCosts_, pairs_, stride_, leftSamples, left,
                       scratchOf(w).trialPairSums.data() + k * trialDoubles);
    }
  }
}

// Valid only after evaluateSplits on the same node and before its next call in this workspace,
// which clears the kept sums.
void NodeCS::takeSplit(Workspace& w, const NodeRecord& node, int32_t k, Trial& trial) const {
  const auto trialDoubles = static_cast<std::ptrdiff_t>(pairDoubles_);
  std::copy_n(scratchOf(w).trialPairSums.data() + k * trialDoubles, trialDoubles,
              pairSums(w, w.slots.trialLeft()));
  trial.rightCount = scratchOf(w).trialRights[static_cast<size_t>(k)];
  trial.leftCount = node.count() - trial.rightCount;
  trial.leftSamples = nullptr;  // its sums are in the trial slot
}

void NodeCS::applySplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                        NodeRecord& left, NodeRecord& right) const {
  // Writes the samples to the other buffer from the same begin, the left child's first and then
  // the right's. The caller must have set the children's counts to those of this threshold.
  partitionBySplit(w.growth.samples[node.buffer].data() + node.begin,
                   w.growth.samples[1 - node.buffer].data() + node.begin, node.count(),
                   left.count(), values, threshold);
  const int32_t* children = w.growth.samples[1 - node.buffer].data() + node.begin;
  sumValueRows(valueRows_.data(), children, left.count(), numClasses(),
               w.slots.distribution(left.slot));
  sumValueRows(valueRows_.data(), children + left.count(), right.count(), numClasses(),
               w.slots.distribution(right.slot));
  // The best-left slot must hold the pair sums of the winning trial. They are copied for the left
  // child, and the right child's are the node's less these, so no table row is read again; the
  // value sums above are taken afresh from the rows.
  const double* bestLeft = pairSums(w, w.slots.bestLeft());
  std::copy_n(bestLeft, 4 * stride_, pairSums(w, left.slot));
  kernels_.subtract(pairSums(w, node.slot), bestLeft, pairSums(w, right.slot), 4 * stride_);
}

void NodeCS::finalizeDistributions(float* distributions, int32_t count) const {
  valueSumsToShares(distributions, count, numClasses());
}

}  // namespace tarvic
