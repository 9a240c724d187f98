// The node base: the operations of a split search that every node type shares (the
// root's sample list, the random feature and threshold, the feature scan, the split test,
// the gain, the leaf), the operations a node type supplies, and the records they work on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/params.h"
#include "core/random.h"

namespace tarvic {

// Per class, the row numbers of the samples of that class (balanced bootstrap only).
using ClassIndexLists = std::vector<std::vector<int32_t>>;

// The impurity of an empty node: the largest finite float, held in a double.
inline constexpr double kEmptyImpurity = 3.4028234663852886e38;
// Best gain before any trial, and the gain of a trial that leaves a child empty.
inline constexpr double kNoGain = -3.4028234663852886e38;

// The smallest and largest value of a feature over a node's samples.
struct ValueRange {
  float low;
  float high;
};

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
  std::vector<float> shares;        // numClasses per node
  std::vector<float> sampleCounts;  // one per node
};

class Node;

// The driver's scratch memory of one thread's growth, reused from tree to tree. A node's
// samples are one range of positions in one of two buffers; a split moves the range into
// the other buffer, left child first, both in the node's order.
struct GrowthBuffers {
  std::vector<int32_t> samples[2];  // row numbers of X, ascending within every node
  std::vector<float> values[2];     // a scanned feature at each position
  std::vector<float> scans;        // a node's features scanned before its trials, one after another
  std::vector<int32_t> features;   // and the features
  std::vector<ValueRange> ranges;  // and their ranges
  std::vector<float> thresholds;   // of trials evaluated together, one per feature
  std::vector<int32_t> leftCounts;  // of a feature's trials so far
  std::vector<uint64_t> leftSets;   // of a small node's trials so far
  std::vector<int32_t> sortCounts;  // of the root's sample sort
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
  // Room for slots 0 to lastSlot of `classes` floats each.
  void reserve(int32_t lastSlot, int32_t classes);

 private:
  std::vector<float> distributions_;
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
  float sampleCount() const { return static_cast<float>(end - begin); }
};

// A root's sample list over `rows` rows, in ascending order, repeats allowed, drawn from
// the calling thread's random source as Node::drawSamples describes (which draws it so).
void drawRootSamples(const Params& params, int32_t rows, const ClassIndexLists& classIndexLists,
                     std::vector<int32_t>& samples, std::vector<int32_t>& sortCounts);

// What a training needs at the least, in bytes (saturated at kSizeOverflow), before any
// of it is allocated: what a node type prepares once for all threads, one thread's
// workspace over the root's samples with the tree it grows, and one statistics slot.
struct Footprint {
  uint64_t shared = 0;
  uint64_t perThread = 0;
  uint64_t perSlot = 0;
};

// One threshold trial of a node: the children's counts and impurities. The children's
// statistics are in the workspace's trial slots.
struct Trial {
  int32_t leftCount = 0;
  int32_t rightCount = 0;
  double leftImpurity = 0.0;
  double rightImpurity = 0.0;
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

// One node type, for one training: its labels prepared once, read by every tree's growth
// on every thread; all growth state is in the workspace. The tree drives a node through
// these calls, and the node types rely on their order:
//   root:      drawSamples, computeStatistics
//   per node:  createChildren; per feature trial drawFeature, scanFeature (or for all
//              features at once scanFeatures); per threshold trial drawThreshold,
//              evaluateSplit, splitGain (computeChildImpurities); for the best trial
//              applySplit; keepStatistics, split or not
//   per tree:  finalizeDistributions over all the kept statistics
// Only the base draws random numbers; the node types draw none. A search reads its draws
// by position (featureOf, fractionOf of randomStepAt), since its scans draw nothing.
class Node {
 public:
  // X is copied row by row (for sparse nodes) while the copy takes at most rowCopyLimit
  // bytes; the training raises the limit to what its threads' workspaces take anyway.
  static constexpr size_t kRowCopyLimit = size_t{64} << 20;
  // Preparing up to this many values of a training (labels, the row copy) takes less on
  // one thread than a parallel loop would wait for its team: every thread must wake, and
  // the first loop of a process waits for the team to be made. The training that follows
  // starts its first trees while the other threads are still coming.
  static constexpr size_t kSerialPreparationLimit = size_t{1} << 20;
  // About what one thread's workspace takes per root sample.
  static constexpr size_t kWorkspaceBytesPerSample = 24;
  Node(const Params& params, const MatrixView& X, size_t rowCopyLimit = kRowCopyLimit);
  // The base's part of a training's footprint over `rows` x `columns` samples.
  static Footprint footprint(const Params& params, int32_t rows, int32_t columns,
                             uint64_t rowCopyLimit);
  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Root only, after drawSamples: the root's statistics in its slot and its
  // impurity, and the node type's data beside every root sample.
  virtual void computeStatistics(Workspace& w, NodeRecord& root) const = 0;
  // Once per threshold trial: from the scanned values and the threshold, both
  // children's counts and whatever their computeImpurity reads, in the trial slots. A
  // sample goes right exactly when its value is > threshold. Allocates nothing.
  virtual void evaluateSplit(Workspace& w, const NodeRecord& node, const float* values,
                             float threshold, Trial& trial) const = 0;
  // The node type's batch evaluation, where it has one.
  virtual const BatchEvaluation* batchEvaluation() const { return nullptr; }
  // Once for the chosen trial (its values and threshold): moves the node's
  // samples, and what lies beside them, into the children's ranges of the other buffer,
  // and gives the children the best trial's statistics.
  virtual void applySplit(Workspace& w, const NodeRecord& node, const float* values,
                          float threshold, const NodeRecord& left,
                          const NodeRecord& right) const = 0;
  // The impurity of a trial child of `count` samples, left child before right.
  virtual double computeImpurity(Workspace& w, const NodeRecord& node, bool rightChild,
                                 int32_t count) const = 0;
  // Both trial children's impurities into the trial: computeImpurity on the left child,
  // then on the right one, unless a node type has a faster way to the same values.
  virtual void computeChildImpurities(Workspace& w, const NodeRecord& node, Trial& trial) const;
  // Nodes' statistics into their predictions, in place (numClasses entries each, for
  // `count` nodes one after another).
  virtual void finalizeDistributions(float* distributions, int32_t count) const = 0;
  virtual SearchTraits searchTraits() const { return {}; }
  // The node type's own part of a workspace (none by default).
  virtual std::unique_ptr<NodeScratch> makeScratch() const { return nullptr; }

