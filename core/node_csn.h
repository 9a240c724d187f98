// Naive cost-sensitive classification: the value rows of Y read as fractional class
// membership, Gini impurity of the summed values.
#pragma once

#include <vector>

#include "core/node.h"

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
    std::vector<float> trialSums;      // per trial its left, then right sums
    std::vector<int32_t> trialRights;  // per trial its right child's count
  };

  NodeCSN(const Params& params, const MatrixView& X, const MatrixView& Y,
          size_t rowCopyLimit = kRowCopyLimit);

  // This node type's part of a training's footprint (see Node::footprint).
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
  void applySplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                  const NodeRecord& left, const NodeRecord& right) const override;
  double computeImpurity(Workspace& w, const NodeRecord& node, bool rightChild,
                         int32_t count) const override;
  // The same values for both children, computed side by side.
  void computeChildImpurities(Workspace& w, const NodeRecord& node, Trial& trial) const override;
  // Sums to shares; uniform shares when the sum is 0.
  void finalizeDistributions(float* distributions, int32_t count) const override;
  std::unique_ptr<NodeScratch> makeScratch() const override;

  // The loops of a trial, for one instruction set and class count.
  struct Kernels {
    // Both children's sums over rows of numClasses values, the right child's count
    // returned; null above 32 classes.
    int32_t (*sumSides)(const float* rows, int32_t count, const float* values, float threshold,
                        float* left, float* right);
    // The same for any number of classes.
    int32_t (*sumSidesInMemory)(const float* rows, int32_t classes, int32_t count,
                                const float* values, float threshold, float* left, float* right);
    // giniOfValueSums of one or two children.
    void (*ginis)(const float* const* sums, int32_t children, int32_t classes,
                  const float* sampleCounts, double* impurities);
    // The same for both trial children; null above 32 classes.
    void (*childGinis)(const float* const* sums, const float* sampleCounts, double* impurities);
    // The applied split's samples and value rows, in order, to the left child's range or
    // the right one's.
    void (*moveRows)(const int32_t* fromSamples, int32_t* toSamples, const float* from, float* to,
                     int32_t classes, int32_t count, int32_t leftCount, const float* values,
                     float threshold);
    // Two classes only (else null): trials of several features at once, each trial's
    // left sums, right sums and right child's count.
    void (*sumTwoClassTrials)(const float* rows, int32_t count, const float* values, int32_t trials,
                              const float* thresholds, float* sums, int32_t* rights);
  };

 private:
  static Scratch& scratchOf(Workspace& w) { return w.scratch<Scratch>(); }

  std::vector<float> valueRows_;
  Kernels kernels_;
};

}  // namespace tarvic
