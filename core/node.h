// The node type proper: the statistics of a growing tree's nodes (what a node type
// supplies, and the gain and the leaf that every one shares), and the records that growth
// and the node types work on. The training data's access is in training_data.h, root
// sampling in root_samples.h, the split search in growth.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/params.h"
#include "core/root_samples.h"
#include "core/split_rule.h"
#include "core/training_data.h"
#include "core/value_order.h"

namespace tarvic {

// Best gain before any trial, and the gain of a trial that leaves a child empty.
inline constexpr double kNoGain = -3.4028234663852886e38;

// A grown tree's nodes in pre-order, left subtree first: node 0 is the root and an
// internal node's left child is the node right after it. Heap ids (root 0, children of
// node id at 2id+1 and 2id+2) follow from the walk and are not stored.
struct TreeNodes {
  struct Split {
    float threshold;
    int32_t feature;
    int32_t right;  // index of the right child; 0 (the root's index) marks a leaf
  };
  std::vector<Split> splits;
  std::vector<float> shares;          // numClasses per node
  std::vector<int32_t> sampleCounts;  // one per node
};

class Node;

// The driver's scratch memory of one thread's growth, reused from tree to tree. A node's
// samples are one range of positions in one of two buffers; a split moves the range into
// the other buffer, left child first, both in the node's order.
struct GrowthBuffers {
  // Row numbers of X, ascending within every node; the root's draws sort by counting in
  // samples[1] before it gets its positions.
  std::vector<int32_t> samples[2];
  std::vector<float> values[2];    // a scanned feature at each position
  std::vector<float> scans;        // a node's features scanned before its trials, one after another
  std::vector<int32_t> features;   // and the features
  std::vector<ValueRange> ranges;  // and their ranges
  std::vector<float> thresholds;   // of trials evaluated together, one per feature
  std::vector<int32_t> leftCounts;  // of a feature's trials so far
  std::vector<uint64_t> leftSets;   // of a small node's trials so far
  std::vector<int32_t> drawn;       // a node's features without replacement
  std::vector<int32_t> shuffled;    // 0 to dimensionality - 1 between their draws
  ValueOrderBuffers order;          // a feature's values in order (best-split forests)
  TreeNodes nodes;  // the growing tree's, copied out when it is grown (shares: room for them)
};

// Statistics in numbered slots of numClasses floats each: the root's, the current trial's
// children, the best trial's children, then two per depth below the root for the nodes
// waiting there (a node's statistics are read by its own search, which comes after its
// left sibling's whole subtree). A node type may keep more per slot (see
// Node::reserveTypeSlots).
class StatisticsSlots {
 public:
  static constexpr int32_t kRoot = 0;
  // The slot of a node at depth >= 1, its side 0 (left) or 1 (right).
  static int32_t ofNode(int32_t depth, int32_t side) { return 5 + 2 * (depth - 1) + side; }

  int32_t trialLeft() const { return trialLeft_; }
  int32_t trialRight() const { return trialRight_; }
  int32_t bestLeft() const { return bestLeft_; }
  int32_t bestRight() const { return bestRight_; }
  // The trial becomes the best one: their slots swap.
  void keepTrial();

  float* distribution(int32_t slot) {
    return distributions_.data() + static_cast<std::ptrdiff_t>(slot) * classes_;
  }
  // A node type that counts (classification) keeps whole numbers per slot instead.
  int32_t* counts(int32_t slot) {
    return counts_.data() + static_cast<std::ptrdiff_t>(slot) * classes_;
  }
  // Room for slots 0 to lastSlot of `classes` floats each.
  void reserve(int32_t lastSlot, int32_t classes);
  // And of as many counts.
  void reserveCounts(int32_t lastSlot);

 private:
  std::vector<float> distributions_;
  std::vector<int32_t> counts_;
  int32_t classes_ = 0;
  int32_t trialLeft_ = 1;
  int32_t trialRight_ = 2;
  int32_t bestLeft_ = 3;
  int32_t bestRight_ = 4;
};

// What a node type keeps per thread beside the shared parts; each node type derives its
// own, which only it reads (see Node::makeScratch).
class NodeScratch {
 public:
  virtual ~NodeScratch() = default;
};

// About what one thread's workspace takes per root sample.
inline constexpr size_t kWorkspaceBytesPerSample = 24;

// One thread's scratch memory for growing trees of one node type, reused from tree to tree.
class Workspace {
 public:
  explicit Workspace(const Node& nodeType);
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  GrowthBuffers growth;
  StatisticsSlots slots;
  // The node type's own part; T is the type that its makeScratch made.
  template <typename T>
  T& scratch() {
    return static_cast<T&>(*scratch_);
  }

 private:
  std::unique_ptr<NodeScratch> scratch_;
};

// A node of a growing tree: its samples are positions begin to end - 1 of workspace
// buffer `buffer`, its statistics are in slot `slot`.
struct NodeRecord {
  int64_t id;  // heap number: root 0, children of node i at 2i+1 (left) and 2i+2 (right)
  int32_t depth;
  int32_t begin;
  int32_t end;
  int32_t buffer;
  int32_t slot;
  double impurity;

