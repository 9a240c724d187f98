#include "core/node.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/sizes.h"

namespace tarvic {

void StatisticsSlots::keepTrial() {
  std::swap(trialLeft_, bestLeft_);
  std::swap(trialRight_, bestRight_);
}

void StatisticsSlots::reserve(int32_t lastSlot, int32_t classes) {
  classes_ = std::max(classes, 0);
  const size_t floats = elementCount(sizeOf(lastSlot + 1), sizeOf(classes_));
  if (distributions_.size() < floats) distributions_.resize(floats);
}

void StatisticsSlots::reserveCounts(int32_t lastSlot) {
  const size_t counts = elementCount(sizeOf(lastSlot + 1), sizeOf(classes_));
  if (counts_.size() < counts) counts_.resize(counts);
}

Workspace::Workspace(const Node& nodeType) : scratch_(nodeType.makeScratch()) {}

Node::~Node() = default;

Footprint workspaceFootprint(const Params& params, int32_t rows) {
  const uint64_t n = sizeOf(rows);
  const uint64_t classes = sizeOf(params.numClasses);
  Footprint f;
  // Two buffers of samples (the second one also counts the root's draws) and of scanned
  // values, and one node of the tree as it grows and as the tree keeps it.
  const uint64_t perSample = 2 * sizeof(int32_t) + 2 * sizeof(float);
  const uint64_t node = sizeof(TreeNodes::Split) + sizeof(int32_t) + sizeProduct(classes, 4);
  f.perThread = sizeSum(sizeProduct(n, perSample), sizeProduct(node, 2));
  // A best-split forest's value order: two lists of keys, the positions and the values,
  // and two of narrow keys up to their limit.
  if (bestThresholds(params)) {
    f.perThread = sizeSum(f.perThread, sizeProduct(n, 2 * sizeof(uint64_t) + 2 * sizeof(float)));
    f.perThread =
        sizeSum(f.perThread, sizeProduct(std::min<uint64_t>(n, ValueOrderBuffers::kNarrowKeysUpTo),
                                         2 * sizeof(uint32_t)));
  }
  f.perSlot = sizeProduct(classes, sizeof(float));
  return f;
}

void Node::reserveSlots(Workspace& w, int32_t lastSlot) const {
  w.slots.reserve(lastSlot, params_.numClasses);
  reserveTypeSlots(w, lastSlot);
}

double Node::splitGain(Workspace& w, const NodeRecord& node, Trial& trial) const {
  if (!(trial.leftCount > 0 && trial.rightCount > 0)) return kNoGain;
  computeChildImpurities(w, node, trial);
  return gainOf(node.impurity, trial.leftCount, trial.rightCount, trial.leftImpurity,
                trial.rightImpurity);
}

int32_t Node::bestBoundary(Workspace& w, const NodeRecord& node, const float* values,
                           const ValueOrder& order, int32_t minLeafSamples) const {
  double bestGain = kNoGain;
  int32_t bestLeft = 0;
  for (int32_t k = 1; k < order.count; ++k) {
    if (!order.boundaryAt(k) || k < minLeafSamples || order.count - k < minLeafSamples) {
      continue;
    }
    Trial trial;
    evaluateSplit(w, node, values, order.thresholdAt(k), trial);
    const double gain = splitGain(w, node, trial);
    if (gain > bestGain) {
      bestGain = gain;
      bestLeft = k;
    }
  }
  return bestLeft;
}

void Node::keepStatistics(Workspace& w, const NodeRecord& node, float* shares) const {
  std::copy_n(w.slots.distribution(node.slot), params_.numClasses, shares);
}

}  // namespace tarvic
