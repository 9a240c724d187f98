// Plain classification: one class index per sample, Gini impurity, class shares.
#pragma once

#include <cstdint>
#include <vector>

#include "core/kernels/value_sums.h"
#include "core/node.h"
#include "core/two_class_trials.h"

namespace tarvic {

// Sample s is of class truncate(Y.data()[s]), the first label column; the class must lie
// in 0 to numClasses - 1.
inline int32_t classIndexOf(float label) { return static_cast<int32_t>(label); }

// Gini impurity of a node's class counts (summing to sampleCount), with sampleCount as
// divisor; kEmptyImpurity for an empty node.
double giniOfCounts(const int32_t* counts, int32_t classes, int32_t sampleCount);
// The same of class weights summing to `total`; for whole numbers below 2^24 the bits of
// giniOfCounts.
double giniOfWeights(const float* weights, int32_t classes, float total);

// Class indices in the narrowest type that holds every class: a byte up to 256 classes, two
// up to 65536, four beyond (the bytes of a sample that a thread's workspace keeps twice).
// A list holds its indices in one of the three.
struct ClassList {
  std::vector<uint8_t> narrow;
  std::vector<uint16_t> medium;
  std::vector<int32_t> wide;
  template <typename C>
  std::vector<C>& as();
  template <typename C>
  const std::vector<C>& as() const {
    return const_cast<ClassList*>(this)->as<C>();
  }
  // The bytes of an index of `classes` classes.
  static int32_t bytesFor(int32_t classes) { return classes <= 256 ? 1 : classes <= 65536 ? 2 : 4; }
};
template <>
inline std::vector<uint8_t>& ClassList::as<uint8_t>() {
  return narrow;
}
template <>
inline std::vector<uint16_t>& ClassList::as<uint16_t>() {
  return medium;
}
template <>
inline std::vector<int32_t>& ClassList::as<int32_t>() {
  return wide;
}

// Labels: the classes of Y's first column, converted once. A node's statistics count the
// samples of every class (in the slots' counts); its prediction is the class shares, each
// count in single precision over their single-precision total, NaN for an empty node. The
// class of every sample lies beside it in the workspace.
// Labels of two columns weigh the samples (the second column: finite, above 0): a node's
// statistics are then the sums of its samples' weights per class (in the slots'
// distributions, single precision), and a trial's children weigh in its gain by their
// weight totals, so that a sample of weight 2 counts as two samples; minLeafSamples still
// counts samples.
class NodeCL final : public Node, public BatchEvaluation {
 public:
  // Per thread: the class beside every sample, in both buffers, and the lists a trial
  // counts classes in.
  struct Scratch : NodeScratch {
    ClassList classes[2];           // weighted samples' as four bytes
    std::vector<float> weights[2];  // of weighted samples, beside the classes
    std::vector<float> rows[2];     // or their weights as value rows (few classes)
    std::vector<int32_t> classCounts;
    std::vector<float> classWeights;   // a weighted trial's lists of weight sums
    TwoClassTrials trials;             // two weighted classes' trials together
    std::vector<int64_t> sideCounts;   // a best-threshold search's, both children's
    std::vector<double> boundarySums;  // and its sums of squares, per boundary
  };

  // Y's classes of `rows` samples.
  NodeCL(const Params& params, const MatrixView& Y, int32_t rows);

  // This node type's part of a training's footprint (see workspaceFootprint).
  static void addFootprint(Footprint& f, const Params& params, int32_t rows);

