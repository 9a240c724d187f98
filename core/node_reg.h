// Regression: one or more real responses per sample (numClasses outputs), impurity the sum
// of squared deviations from the node's mean over all outputs, a node's prediction its mean.
#pragma once

#include <vector>

#include "core/node.h"

namespace tarvic {

// A node's impurity from its responses' sums over its `count` samples (per output the sum
// of its responses, then per output the sum of their squares, each in sample order in
// double): per output max(0, squares - sum * sum / count), added in output order; 0 for a
// node whose responses are all equal (`pure`), kEmptyImpurity for no samples.
double impurityOfSums(const double* sums, int32_t outputs, int32_t count, bool pure);

// A trial's gain from its children's sums of responses (per output, in sample order, in
// double) and the node's: per output left^2 / nL + right^2 / nR - node^2 / n, added in
// output order. It is the node's squared deviations minus its children's: their sums of
// squares cancel, so no trial sums squares.
double gainOfSums(const double* left, int32_t leftCount, const double* right, int32_t rightCount,
                  const double* node, int32_t outputs);

// Whether `count` rows of `outputs` responses are all equal.
bool equalRows(const float* rows, int32_t count, int32_t outputs);

// Whether every sum in double of some of these responses is exact, whatever the order and
// the grouping of its adds: all are multiples of the smallest one's unit in the last place,
// u, and their magnitudes add up to at most 2^52 u (2^53 u would do; the test's own sum is
// rounded). A sum in sample order then has the bits of one in lanes, and a node's sum less
// one child's those of the other child's. False for responses that are not all finite.
bool sumsAreExact(const float* responses, int32_t count);

// Labels: Y has numClasses columns of finite responses (the gateway checks them). The
// responses of every sample lie beside it in the workspace. A trial sums both children's
// responses in sample order (gainOfSums): with one output, in a node whose sums are exact
// (sumsAreExact, true of its children too), the left child's in lanes and the right
// child's as the node's less that, the same bits in a fraction of the time. A split moves its
// samples and sums each child's squares on the way, so that every node keeps its sums and sums of
// squares, its impurity (impurityOfSums, exactly 0 where its responses are equal: such a node never
// splits) and its means, single precision rounded once from the double sum over the count.
class NodeREG final : public Node, public BatchEvaluation {
 public:
  // Per thread: the responses beside every sample, in both buffers; per statistics slot
  // its node's (or trial child's) sums and sums of squares (2 * outputs doubles); and, for
  // trials evaluated together, each trial's sums and right count.
  struct Scratch : NodeScratch {
    std::vector<float> rows[2];
    std::vector<double> sums;
    std::vector<uint8_t> exact;        // per slot: whether its node's sums are exact
    std::vector<double> trialSums;     // per trial its left, then right sum (one output)
    std::vector<int32_t> trialRights;  // per trial its right child's count
  };

  // Y's responses of `rows` samples.
  NodeREG(const Params& params, const MatrixView& Y, int32_t rows);

  // This node type's part of a training's footprint (see workspaceFootprint).
  static void addFootprint(Footprint& f, const Params& params, int32_t rows);

  void computeStatistics(Workspace& w, NodeRecord& root) const override;
  void evaluateSplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                     Trial& trial) const override;
  // One output: the trials of all features side by side, where the training's sums are not
  // all exact (else each trial's pass is as fast on its own, and needs no buffer of all the
  // features' values).
  const BatchEvaluation* batchEvaluation() const override { return this; }
  bool evaluatesTogether(const NodeRecord& node) const override;
  void evaluateSplits(Workspace& w, const NodeRecord& node, const float* values, int32_t features,
                      const float* thresholds) const override;
  void takeSplit(Workspace& w, const NodeRecord& node, int32_t k, Trial& trial) const override;
  // Running sums of the left child's responses in the values' order, the right child's the
  // node's minus those; each boundary's gainOfSums.
  int32_t bestBoundary(Workspace& w, const NodeRecord& node, const float* values,
                       const ValueOrder& order, int32_t minLeafSamples) const override;
  void applySplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                  NodeRecord& left, NodeRecord& right) const override;
  // The trial's impurities are not needed for its gain: they are left as they are.
  void computeChildImpurities(Workspace& /*w*/, const NodeRecord& /*node*/,
                              Trial& /*trial*/) const override {}
  // gainOfSums of the trial's children and the node.
  double splitGain(Workspace& w, const NodeRecord& node, Trial& trial) const override;
  // The means are the predictions already.
  void finalizeDistributions(float* /*distributions*/, int32_t /*count*/) const override {}
  std::unique_ptr<NodeScratch> makeScratch() const override;

 protected:
  void reserveTypeSlots(Workspace& w, int32_t lastSlot) const override;

 private:
  static Scratch& scratchOf(Workspace& w) { return w.scratch<Scratch>(); }
  // The sums of a statistics slot: per output the sum, then per output the squares.
  double* sumsOf(Workspace& w, int32_t slot) const;
  // A node's means into its slot from its sums over `count` samples.
  void keepMeans(Workspace& w, int32_t slot, const double* sums, int32_t count) const;
  // One output: the trials' sums and right counts as sumTrialsOf gives them.
  void sumTrials(Workspace& w, const NodeRecord& node, const float* values, int32_t trials,
                 const float* thresholds, double* sums, int32_t* rights) const;

  std::vector<float> responses_;  // row by row, numClasses per row of X
  bool exactResponses_;           // one output whose sums over all rows are exact
};

}  // namespace tarvic