  int32_t count() const { return end - begin; }
  // The count as an impurity's divisor or a weight.
  float sampleCount() const { return static_cast<float>(end - begin); }
};

// What a training needs at the least, in bytes (saturated at kSizeOverflow), before any
// of it is allocated: what a node type prepares once for all threads, one thread's
// workspace over the root's samples with the tree it grows, and one statistics slot.
struct Footprint {
  uint64_t shared = 0;
  uint64_t perThread = 0;
  uint64_t perSlot = 0;
};

// What every node type's training takes over `rows` root samples (the row copy of X aside):
// one thread's growth buffers with the tree it grows, and a slot's distribution.
Footprint workspaceFootprint(const Params& params, int32_t rows);

// One threshold trial of a node: the children's counts and impurities. The children's
// statistics are in the workspace's trial slots, where the trial's evaluation put them, or
// where computeChildImpurities completes them from leftSamples.
struct Trial {
  int32_t leftCount = 0;
  int32_t rightCount = 0;
  double leftImpurity = 0.0;
  double rightImpurity = 0.0;
  // The left child's samples in order (leftCount of them), where an evaluation listed them
  // for computeChildImpurities to sum; null where the slots hold the children's statistics.
  const int32_t* leftSamples = nullptr;
};

// How a node type's searches go, read once per tree.
struct SearchTraits {
  // Whether a trial child's impurity follows from its samples alone, whichever side it is
  // on and whatever the trial; not so where a right child subtracts its sibling's sums.
  bool impurityFollowsSamples = true;
  // The most samples (at most 64) a node may have for its search to skip a trial that
  // sends the same samples left as an earlier one, which has the same gain and so cannot
  // win; 0 where a trial costs about what telling the trials apart would.
  int32_t leftSetSamples = 0;
};

// The trials of a node, one threshold per feature, evaluated for all features at once
// (their scans one after another in one buffer), for a node type that is faster so.
class BatchEvaluation {
 public:
  // Whether this node's trials go together.
  virtual bool evaluatesTogether(const NodeRecord& node) const = 0;
  // The trials of `features` scans (count values per feature) at thresholds[k]; takeSplit
  // then gives trial k exactly as evaluateSplit would have.
  virtual void evaluateSplits(Workspace& w, const NodeRecord& node, const float* values,
                              int32_t features, const float* thresholds) const = 0;
  virtual void takeSplit(Workspace& w, const NodeRecord& node, int32_t k, Trial& trial) const = 0;