  void computeStatistics(Workspace& w, NodeRecord& root) const override;
  // Counts the right child's classes only: the left child's counts are the node's minus
  // those.
  void evaluateSplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                     Trial& trial) const override;
  // Two sweeps of running class counts. The first finds the largest sum of the children's
  // squared counts, each divided by its child's count (whole numbers, exact in 64 bits: the
  // gain less a constant, as a node's weighted Gini is 1 less that sum over its count). The
  // second computes the gain itself (the right child's counts the node's minus the left
  // one's, as evaluateSplit has them) only where that sum comes within a margin of the
  // largest one, wider than the gain's rounding: no boundary left out could win.
  int32_t bestBoundary(Workspace& w, const NodeRecord& node, const float* values,
                       const ValueOrder& order, int32_t minLeafSamples) const override;
  // Where the ranks are few for the samples: the class counts of each rank in one pass over
  // the samples, then the boundaries between ranks as bestBoundary's first sweep finds them
  // where it keeps each boundary's counts (the same boundaries, sums and gains).
  bool countsByRank(Workspace& w, int32_t distinct, int32_t count) const override;
  // Both leave the best boundary's counts in the trial slots (of samples without weights).
  bool bestBoundaryLeavesTrial() const override { return weightOf_.empty(); }
  int32_t bestBoundaryOfRanks(Workspace& w, const NodeRecord& node, const float* rankValues,
                              int32_t distinct, int32_t minLeafSamples, float& leftRank,
                              float& rightRank) const override;
  // Weighted samples of two classes: the trials of all features side by side, as the
  // naive cost-sensitive type takes them.
  const BatchEvaluation* batchEvaluation() const override;
  bool evaluatesTogether(const NodeRecord& node) const override;
  void evaluateSplits(Workspace& w, const NodeRecord& node, const float* values, int32_t features,
                      const float* thresholds) const override;
  void takeSplit(Workspace& w, const NodeRecord& node, int32_t k, Trial& trial) const override;
  void applySplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                  NodeRecord& left, NodeRecord& right) const override;
  void computeChildImpurities(Workspace& w, const NodeRecord& node, Trial& trial) const override;
  // Of weighted samples, the gain of the children's weight totals; else the base's.
  double splitGain(Workspace& w, const NodeRecord& node, Trial& trial) const override;
  // Of weighted samples, the node's total weight.
  double importanceWeight(Workspace& w, const NodeRecord& node) const override;
  // The counts in single precision (the weights' sums as they are).
  void keepStatistics(Workspace& w, const NodeRecord& node, float* shares) const override;
  // Counts to shares, divided by their single-precision total; no zero test.
  void finalizeDistributions(float* distributions, int32_t count) const override;
  std::unique_ptr<NodeScratch> makeScratch() const override;

 protected:
  void reserveTypeSlots(Workspace& w, int32_t lastSlot) const override;

 private:
  class BoundaryGains;

  static Scratch& scratchOf(Workspace& w) { return w.scratch<Scratch>(); }
  // The weighted forms of the slots above.
  void evaluateWeighted(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                        Trial& trial) const;
  int32_t bestWeightedBoundary(Workspace& w, const NodeRecord& node, const ValueOrder& order,
                               int32_t minLeafSamples) const;
  // The sum of a node's class weights, in class order.
  float totalOf(const float* sums) const;
  // The unweighted operations over class indices of type C.
  template <typename C>
  void computeStatisticsOf(Workspace& w, NodeRecord& root) const;
  template <typename C>
  void evaluateSplitOf(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                       Trial& trial) const;
  template <typename C>
  int32_t bestBoundaryOf(Workspace& w, const NodeRecord& node, const ValueOrder& order,
                         int32_t minLeafSamples) const;
  template <typename C>
  int32_t bestBoundaryOfRanksOf(Workspace& w, const NodeRecord& node, const float* rankValues,
                                int32_t distinct, int32_t minLeafSamples, float& leftRank,
                                float& rightRank) const;
  template <typename C>
  void applySplitOf(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                    NodeRecord& left, NodeRecord& right) const;

  int32_t classBytes_ = 4;       // of a class index (ClassList; four for weighted samples)
  ClassList classOf_;            // per row of X
  std::vector<float> weightOf_;  // per row of X, where the samples are weighted
  // Weighted samples of few classes lie beside the samples as value rows (the weight in
  // their class's column), whose sums vector kernels take.
  bool weightRows_ = false;
  ValueKernels kernels_{};
};

}  // namespace tarvic
