// Naive cost-sensitive classification: the value rows of Y read as fractional class
// membership, Gini impurity of the summed values.
#pragma once

#include <vector>

#include "core/kernels/value_sums.h"
#include "core/node.h"
#include "core/two_class_trials.h"

namespace tarvic {

// Gini impurity of the summed values with their own total (in double) as divisor;
// 1 - 1/C when that total is not positive; kEmptyImpurity for an empty node.
double giniOfValueSums(const float* sums, int32_t classes, float sampleCount);

// Labels: Y has at least numClasses columns (the rest are ignored); no pair-cost table is
// needed. A node's statistics sum its value rows, in sample order; the value row of every
// sample lies beside it in the workspace.
class NodeCSN final : public Node, public BatchEvaluation {
 public:
  // Per thread: the value row beside every sample, in both buffers, and the sums of
  // trials evaluated together.
  struct Scratch : NodeScratch {
    std::vector<float> rows[2];
    TwoClassTrials trials;         // of two classes, all features' at once
    std::vector<float> rightSums;  // of a best-threshold search, per boundary
  };

  // Y's value rows of `rows` samples.
  NodeCSN(const Params& params, const MatrixView& Y, int32_t rows);

  // This node type's part of a training's footprint (see workspaceFootprint).
  static void addFootprint(Footprint& f, const Params& params, int32_t rows);

  void computeStatistics(Workspace& w, NodeRecord& root) const override;
  // Sums both children's value rows, each class in its own single-precision chain.
  void evaluateSplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                     Trial& trial) const override;
  // Two classes: the trials of all features side by side.
  const BatchEvaluation* batchEvaluation() const override;
  bool evaluatesTogether(const NodeRecord& node) const override;
  void evaluateSplits(Workspace& w, const NodeRecord& node, const float* values, int32_t features,
                      const float* thresholds) const override;
  void takeSplit(Workspace& w, const NodeRecord& node, int32_t k, Trial& trial) const override;
  // Running value sums of each side in the values' order: the right child's from the
  // largest value down, kept per boundary, then the left child's from the smallest up.
  int32_t bestBoundary(Workspace& w, const NodeRecord& node, const float* values,
                       const ValueOrder& order, int32_t minLeafSamples) const override;
  void applySplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                  NodeRecord& left, NodeRecord& right) const override;
  // Both children's ginis, computed side by side.
  void computeChildImpurities(Workspace& w, const NodeRecord& node, Trial& trial) const override;
  // Sums to shares; uniform shares when the sum is 0.
  void finalizeDistributions(float* distributions, int32_t count) const override;
  std::unique_ptr<NodeScratch> makeScratch() const override;

 private:
  static Scratch& scratchOf(Workspace& w) { return w.scratch<Scratch>(); }
  // Both children's ginis from their sums and counts.
  void childImpurities(const float* const* sums, const float* counts, double* impurities) const;

  std::vector<float> valueRows_;
  ValueKernels kernels_;
};

}  // namespace tarvic
