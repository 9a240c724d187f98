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
class NodeCSN final : public Node {
 public:
  NodeCSN(const Params& params, const MatrixView& X, const MatrixView& Y,
          size_t rowCopyLimit = kRowCopyLimit);

  void computeStatistics(Workspace& w, NodeRecord& root) const override;
  // Sums both children's value rows, each class in its own single-precision chain.
  void evaluateSplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                     Trial& trial) const override;
  void applySplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                  const NodeRecord& left, const NodeRecord& right) const override;
  double computeImpurity(Workspace& w, const NodeRecord& node, bool rightChild,
                         int32_t count) const override;
  // Sums to shares; uniform shares when the sum is 0.
  void finalizeDistribution(float* distribution) const override;

 private:
  std::vector<float> valueRows_;
};

}  // namespace tarvic
