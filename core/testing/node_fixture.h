// A node type and the data's access over small matrices, with the root over every row
// (all samples) and the root's statistics computed, for tests of the node operations.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/growth.h"
#include "core/node_types.h"
#include "core/testing/fixtures.h"

namespace tarvic::testing {

struct RootFixture {
  RootFixture(const std::string& nodeType, const MatrixView& X, const MatrixView& Y,
              int32_t numClasses)
      : data(X),
        node(createNode(makeParams(nodeType, numClasses, X.cols()), Y, X.rows())),
        w(*node) {
    root = drawRoot(*node, data, {}, w);
    node->computeStatistics(w, root);
  }

  // The root's prediction as a leaf.
  std::vector<float> leafShares() {
    std::vector<float> shares(static_cast<size_t>(node->numClasses()));
    node->keepStatistics(w, root, shares.data());
    node->finalizeDistributions(shares.data(), 1);
    return shares;
  }
  std::vector<float> distribution(int32_t slot) {
    const float* d = w.slots.distribution(slot);
    return {d, d + node->numClasses()};
  }
  float* distributionAt(int32_t slot) { return w.slots.distribution(slot); }
  // A counting node type's (classification) statistics.
  std::vector<int32_t> counts(int32_t slot) {
    const int32_t* c = w.slots.counts(slot);
    return {c, c + node->numClasses()};
  }
  int32_t* countsAt(int32_t slot) { return w.slots.counts(slot); }
  int32_t trialLeft() const { return w.slots.trialLeft(); }
  int32_t trialRight() const { return w.slots.trialRight(); }
  int32_t bestLeft() const { return w.slots.bestLeft(); }
  // The node type's own part of the workspace.
  template <typename T>
  T& scratch() {
    return w.scratch<T>();
  }
  // The samples of a child after applySplit, in order.
  std::vector<int32_t> samplesOf(const NodeRecord& child) const {
    const std::vector<int32_t>& buffer = w.growth.samples[child.buffer];
    return {buffer.begin() + child.begin, buffer.begin() + child.end};
  }
  // Makes the root's children, scans `feature` into the workspace and runs one trial at
  // threshold.
  Trial trial(int32_t feature, float threshold) {
    createChildren(*node, w, root, left, right);
    values = w.growth.values[0].data() + root.begin;
    data.scanFeature(rootSamples(), root.count(), feature, values);
    Trial t;
    node->evaluateSplit(w, root, values, threshold, t);
    return t;
  }
  // Makes the root's children and scans features 0 to features - 1 of it, one after
  // another, for trials evaluated together.
  std::vector<float> scanForTrials(int32_t features) {
    createChildren(*node, w, root, left, right);
    const int32_t count = root.count();
    std::vector<float> scans(static_cast<size_t>(count) * static_cast<size_t>(features));
    for (int32_t k = 0; k < features; ++k) {
      data.scanFeature(rootSamples(), count, k,
                       scans.data() + static_cast<std::ptrdiff_t>(k) * count);
    }
    return scans;
  }
  const int32_t* rootSamples() const { return w.growth.samples[root.buffer].data() + root.begin; }
  // Applies the trial just run as the best one; left and right get their ranges.
  void apply(const Trial& t, float threshold) {
    w.slots.keepTrial();
    left.begin = root.begin;
    left.end = root.begin + t.leftCount;
    right.begin = left.end;
    right.end = root.end;
    node->applySplit(w, root, values, threshold, left, right);
  }

  TrainingData data;
  std::unique_ptr<Node> node;
  Workspace w;  // for the node's operations; tests read it through the accessors above
  NodeRecord root{};
  NodeRecord left{};
  NodeRecord right{};
  float* values = nullptr;
};

// A workspace's sample buffer, for tests that give a node its samples by hand.
inline std::vector<int32_t>& sampleBuffer(Workspace& w, int32_t buffer) {
  return w.growth.samples[buffer];
}
inline std::vector<float>& valueBuffer(Workspace& w, int32_t buffer) {
  return w.growth.values[buffer];
}

}  // namespace tarvic::testing
