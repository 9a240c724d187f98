// The node base: the fields every node type shares, the seven operations a node type
// supplies, and the operations that hold all randomness and sample routing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/params.h"

namespace tarvic {

// Per class, the row numbers of the samples of that class (balanced bootstrap only).
using ClassIndexLists = std::vector<std::vector<int32_t>>;

// The impurity of an empty node: the largest finite float, held in a double.
inline constexpr double kEmptyImpurity = 3.4028234663852886e38;
// Best gain before any trial, and the gain of a trial that leaves a child empty.
inline constexpr double kNoGain = -3.4028234663852886e38;

// One node of one tree. Ids follow heap numbering: the root is 0, the children of node i
// are 2i+1 (left: value <= threshold, or NaN) and 2i+2 (right: value > threshold).
//
// The tree drives the node through these calls, and the node types rely on their order:
//   root:      drawSamples, computeStatistics
//   per node:  createChildren; per feature trial drawFeature, scanFeature; per threshold
//              trial drawThreshold, evaluateSplit, splitGain (computeImpurity on the left
//              child, then on the right one); for the best trial applySplit, splitGain,
//              finalizeDistribution; or makeLeaf.
// Only the base draws random numbers; the slots draw none.
class Node {
 public:
  Node(int64_t nodeId, const Params& nodeParams);
  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Slot 0, root only, after drawSamples: accumulate distribution from samples, then
  // computeImpurity.
  virtual void computeStatistics(const MatrixView& X, const MatrixView& Y) = 0;
  // Slot 1, once per threshold trial: from featureValues and threshold, set both
  // children's sampleCount and whatever their computeImpurity reads. A sample goes right
  // exactly when its cached value is > threshold. Must not allocate.
  virtual void evaluateSplit(const MatrixView& X, const MatrixView& Y) = 0;
  // Slot 2, once for the chosen trial (feature and threshold put back): reset the
  // children, route every sample in list order by goesRight (reading X, not the cache),
  // fill each child's samples, distribution and sampleCount, size its featureValues.
  virtual void applySplit(const MatrixView& X, const MatrixView& Y) = 0;
  // Slot 3: impurity from the node's statistics. On siblings, always left before right.
  virtual void computeImpurity(const MatrixView& X, const MatrixView& Y) = 0;
  // Slot 4: two children of the node's own type, ids 2id+1 and 2id+2, parent set.
  virtual void createChildren() = 0;
  // Slot 5, on children only: back to the constructed statistics (count 0, distribution
  // zero, lists empty), keeping the lists' storage.
  virtual void reset();
  // Slot 6: turn the accumulated distribution into the node's prediction. May run a
  // second time on its own output when an accepted split is undone.
  virtual void finalizeDistribution() = 0;

  // Frees what only the node's own split search needed (samples, feature cache, and the
  // node type's search sums). Called once the search is over; prediction and the dump
  // read none of it.
  virtual void releaseSearchState();

  void drawSamples(const MatrixView& X, const ClassIndexLists& classIndexLists);
  void drawFeature();
  void scanFeature(const MatrixView& X);
  void drawThreshold();
  bool goesRight(const MatrixView& X, int32_t sample) const {
    return X(sample, feature) > threshold;
  }
  double splitGain(const MatrixView& X, const MatrixView& Y);
  void makeLeaf(bool deleteChildren);
  void writeDistribution(MatrixView& out, int32_t row) const;

  int64_t id;
  float sampleCount = 0.0f;
  double gain = 0.0;
  double impurity = 0.0;
  bool isLeaf = false;
  Params params;
  std::vector<int32_t> samples;      // ascending row numbers of X, repeats allowed
  std::vector<float> featureValues;  // X(samples[k], feature) after scanFeature
  std::vector<float> distribution;   // numClasses entries
  std::unique_ptr<Node> left;
  std::unique_ptr<Node> right;
  Node* parent = nullptr;
  int32_t feature = 0;
  float threshold = 0.0f;
  float minValue = 0.0f;
  float maxValue = 0.0f;

 protected:
  // Links freshly made children in; the node types' createChildren end here.
  void adoptChildren(std::unique_ptr<Node> leftChild, std::unique_ptr<Node> rightChild);
};

}  // namespace tarvic
