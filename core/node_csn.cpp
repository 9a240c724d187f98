/*
 * Grows trees on the Gini measure of summed value rows. Each thread keeps the rows next to the
 * sample indices in two buffers, in node order, so a node reads one contiguous range. The root's
 * statistics fill the first buffer, and each applied split moves a node's range into the other
 * one. A trial leaves both children's sums in the trial slots, from which their measures are
 * computed. Applying a split takes the children's sums from the best-trial slots, so these must
 * hold the chosen trial by then.
 */
#include "core/node_csn.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "core/accumulate.h"
#include "core/kernels/ginis.h"
#include "core/kernels/vectors.h"
#include "core/sizes.h"
#include "core/value_rows.h"

namespace tarvic {

namespace {

// Floats after the last value row of a workspace buffer, for whole-vector reads.
constexpr size_t kRowPadding = 16;

// A NaN sum of a child's rows (in position order) computed another way may hold another
// NaN than the output's rule gives: those are summed again by the rule.
void resumIfNaN(const float* rows, int32_t count, int32_t classes, float* distribution) {
  bool anyNaN = false;  // one pass without branches first: NaN sums are rare
  for (int32_t c = 0; c < classes; ++c) anyNaN |= distribution[c] != distribution[c];
  if (!anyNaN) return;
  for (int32_t c = 0; c < classes; ++c) {
    // Classes with a number keep their bits; just the NaN ones are added again, from 0 and in
    // position order, since which NaN survives depends on that order.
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
  // The routine takes lists of sums and counts; the parameters' addresses make lists of length
  // one.
  ginisOf<false>(&sums, 1, classes, &sampleCount, &impurity);
  return impurity;
}

// The rows are stored by sample number. The kernels are chosen once from the class count, and
// which of their pointers are null decides the paths taken below.
NodeCSN::NodeCSN(const Params& params, const MatrixView& Y, int32_t rows)
    : Node(params),
      valueRows_(valueRowsOf(Y, rows, params.numClasses)),
      kernels_(valueKernels(params.numClasses)) {}

void NodeCSN::addFootprint(Footprint& f, const Params& params, int32_t rows) {
  // For 1000 rows of 10 classes: 40,000 shared bytes, (10,000 + 16) * 8 = 80,128 per thread for
  // the two buffers, and 40,000 more for a best-threshold search. Keep this in step with the sizes
  // set in computeStatistics.
  const uint64_t rowFloats = sizeProduct(sizeOf(rows), sizeOf(params.numClasses));
  f.shared = sizeSum(f.shared, sizeProduct(rowFloats, sizeof(float)));  // the value rows
  // The value rows beside the samples in both buffers.
  f.perThread =
      sizeSum(f.perThread, sizeProduct(sizeSum(rowFloats, kRowPadding), 2 * sizeof(float)));
  // A best-threshold search's right sums, a row per sample.
  if (bestThresholds(params)) f.perThread = sizeSum(f.perThread, sizeProduct(rowFloats, 4));
}

void NodeCSN::computeStatistics(Workspace& w, NodeRecord& root) const {
  const int32_t classes = numClasses();
  const int32_t count = root.count();
  const size_t size = static_cast<size_t>(count) * static_cast<size_t>(std::max(classes, 0));
  // Both buffers get the root's full size here and are not resized below, as each deeper node uses
  // a part of the same range.
  for (auto& buffer : scratchOf(w).rows) buffer.resize(size + kRowPadding);
  const int32_t* samples = w.growth.samples[0].data();
  float* rows = scratchOf(w).rows[0].data();
  for (int32_t k = 0; k < count; ++k) {
    // Row k must belong to samples[k] from here on; every later step finds a row by its position
    // in the node, not by sample number.
    std::copy_n(valueRows_.data() + static_cast<std::ptrdiff_t>(samples[k]) * classes, classes,
                rows + static_cast<std::ptrdiff_t>(k) * classes);
  }
  // One row more than there are samples: bestBoundary keeps the sums of an empty right child
  // there.
  if (bestThresholds(params())) scratchOf(w).rightSums.resize(size + static_cast<size_t>(classes));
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
  // The kernel returns the right child's count: 4 of 10 samples leaves 6 on the left. The variant
  // for a fixed class count takes no class argument and is null where there is none; the general
  // one is told the count.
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
  // The class count alone decides, through the kernels chosen at construction; the node's size
  // does not matter.
  return kernels_.sumTwoClassTrials != nullptr;
}

void NodeCSN::evaluateSplits(Workspace& w, const NodeRecord& node, const float* values,
                             int32_t features, const float* thresholds) const {
  // The row length is the fixed 2 of the two-class kernel, so call this only where
  // evaluatesTogether is true.
  const float* rows =
      scratchOf(w).rows[node.buffer].data() + static_cast<std::ptrdiff_t>(node.begin) * 2;
  scratchOf(w).trials.evaluate(kernels_, rows, node.count(), values, features, thresholds);
}

void NodeCSN::takeSplit(Workspace& w, const NodeRecord& node, int32_t k, Trial& trial) const {
  // Picks trial k from what evaluateSplits left in this thread's scratch, so it must follow that
  // call for the same node.
  scratchOf(w).trials.take(w, node.count(), k, trial);
}

void NodeCSN::applySplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                         NodeRecord& left, NodeRecord& right) const {
  const int32_t classes = numClasses();
  const int32_t count = node.count();
  // The children take over the parent's range in the other buffer, left child first. A node at 100
  // with 10 samples, 6 of them left, gives rows 100 to 105 and 106 to 109.
  const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(node.begin) * classes;
  const float* from = scratchOf(w).rows[node.buffer].data() + first;
  float* to = scratchOf(w).rows[1 - node.buffer].data() + first;
  // Sample indices and rows move together to keep them paired. The left count must already be set,
  // because it fixes where the right child's rows start.
  kernels_.moveRows(w.growth.samples[node.buffer].data() + node.begin,
                    w.growth.samples[1 - node.buffer].data() + node.begin, from, to, classes, count,
                    left.count(), values, threshold);
  float* leftSums = w.slots.distribution(left.slot);
  float* rightSums = w.slots.distribution(right.slot);
  std::copy_n(w.slots.distribution(w.slots.bestLeft()), classes, leftSums);
  std::copy_n(w.slots.distribution(w.slots.bestRight()), classes, rightSums);
  // Must come after the move, as it adds up the children's rows in their new places.
  resumIfNaN(to, left.count(), classes, leftSums);
  resumIfNaN(to + static_cast<std::ptrdiff_t>(left.count()) * classes, right.count(), classes,
             rightSums);
}

int32_t NodeCSN::bestBoundary(Workspace& w, const NodeRecord& node, const float* /*values*/,
                              const ValueOrder& order, int32_t minLeafSamples) const {
  const int32_t classes = numClasses();
  const float* rows =
      scratchOf(w).rows[node.buffer].data() + static_cast<std::ptrdiff_t>(node.begin) * classes;
  const auto rowOf = [&](int32_t k) {
    return rows + static_cast<std::ptrdiff_t>(order.position(k)) * classes;
  };
  const int32_t count = order.count;
  // The right child's sums of a boundary at k: rightSums + k * classes.
  float* rightSums = scratchOf(w).rightSums.data();
  // The row at `count` is the empty right child, from which the backward pass below starts.
  std::fill_n(rightSums + static_cast<std::ptrdiff_t>(count) * classes, classes, 0.0f);
  // Row k becomes row k + 1 plus the k-th value row. Rows at or below nanCount are not filled, so
  // no boundary may be reported there.
  for (int32_t k = count - 1; k > order.nanCount; --k) {
    float* sums = rightSums + static_cast<std::ptrdiff_t>(k) * classes;
    std::copy_n(sums + classes, classes, sums);
    accumulateEach(sums, rowOf(k), classes);
  }
  float* left = w.slots.distribution(w.slots.trialLeft());
  std::fill_n(left, classes, 0.0f);
  double bestGain = kNoGain;
  int32_t bestLeft = 0;
  for (int32_t k = 0; k < count; ++k) {
    // A boundary at k puts the first k samples of the order on the left. With 10 samples and a
    // minimum of 3, k runs from 3 to 7.
    if (order.boundaryAt(k) && k >= minLeafSamples && count - k >= minLeafSamples) {
      const float* sums[2] = {left, rightSums + static_cast<std::ptrdiff_t>(k) * classes};
      const float counts[2] = {static_cast<float>(k), static_cast<float>(count - k)};
      double impurities[2];
      childImpurities(sums, counts, impurities);
      const double gain = gainOf(node.impurity, k, count - k, impurities[0], impurities[1]);
      // Strictly greater, so the first of equal gains stays and a NaN gain is not taken; when no
      // boundary wins, the result is 0.
      if (gain > bestGain) {
        bestGain = gain;
        bestLeft = k;
      }
    }
    // Added after the boundary is judged, so that at k the left sums cover samples 0 to k - 1.
    accumulateEach(left, rowOf(k), classes);
  }
  return bestLeft;
}

void NodeCSN::computeChildImpurities(Workspace& w, const NodeRecord& /*node*/, Trial& trial) const {
  // Reads whatever trial filled these slots last, so it has to run before another one is evaluated
  // or taken.
  const float* sums[2] = {w.slots.distribution(w.slots.trialLeft()),
                          w.slots.distribution(w.slots.trialRight())};
  const float counts[2] = {static_cast<float>(trial.leftCount),
                           static_cast<float>(trial.rightCount)};
  double impurities[2];
  childImpurities(sums, counts, impurities);
  trial.leftImpurity = impurities[0];
  trial.rightImpurity = impurities[1];
}

void NodeCSN::childImpurities(const float* const* sums, const float* counts,
                              double* impurities) const {
  if (numClasses() == 2) {
    childGinis<false, 2>(sums, counts, impurities);  // a call would cost more than two classes take
  } else if (kernels_.childGinis != nullptr) {
    kernels_.childGinis(sums, counts, impurities);
  } else {
    // The general kernel takes any number of sum lists; the 2 here is the two children, not a
    // class count.
    kernels_.ginis(sums, 2, numClasses(), counts, impurities);
  }
}

void NodeCSN::finalizeDistributions(float* distributions, int32_t count) const {
  valueSumsToShares(distributions, count, numClasses());
}

}  // namespace tarvic
