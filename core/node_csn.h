// Naive cost-sensitive classification: the value rows of Y read as fractional class
// membership, Gini impurity of the summed values.
#pragma once

#include "core/node.h"

namespace tarvic {

// Labels: Y has at least numClasses columns (the rest are ignored). Until finalised,
// distribution[c] sums Y(s, c) over the node's samples; no pair-cost table is needed.
class NodeCSN final : public Node {
 public:
  using Node::Node;

  void computeStatistics(const MatrixView& X, const MatrixView& Y) override;
  void evaluateSplit(const MatrixView& X, const MatrixView& Y) override;
  void applySplit(const MatrixView& X, const MatrixView& Y) override;
  // Gini with the distribution's own total as divisor; 1 - 1/C when that total is not
  // positive.
  void computeImpurity(const MatrixView& X, const MatrixView& Y) override;
  void createChildren() override;
  void finalizeDistribution() override;
};

}  // namespace tarvic