 protected:
  ~BatchEvaluation() = default;
};

// What a node type's impurity measures: a mean over the node's samples (Gini impurities),
// or a total over them (sums of squared deviations). A split's importance is its gain times
// its node's sample count (kPerSample), or the gain itself (kTotal).
enum class ImpurityScale { kPerSample, kTotal };

// One node type, for one training: its labels prepared once, read by every tree's growth
// on every thread. All growth state is in the workspace; what one call leaves for the next
// is in the node records, the trial and the statistics slots. Growth (core/growth.h) calls
// computeStatistics on the root; per trial evaluateSplit (or its batch evaluation's
// takeSplit) and, for an admissible one, splitGain; applySplit on the best trial; and
// keepStatistics on every node, whose shares finalizeDistributions makes predictions once
// the tree has grown. Node types draw no random numbers and never read X: they see the
// values that growth scanned.
class Node {
 public:
  explicit Node(const Params& params, ImpurityScale scale = ImpurityScale::kPerSample)
      : params_(params), scale_(scale) {}
  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Root only, over its samples in workspace buffer 0: the root's statistics in its slot
  // and its impurity, and the node type's data beside every root sample.
  virtual void computeStatistics(Workspace& w, NodeRecord& root) const = 0;
  // Once per threshold trial: from the scanned values and the threshold, both children's
  // counts and their statistics in the trial slots (or the trial's leftSamples, from which
  // computeChildImpurities completes them). A sample goes right exactly when goesRight.
  // Allocates nothing.
  virtual void evaluateSplit(Workspace& w, const NodeRecord& node, const float* values,
                             float threshold, Trial& trial) const = 0;
  // The best threshold of a feature (best-split forests): the left count k of the boundary
  // (order.boundaryAt(k)) with the highest gain whose children both hold at least
  // minLeafSamples, the first of equal ones; 0 where none does. `values` are the node's
  // (as evaluateSplit reads them), `order` the same in order. A node type's own runs its
  // children's statistics through the order once (a side whose statistics are summed gets
  // them in that order; the applied split's come from evaluateSplit). This one tries every
  // boundary's trial as evaluateSplit and splitGain give it: exact for any node type, but a
  // pass over the node per boundary. Uses the trial slots; allocates nothing.
  // Sums in value order are not a trial's sums in sample order: a float or double sum can
  // differ in its last bits, and so can a gain. Where two boundaries' gains come within
  // that rounding of each other, a node type's own may choose the other one than trials of
  // every threshold would (not classification, whose counts are exact). That is the rule's
  // definition for those types (the forests of it are kept bit for bit); the chosen
  // boundary's gain is still its trial's own.
  virtual int32_t bestBoundary(Workspace& w, const NodeRecord& node, const float* values,
                               const ValueOrder& order, int32_t minLeafSamples) const;
  // Whether the node type finds a node's best boundary from its samples' ranks alone, with
  // no order of them (bestBoundaryOfRanks), for `count` samples over a feature of
  // `distinct` ranks (other than NaN's).
  virtual bool countsByRank(Workspace& /*w*/, int32_t /*distinct*/, int32_t /*count*/) const {
    return false;
  }
  // Where it does: bestBoundary's left count from the node's ranks as the scans give them
  // (FeatureRanks held as floats, 0 to distinct), the largest rank on its left side and the
  // smallest on its right.
  virtual int32_t bestBoundaryOfRanks(Workspace& /*w*/, const NodeRecord& /*node*/,
                                      const float* /*rankValues*/, int32_t /*distinct*/,
                                      int32_t /*minLeafSamples*/, float& /*leftRank*/,
                                      float& /*rightRank*/) const {
    return 0;
  }
  // Whether bestBoundary and bestBoundaryOfRanks leave the boundary they give (where one)
  // in the trial slots, as evaluateSplit of a threshold at it does: its trial is then not
  // evaluated again.
  virtual bool bestBoundaryLeavesTrial() const { return false; }
  // The node type's batch evaluation, where it has one.
  virtual const BatchEvaluation* batchEvaluation() const { return nullptr; }
  // Once for the chosen trial (its values and threshold), after the trial slots became the
  // best ones: moves the node's samples, and what lies beside them, into the children's
  // ranges of the other buffer, and gives the children the best trial's statistics. The
  // children come with the trial's impurities, which a node type whose trials estimate
  // them replaces with their own.
  virtual void applySplit(Workspace& w, const NodeRecord& node, const float* values,
                          float threshold, NodeRecord& left, NodeRecord& right) const = 0;
  // Both trial children's impurities into the trial (kEmptyImpurity for an empty child).
  virtual void computeChildImpurities(Workspace& w, const NodeRecord& node, Trial& trial) const = 0;
  // Nodes' statistics into their predictions, in place (numClasses entries each, for
  // `count` nodes one after another).
  virtual void finalizeDistributions(float* distributions, int32_t count) const = 0;
  virtual SearchTraits searchTraits() const { return {}; }
  // The node type's own part of a workspace (none by default).
  virtual std::unique_ptr<NodeScratch> makeScratch() const { return nullptr; }

  // Makes room for the statistics slots up to lastSlot.
  void reserveSlots(Workspace& w, int32_t lastSlot) const;
  // The trial's gain: kNoGain when a child is empty (no impurity is computed); else gainOf,
  // or as the node type computes it.
  virtual double splitGain(Workspace& w, const NodeRecord& node, Trial& trial) const;
  // The gain of non-empty children: the node's impurity less the children's (left, then
  // right) weighed with single-precision weights.
  static double gainOf(double impurity, int32_t leftCount, int32_t rightCount, double leftImpurity,
                       double rightImpurity) {
    return gainOf(impurity, static_cast<float>(leftCount), static_cast<float>(rightCount),
                  leftImpurity, rightImpurity);
  }
  // The same of the children's sizes in single precision: their sample counts, or the
  // totals of their samples' weights.
  static double gainOf(double impurity, float nL, float nR, double leftImpurity,
                       double rightImpurity) {
    const float wL = nL / (nL + nR);
    const float wR = nR / (nR + nL);
    const double weighted =
        static_cast<double>(wL) * leftImpurity + static_cast<double>(wR) * rightImpurity;
    return impurity - weighted;
  }
  // The node's statistics as they are into shares (numClasses entries), which
  // finalizeDistributions makes its prediction: a leaf's, or that of a node that has split
  // (prediction stopped at a level reads it).
  virtual void keepStatistics(Workspace& w, const NodeRecord& node, float* shares) const;
  // What a split's gain is weighed with in the impurity importance (kPerSample): its
  // node's sample count, or the total of its samples' weights.
  virtual double importanceWeight(Workspace& /*w*/, const NodeRecord& node) const {
    return static_cast<double>(node.count());
  }

  const Params& params() const { return params_; }
  int32_t numClasses() const { return params_.numClasses; }
  ImpurityScale impurityScale() const { return scale_; }

 protected:
  // Room in the node type's own part for the statistics slots up to lastSlot, as the base
  // makes room for their distributions.
  virtual void reserveTypeSlots(Workspace& /*w*/, int32_t /*lastSlot*/) const {}

 private:
  Params params_;
  ImpurityScale scale_;
};

}  // namespace tarvic
