// Cost-sensitive classification: one value per sample and class, split on a pairwise
// measure over class-pair differences, class shares as output.
#pragma once

#include <vector>

#include "core/node.h"

namespace tarvic {

// Index of the ordered class pair (a, b), a != b, among C * (C - 1) slots listed row by
// row with the diagonal left out: for C = 3, (0,1) (0,2) (1,0) (1,2) (2,0) (2,1).
inline int32_t pairSlot(int32_t a, int32_t b, int32_t classes) {
  return a * (classes - 1) + b - (b > a ? 1 : 0);
}

// Gives the label view its pair-cost table: for sample s and pair (a, b), how far class
// b's value exceeds class a's, Y(s, b) - Y(s, a) when positive and 0 otherwise; C is
// the view's column count. Training builds it once, before any tree grows.
void buildPairCosts(MatrixView& labels);

// Labels: Y has exactly numClasses columns and its pair-cost table. Until finalised,
// distribution[c] sums Y(s, c) over the node's samples.
class NodeCS final : public Node {
 public:
  NodeCS(int64_t nodeId, const Params& nodeParams);

  void computeStatistics(const MatrixView& X, const MatrixView& Y) override;
  // Writes the trial's samples into the children's pre-sized lists by position and
  // counts them; the children's distributions are left alone.
  void evaluateSplit(const MatrixView& X, const MatrixView& Y) override;
  void applySplit(const MatrixView& X, const MatrixView& Y) override;
  // A left child (or the root) sums the pair costs of its samples; a right child takes
  // its parent's sums minus its sibling's, which is why left goes first.
  void computeImpurity(const MatrixView& X, const MatrixView& Y) override;
  void createChildren() override;
  void finalizeDistribution() override;
  void releaseSearchState() override;

  // Per pair slot, the sums of the node's pair costs and of their squares; valid from the
  // node's last computeImpurity until its own split search is over.
  std::vector<double> pairSums;
  std::vector<double> pairSquareSums;

 private:
  void sumPairCostsDirectly(const MatrixView& Y);
  void sumPairCostsBySubtraction();
};

}  // namespace tarvic
