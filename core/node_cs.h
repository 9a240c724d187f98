// Cost-sensitive classification: one value per sample and class, split on a pairwise
// measure over class-pair differences, class shares as output.
#pragma once

#include <cstdint>
#include <vector>

#include "core/node.h"

namespace tarvic {

// Index of the ordered class pair (a, b), a != b, among C * (C - 1) slots listed row by
// row with the diagonal left out: for C = 3, (0,1) (0,2) (1,0) (1,2) (2,0) (2,1).
inline int32_t pairSlot(int32_t a, int32_t b, int32_t classes) {
  return a * (classes - 1) + b - (b > a ? 1 : 0);
}

// Gives the label view its pair-cost table: for sample s and pair (a, b), how far class
// b's value exceeds class a's, Y(s, b) - Y(s, a) in double when positive and 0 otherwise,
// rounded to single precision (the only precision any node reads it in); C is the view's
// column count. Of the two entries of a class pair at most one is not 0. Training builds
// it once, before any tree grows.
void buildPairCosts(MatrixView& labels);

// The pairwise measure from a node's pair sums and square sums; kEmptyImpurity for an
// empty node or a measure below -1e-11.
double pairImpurity(const double* sums, const double* squareSums, int32_t classes,
                    float sampleCount);

// Labels: Y has exactly numClasses columns and its pair-cost table. A node's statistics
// are the sums of its value rows (its distribution until finalised) and, per pair slot,
// the sums of its samples' pair costs and of their squares (each cost widened from
// float), in sample order.
class NodeCS final : public Node {
 public:
  NodeCS(const Params& params, const MatrixView& X, const MatrixView& Y,
         size_t rowCopyLimit = kRowCopyLimit);

  void computeStatistics(Workspace& w, NodeRecord& root) const override;
  // Lists the left child's samples in order and counts both children; no sums.
  void evaluateSplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                     Trial& trial) const override;
  // Sums the children's value rows; their pair sums are the best trial's.
  void applySplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                  const NodeRecord& left, const NodeRecord& right) const override;
  // A left child sums the pair costs of its listed samples; a right child takes the
  // node's sums minus its sibling's, which is why left goes first.
  double computeImpurity(Workspace& w, const NodeRecord& node, bool rightChild,
                         int32_t count) const override;
  // Sums to shares; uniform shares when the sum is 0.
  void finalizeDistribution(float* distribution) const override;

 public:
  using AddRow = void (*)(const float* row, int32_t slots, double* sums, double* squares);

 private:
  void addPairCosts(int32_t sample, double* sums, double* squares) const;

  std::vector<float> valueRows_;
  const float* pairCosts_;
  int32_t stride_;  // the table's pair count
  int32_t slots_;   // numClasses * (numClasses - 1)
  AddRow addRow_;   // the widest vectors the processor has
};

}  // namespace tarvic
