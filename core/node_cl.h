// Plain classification: one class index per sample, Gini impurity, class shares.
#pragma once

#include "core/node.h"

namespace tarvic {

// Labels: sample s is of class truncate(Y.data[s]), the first label column; the class
// must lie in 0 to numClasses - 1. Until finalised, distribution[c] counts the samples of
// class c (whole numbers, summing to sampleCount); afterwards it holds the shares.
class NodeCL final : public Node {
 public:
  using Node::Node;

  void computeStatistics(const MatrixView& X, const MatrixView& Y) override;
  void evaluateSplit(const MatrixView& X, const MatrixView& Y) override;
  void applySplit(const MatrixView& X, const MatrixView& Y) override;
  void computeImpurity(const MatrixView& X, const MatrixView& Y) override;
  void createChildren() override;
  void finalizeDistribution() override;
};

}  // namespace tarvic