  // The root's record over its sample list, drawn into workspace buffer 0 in ascending
  // order, repeats allowed. The draws, in order: one index per row (bootstrap), one
  // fraction per row whatever the rate (subsample, kept when rate >= fraction; a NaN
  // rate keeps nothing), none (all samples), or per class, class 0 first, as many indices
  // into its list as the shortest list holds (balanced bootstrap; one empty list leaves
  // the sample empty). Any other mode gives an empty list.
  NodeRecord drawSamples(Workspace& w, const ClassIndexLists& classIndexLists) const;
  // The children's records, their ranges still empty; makes room for their slots.
  void createChildren(Workspace& w, const NodeRecord& node, NodeRecord& left,
                      NodeRecord& right) const;
  // One draw: the feature of a feature trial; featureOf gives it from the draw's step.
  int32_t drawFeature() const { return featureOf(randomStep()); }
  int32_t featureOf(uint64_t step) const { return indexOf(step, params_.dimensionality); }
  // values[k] = X(sample at position k, feature) over the node, and the range of those
  // that are not NaN, wherever they lie in the list; NaN at both ends when every value is
  // NaN (no threshold then splits). Of equal bounds +0 and -0 either may come out; a
  // threshold drawn from the range is the same for both.
  ValueRange scanFeature(Workspace& w, const NodeRecord& node, int32_t feature,
                         float* values) const;
  // Whether the node's scans of `features` features go in one pass (scanFeatures): a
  // node sparse among the rows of X, whose scans fit a small buffer.
  bool scansTogether(const NodeRecord& node, int32_t features) const;
  // scanFeature for several features in one pass over the node's rows: values holds the
  // features' values one feature after another, count per feature.
  void scanFeatures(Workspace& w, const NodeRecord& node, const int32_t* features,
                    int32_t featureCount, float* values, ValueRange* ranges) const;
  // One draw: quotient, difference, product, sum, each rounded to single precision.
  static float drawThreshold(ValueRange range) { return thresholdOf(range, drawFraction()); }
  // The draw of drawThreshold alone: rand() / 32767 in single precision, both 0 and 1
  // reachable; and the threshold that it gives over a range.
  static float drawFraction() { return fractionOf(randomStep()); }
  static float fractionOf(uint64_t step) { return static_cast<float>(randOf(step)) / 32767.0f; }
  static float thresholdOf(ValueRange range, float fraction) {
    const float width = range.high - range.low;
    const float offset = fraction * width;
    return offset + range.low;
  }
  // Equal values and NaN go left.
  static bool goesRight(float value, float threshold) { return value > threshold; }
  // Bit i set where position i of at most 64 goes left of the threshold.
  static uint64_t leftSetOf(const float* values, int32_t count, float threshold);
  // The trial's gain: kNoGain when a child is empty (no impurity is computed); else the
  // children's impurities (left, then right) weighed with single-precision weights.
  double splitGain(Workspace& w, const NodeRecord& node, Trial& trial) const;
  // The node's statistics as they are into shares (numClasses entries), which
  // finalizeDistributions makes its prediction: a leaf's, or that of a node that has split
  // (prediction stopped at a level reads it).
  void keepStatistics(Workspace& w, const NodeRecord& node, float* shares) const;

  const Params& params() const { return params_; }
  int32_t numClasses() const { return params_.numClasses; }

 protected:
  // Moves positions 0 to count - 1 of `from` into `to`: those not going right, in order,
  // to 0.., the others, in order, to leftCount...
  template <typename T>
  static void partition(const T* from, T* to, int32_t count, int32_t leftCount, const float* values,
                        float threshold) {
    int32_t left = 0;
    int32_t right = leftCount;
    for (int32_t i = 0; i < count; ++i) {
      const bool toRight = goesRight(values[i], threshold);
      to[toRight ? right : left] = from[i];
      left += toRight ? 0 : 1;
      right += toRight ? 1 : 0;
    }
  }
  // The node's samples into its children's ranges.
  void moveSamples(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                   int32_t leftCount) const {
    partition(w.growth.samples[node.buffer].data() + node.begin,
              w.growth.samples[1 - node.buffer].data() + node.begin, node.count(), leftCount,
              values, threshold);
  }
  // Room in the node type's own part for the statistics slots up to lastSlot, as the base
  // makes room for their distributions.
  virtual void reserveTypeSlots(Workspace& /*w*/, int32_t /*lastSlot*/) const {}

 private:
  // Makes room for the statistics slots up to this one.
  void reserveSlots(Workspace& w, int32_t lastSlot) const;

  Params params_;
  const MatrixView& X_;
  std::vector<float> rowsOfX_;  // X row by row: a sparse node's samples in few cache lines
};

}  // namespace tarvic
