#include "core/tree.h"

#include <cstdint>

#include "core/node_factory.h"

namespace tarvic {

bool depthLimitReached(int64_t id, int32_t maxDepth) {
  if (maxDepth <= 0) return true;
  if (maxDepth > 62) return false;  // ids of depth 63 do not fit; callers cap maxDepth
  return id >= (int64_t{1} << maxDepth) - 1;
}

Tree::Tree(Params treeParams) : params_(std::move(treeParams)), root_(createNode(params_)) {}

void Tree::grow(const MatrixView& X, const MatrixView& Y, const ClassIndexLists& classIndexLists) {
  root_->drawSamples(X, classIndexLists);
  root_->computeStatistics(X, Y);
  growSubtree(X, Y, root_.get());
}

void Tree::growSubtree(const MatrixView& X, const MatrixView& Y, Node* node) {
  // Recurse into left children only and loop over right ones: the call depth is the
  // number of left steps on the path.
  while (splitNode(X, Y, *node)) {
    growSubtree(X, Y, node->left.get());
    node = node->right.get();
  }
}

bool Tree::splitNode(const MatrixView& X, const MatrixView& Y, Node& node) {
  const bool split = searchSplit(X, Y, node);
  node.releaseSearchState();
  return split;
}

bool Tree::childrenAdmissible(const Node& node) const {
  const auto minimum = static_cast<float>(params_.minLeafSamples);
  return node.left->sampleCount >= minimum && node.right->sampleCount >= minimum;
}

bool Tree::searchSplit(const MatrixView& X, const MatrixView& Y, Node& node) {
  if (node.impurity == 0.0 || depthLimitReached(node.id, params_.maxDepth) ||
      node.samples.empty()) {
    node.makeLeaf(false);
    return false;
  }
  node.createChildren();

  bool found = false;
  double bestGain = kNoGain;
  int32_t bestFeature = 0;
  float bestThreshold = 0.0f;
  for (int32_t f = 0; f < params_.numFeatureTrials; ++f) {
    node.drawFeature();
    node.scanFeature(X);
    for (int32_t t = 0; t < params_.numThresholdTrials; ++t) {
      node.drawThreshold();
      node.evaluateSplit(X, Y);
      if (!childrenAdmissible(node)) continue;
      const double g = node.splitGain(X, Y);
      if (g > bestGain) {  // strict: the first of equal trials wins, NaN never does
        found = true;
        bestGain = g;
        bestFeature = node.feature;
        bestThreshold = node.threshold;
      }
    }
  }
  if (!found) {
    node.makeLeaf(true);
    return false;
  }

  node.threshold = bestThreshold;
  node.feature = bestFeature;
  node.applySplit(X, Y);
  // Sets the node's gain and both children's impurity, which their own searches read.
  node.splitGain(X, Y);
  node.finalizeDistribution();
  if (!childrenAdmissible(node)) {
    node.makeLeaf(true);
    return false;
  }
  numNodes_ += 2;
  return true;
}

void Tree::predict(const MatrixView& X, MatrixView& out) const {
  // No tree is deeper than 62 levels, so this limit never stops a walk early.
  predictRows(X, 0, X.rows(), out, INT32_MAX);
}

void Tree::predictToDepth(const MatrixView& X, MatrixView& out, int32_t levels) const {
  predictRows(X, 0, X.rows(), out, levels);
}

void Tree::predictRows(const MatrixView& X, int32_t firstRow, int32_t rowCount, MatrixView& out,
                       int32_t levels) const {
  for (int32_t r = 0; r < rowCount; ++r) {
    const int32_t s = firstRow + r;
    const Node* node = root_.get();
    for (int32_t step = 0; step < levels && !node->isLeaf; ++step) {
      node = node->goesRight(X, s) ? node->right.get() : node->left.get();
    }
    node->writeDistribution(out, r);
  }
}

}  // namespace tarvic
