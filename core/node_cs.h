// Cost-sensitive classification: one value per sample and class, split on a pairwise
// measure over class-pair differences, class shares as output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/kernels/pair_sums.h"
#include "core/node.h"

namespace tarvic {

// The most classes: numClasses * (numClasses - 1) must fit in 32 bits (pairs are counted so).
inline constexpr int32_t kMaxCostSensitiveClasses = 46341;

// Index of the class pair i < j among the C * (C - 1) / 2 pairs, listed i ascending,
// then j ascending.
inline int32_t pairIndex(int32_t i, int32_t j, int32_t classes) {
  return static_cast<int32_t>(int64_t{i} * (2 * int64_t{classes} - i - 1) / 2 + (j - i - 1));
}

// Gives the label view its pair-cost table: per sample, for every class pair i < j in
// pair order, Y(s, j) - Y(s, i) computed in double and rounded to single precision (the
// only precision any node reads it in); C is the view's column count. The cost of the
// ordered pair (a, b), how far class b's value exceeds class a's, is the difference
// towards the higher class when positive and 0 otherwise; of a pair's two costs at most
// one is not 0, and a NaN difference is the cost towards the higher class. Training
// builds it once, before any tree grows.
void buildPairCosts(MatrixView& labels);

// The cost of the ordered pair (a, b), a != b, in a row of that table.
float pairCostOf(const float* row, int32_t a, int32_t b, int32_t classes);

// The pairwise measure from a node's pair sums; kEmptyImpurity for an empty node or a
// measure below -1e-11.
double pairImpurity(const double* pairSums, int32_t classes, float sampleCount);

// Labels: Y has exactly numClasses columns and its pair-cost table. A node's statistics
// are the sums of its value rows (its distribution until finalised) and its pair sums
// (see pairSumStride; each cost widened from float, summed in sample order).
class NodeCS final : public Node, public BatchEvaluation {
 public:
  // Per thread: the pair sums of every statistics slot, the room for a trial's left
  // samples, and the sums of trials evaluated together.
  struct Scratch : NodeScratch {
    std::vector<double> pairSums;       // pairDoubles_ per slot
    std::vector<int32_t> trialSamples;  // a trial's left samples, in order (Trial::leftSamples)
    std::vector<double> trialPairSums;  // per trial evaluated together, its left sums
    std::vector<int32_t> trialRights;   // and its right child's count
  };

  // Y (with its pair-cost table) of `rows` samples.
  NodeCS(const Params& params, const MatrixView& Y, int32_t rows);

  // This node type's part of a training's footprint (see workspaceFootprint).
  static void addFootprint(Footprint& f, const Params& params, int32_t rows);

  void computeStatistics(Workspace& w, NodeRecord& root) const override;
  // Lists the left child's samples in order (the trial's leftSamples) and counts both
  // children; no sums.
  void evaluateSplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                     Trial& trial) const override;
  // Running pair sums of the left child, added a run of equal values at a time; each
  // boundary's measures as computeChildImpurities has them from such sums.
  int32_t bestBoundary(Workspace& w, const NodeRecord& node, const float* values,
                       const ValueOrder& order, int32_t minLeafSamples) const override;
  // Sums the children's value rows; their pair sums are the best trial's (the right
  // child's by subtraction, as a trial computes them).
  void applySplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                  NodeRecord& left, NodeRecord& right) const override;
  // The left child's pair sums from the trial's leftSamples, where it lists them (else the
  // batch evaluation summed them); both children's measures side by side, the right
  // child's from the node's sums less its sibling's.
  void computeChildImpurities(Workspace& w, const NodeRecord& node, Trial& trial) const override;
  // A node whose table rows outgrow the first-level cache: its trials read them in blocks.
  const BatchEvaluation* batchEvaluation() const override;
  bool evaluatesTogether(const NodeRecord& node) const override;
  // Every trial's left pair sums in one walk over the node in blocks of samples, each
  // trial summing its left samples of a block while the block's rows are in the caches:
  // in sample order as evaluateSplit and computeChildImpurities would sum them.
  void evaluateSplits(Workspace& w, const NodeRecord& node, const float* values, int32_t features,
                      const float* thresholds) const override;
  void takeSplit(Workspace& w, const NodeRecord& node, int32_t k, Trial& trial) const override;
  // Sums to shares; uniform shares when the sum is 0.
  void finalizeDistributions(float* distributions, int32_t count) const override;
  // A right child's sums are its parent's minus its sibling's. Its measures cost as much
  // in a small node as in a large one, where repeated partitions are common: small nodes
  // skip trials that repeat a left set.
  SearchTraits searchTraits() const override { return {false, 64}; }
  std::unique_ptr<NodeScratch> makeScratch() const override;
  // The pair sums of a slot (see pairSumStride).
  double* pairSums(Workspace& w, int32_t slot) const {
    return scratchOf(w).pairSums.data() + static_cast<std::ptrdiff_t>(slot) * pairDoubles_;
  }

 protected:
  void reserveTypeSlots(Workspace& w, int32_t lastSlot) const override;

 private:
  static Scratch& scratchOf(Workspace& w) { return w.scratch<Scratch>(); }

  // The pair sums of the listed samples.
  void sumPairCosts(const int32_t* samples, int32_t count, double* sums) const;
  const float* rowOf(int32_t sample) const {
    return pairCosts_ + static_cast<std::ptrdiff_t>(sample) * pairs_;
  }

  std::vector<float> valueRows_;
  const float* pairCosts_;
  int32_t pairs_;               // the table's pairs per row
  std::ptrdiff_t stride_;       // pairSumStride(numClasses)
  std::ptrdiff_t pairDoubles_;  // per slot: four lists of stride_
  int32_t togetherCount_;       // the fewest samples a node evaluated together has
  const PairKernels& kernels_;
};

}  // namespace tarvic
