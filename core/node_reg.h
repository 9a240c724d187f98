// Regression: one or more real responses per sample (numClasses outputs), impurity the sum
// of squared deviations from the node's mean over all outputs, a node's prediction its mean.
#pragma once

#include <vector>

#include "core/node.h"

namespace tarvic {

// A trial child's impurity from its response sums over its `count` samples (per output the
// sum of its responses, then per output the sum of their squares, each in sample order in
// double): per output max(0, squares - sum * sum / count), added in output order;
// kEmptyImpurity for no samples.
double impurityOfSums(const double* sums, int32_t outputs, int32_t count);

// A node's impurity from its samples' responses (`count` rows of `outputs` floats one after
// another) and their sums: per output the sum of (y - sum / count)^2 over the samples in
// order, in double, added in output order. Exactly 0 where every sample has the same
// responses (the sum of count copies of y is exact, so the mean is y).
double squaredDeviations(const float* rows, int32_t count, int32_t outputs, const double* sums);

// Labels: Y has numClasses columns of finite responses (the gateway checks them). The
// responses of every sample lie beside it in the workspace. A trial sums both children's
// responses and squares in sample order and estimates their impurities from those sums
// (impurityOfSums); the children of the chosen trial get their impurities from their samples
// (squaredDeviations), so that a node of equal responses is pure. Every node keeps its
// means, single precision rounded once from the double sum over the count.
class NodeREG final : public Node, public BatchEvaluation {
 public:
  // Per thread: the responses beside every sample, in both buffers; the trial and best
  // children's sums (2 * outputs doubles per statistics slot 1 to 4); and, for trials
  // evaluated together, each trial's sums and right count.
  struct Scratch : NodeScratch {
    std::vector<float> rows[2];
    std::vector<double> sums;
    std::vector<double> trialSums;     // per trial its left, then right sums (one output)
    std::vector<int32_t> trialRights;  // per trial its right child's count
  };

  // Y's responses of `rows` samples.
  NodeREG(const Params& params, const MatrixView& Y, int32_t rows);

  // This node type's part of a training's footprint (see workspaceFootprint).
  static void addFootprint(Footprint& f, const Params& params, int32_t rows);

  void computeStatistics(Workspace& w, NodeRecord& root) const override;
  void evaluateSplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                     Trial& trial) const override;
  // One output: the trials of all features side by side.
  const BatchEvaluation* batchEvaluation() const override { return this; }
  bool evaluatesTogether(const NodeRecord& node) const override;
  void evaluateSplits(Workspace& w, const NodeRecord& node, const float* values, int32_t features,
                      const float* thresholds) const override;
  void takeSplit(Workspace& w, const NodeRecord& node, int32_t k, Trial& trial) const override;
  void applySplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                  NodeRecord& left, NodeRecord& right) const override;
  void computeChildImpurities(Workspace& w, const NodeRecord& node, Trial& trial) const override;
  // The means are the predictions already.
  void finalizeDistributions(float* /*distributions*/, int32_t /*count*/) const override {}
  std::unique_ptr<NodeScratch> makeScratch() const override;

 private:
  static Scratch& scratchOf(Workspace& w) { return w.scratch<Scratch>(); }
  // The sums of a statistics slot (1 to 4).
  double* sumsOf(Workspace& w, int32_t slot) const;
  // A node's means into its slot from its sums over `count` samples.
  void keepMeans(Workspace& w, int32_t slot, const double* sums, int32_t count) const;

  std::vector<float> responses_;  // row by row, numClasses per row of X
};

}  // namespace tarvic
