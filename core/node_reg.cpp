#include "core/node_reg.h"

#include <algorithm>
#include <cstddef>

#include "core/sizes.h"
#include "core/value_rows.h"

namespace tarvic {

namespace {

// Slots 1 to 4 (the trial's and the best trial's children) have sums.
constexpr int32_t kSummedSlots = 5;

// The sums of K trials of one output over a node's rows, side by side: per trial its left
// sum and squares, then its right ones, and its right count. A sum that adds 0 for a sample
// of the other side is that side's sum in sample order (no sum is -0, so + 0 changes none).
template <int32_t K>
void sumTrials(const float* rows, int32_t count, const float* values, const float* thresholds,
               double* sums, int32_t* rights) {
  double l1[K] = {};
  double l2[K] = {};
  double r1[K] = {};
  double r2[K] = {};
  int32_t right[K] = {};
  for (int32_t i = 0; i < count; ++i) {
    const auto y = static_cast<double>(rows[i]);
    const double yy = y * y;
    for (int32_t k = 0; k < K; ++k) {
      const bool toRight =
          goesRight(values[static_cast<std::ptrdiff_t>(k) * count + i], thresholds[k]);
      l1[k] += toRight ? 0.0 : y;
      l2[k] += toRight ? 0.0 : yy;
      r1[k] += toRight ? y : 0.0;
      r2[k] += toRight ? yy : 0.0;
      right[k] += toRight ? 1 : 0;
    }
  }
  for (int32_t k = 0; k < K; ++k) {
    double* out = sums + 4 * k;
    out[0] = l1[k];
    out[1] = l2[k];
    out[2] = r1[k];
    out[3] = r2[k];
    rights[k] = right[k];
  }
}

}  // namespace

double impurityOfSums(const double* sums, int32_t outputs, int32_t count) {
  if (count == 0) return kEmptyImpurity;
  const auto n = static_cast<double>(count);
  double impurity = 0.0;
  for (int32_t o = 0; o < outputs; ++o) {
    const double sum = sums[o];
    impurity += std::max(0.0, sums[outputs + o] - sum * sum / n);
  }
  return impurity;
}

double squaredDeviations(const float* rows, int32_t count, int32_t outputs, const double* sums) {
  if (count == 0) return kEmptyImpurity;
  const auto n = static_cast<double>(count);
  double impurity = 0.0;
  for (int32_t o = 0; o < outputs; ++o) {
    const double mean = sums[o] / n;
    double squares = 0.0;
    for (int32_t k = 0; k < count; ++k) {
      const double d =
          static_cast<double>(rows[static_cast<std::ptrdiff_t>(k) * outputs + o]) - mean;
      squares += d * d;
    }
    impurity += squares;
  }
  return impurity;
}

NodeREG::NodeREG(const Params& params, const MatrixView& Y, int32_t rows)
    : Node(params, ImpurityScale::kTotal), responses_(valueRowsOf(Y, rows, params.numClasses)) {}

void NodeREG::addFootprint(Footprint& f, const Params& params, int32_t rows) {
  const uint64_t rowFloats = sizeProduct(sizeOf(rows), sizeOf(params.numClasses));
  f.shared = sizeSum(f.shared, sizeProduct(rowFloats, sizeof(float)));  // the responses
  // The responses beside the samples in both buffers, and the slots' sums.
  f.perThread = sizeSum(f.perThread, sizeProduct(rowFloats, 2 * sizeof(float)));
  f.perThread = sizeSum(f.perThread, sizeProduct(sizeOf(params.numClasses), 2 * kSummedSlots * 8));
}

std::unique_ptr<NodeScratch> NodeREG::makeScratch() const { return std::make_unique<Scratch>(); }

double* NodeREG::sumsOf(Workspace& w, int32_t slot) const {
  return scratchOf(w).sums.data() + static_cast<std::ptrdiff_t>(slot) * 2 * numClasses();
}

void NodeREG::keepMeans(Workspace& w, int32_t slot, const double* sums, int32_t count) const {
  float* means = w.slots.distribution(slot);
  const auto n = static_cast<double>(count);
  for (int32_t o = 0; o < numClasses(); ++o) means[o] = static_cast<float>(sums[o] / n);
}

void NodeREG::computeStatistics(Workspace& w, NodeRecord& root) const {
  const int32_t outputs = numClasses();
  const int32_t count = root.count();
  Scratch& scratch = scratchOf(w);
  const size_t size = static_cast<size_t>(count) * static_cast<size_t>(outputs);
  for (auto& buffer : scratch.rows) buffer.resize(size);
  scratch.sums.assign(static_cast<size_t>(kSummedSlots) * 2 * static_cast<size_t>(outputs), 0.0);
  const int32_t* samples = w.growth.samples[0].data();
  float* rows = scratch.rows[0].data();
  for (int32_t k = 0; k < count; ++k) {
    std::copy_n(responses_.data() + static_cast<std::ptrdiff_t>(samples[k]) * outputs, outputs,
                rows + static_cast<std::ptrdiff_t>(k) * outputs);
  }
  std::vector<double> sums(static_cast<size_t>(outputs), 0.0);
  for (int32_t k = 0; k < count; ++k) {
    for (int32_t o = 0; o < outputs; ++o) {
      sums[static_cast<size_t>(o)] += rows[static_cast<std::ptrdiff_t>(k) * outputs + o];
    }
  }
  keepMeans(w, root.slot, sums.data(), count);
  root.impurity = squaredDeviations(rows, count, outputs, sums.data());
}

void NodeREG::evaluateSplit(Workspace& w, const NodeRecord& node, const float* values,
                            float threshold, Trial& trial) const {
  const int32_t outputs = numClasses();
  const int32_t count = node.count();
  const float* rows =
      scratchOf(w).rows[node.buffer].data() + static_cast<std::ptrdiff_t>(node.begin) * outputs;
  double* left = sumsOf(w, w.slots.trialLeft());
  double* right = sumsOf(w, w.slots.trialRight());
  int32_t rightCount = 0;
  if (outputs == 1) {
    double sums[4];
    sumTrials<1>(rows, count, values, &threshold, sums, &rightCount);
    left[0] = sums[0];
    left[1] = sums[1];
    right[0] = sums[2];
    right[1] = sums[3];
  } else {
    std::fill_n(left, 2 * outputs, 0.0);
    std::fill_n(right, 2 * outputs, 0.0);
    for (int32_t i = 0; i < count; ++i) {
      const bool toRight = goesRight(values[i], threshold);
      double* side = toRight ? right : left;
      rightCount += toRight ? 1 : 0;
      const float* row = rows + static_cast<std::ptrdiff_t>(i) * outputs;
      for (int32_t o = 0; o < outputs; ++o) {
        const auto y = static_cast<double>(row[o]);
        side[o] += y;
        side[outputs + o] += y * y;
      }
    }
  }
  trial.rightCount = rightCount;
  trial.leftCount = count - rightCount;
}

bool NodeREG::evaluatesTogether(const NodeRecord& /*node*/) const { return numClasses() == 1; }

void NodeREG::evaluateSplits(Workspace& w, const NodeRecord& node, const float* values,
                             int32_t features, const float* thresholds) const {
  Scratch& scratch = scratchOf(w);
  const auto trials = static_cast<size_t>(std::max(features, 0));
  if (scratch.trialSums.size() < 4 * trials) scratch.trialSums.resize(4 * trials);
  if (scratch.trialRights.size() < trials) scratch.trialRights.resize(trials);
  const int32_t count = node.count();
  const float* rows = scratch.rows[node.buffer].data() + node.begin;
  // Four trials at a time: their sums are chains of their own, which overlap.
  int32_t f = 0;
  const auto at = [&](int32_t k) { return values + static_cast<std::ptrdiff_t>(k) * count; };
  for (; f + 4 <= features; f += 4) {
    sumTrials<4>(rows, count, at(f), thresholds + f, scratch.trialSums.data() + 4 * f,
                 scratch.trialRights.data() + f);
  }
  for (; f + 2 <= features; f += 2) {
    sumTrials<2>(rows, count, at(f), thresholds + f, scratch.trialSums.data() + 4 * f,
                 scratch.trialRights.data() + f);
  }
  for (; f < features; ++f) {
    sumTrials<1>(rows, count, at(f), thresholds + f, scratch.trialSums.data() + 4 * f,
                 scratch.trialRights.data() + f);
  }
}

void NodeREG::takeSplit(Workspace& w, const NodeRecord& node, int32_t k, Trial& trial) const {
  const double* sums = scratchOf(w).trialSums.data() + static_cast<std::ptrdiff_t>(4) * k;
  std::copy_n(sums, 2, sumsOf(w, w.slots.trialLeft()));
  std::copy_n(sums + 2, 2, sumsOf(w, w.slots.trialRight()));
  trial.rightCount = scratchOf(w).trialRights[static_cast<size_t>(k)];
  trial.leftCount = node.count() - trial.rightCount;
}

void NodeREG::computeChildImpurities(Workspace& w, const NodeRecord& /*node*/, Trial& trial) const {
  trial.leftImpurity =
      impurityOfSums(sumsOf(w, w.slots.trialLeft()), numClasses(), trial.leftCount);
  trial.rightImpurity =
      impurityOfSums(sumsOf(w, w.slots.trialRight()), numClasses(), trial.rightCount);
}

void NodeREG::applySplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                         NodeRecord& left, NodeRecord& right) const {
  const int32_t outputs = numClasses();
  const int32_t count = node.count();
  Scratch& scratch = scratchOf(w);
  const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(node.begin) * outputs;
  const float* from = scratch.rows[node.buffer].data() + first;
  float* to = scratch.rows[1 - node.buffer].data() + first;
  partitionBySplit(w.growth.samples[node.buffer].data() + node.begin,
                   w.growth.samples[1 - node.buffer].data() + node.begin, count, left.count(),
                   values, threshold);
  if (outputs == 1) {
    partitionBySplit(from, to, count, left.count(), values, threshold);
  } else {
    int32_t leftAt = 0;
    int32_t rightAt = left.count();
    for (int32_t i = 0; i < count; ++i) {
      const bool toRight = goesRight(values[i], threshold);
      const int32_t at = toRight ? rightAt : leftAt;
      std::copy_n(from + static_cast<std::ptrdiff_t>(i) * outputs, outputs,
                  to + static_cast<std::ptrdiff_t>(at) * outputs);
      leftAt += toRight ? 0 : 1;
      rightAt += toRight ? 1 : 0;
    }
  }
  // The best trial's sums are the children's own: the same samples in the same order.
  const double* leftSums = sumsOf(w, w.slots.bestLeft());
  const double* rightSums = sumsOf(w, w.slots.bestRight());
  keepMeans(w, left.slot, leftSums, left.count());
  keepMeans(w, right.slot, rightSums, right.count());
  left.impurity = squaredDeviations(to, left.count(), outputs, leftSums);
  right.impurity = squaredDeviations(to + static_cast<std::ptrdiff_t>(left.count()) * outputs,
                                     right.count(), outputs, rightSums);
}

}  // namespace tarvic
