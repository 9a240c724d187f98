// One randomised decision tree: its compact node list (grown by core/growth.h), and the
// walks that route samples down to a leaf, or down a given number of levels.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/node.h"
#include "core/params.h"
#include "core/split_rule.h"
#include "core/training_data.h"

namespace tarvic {

// One node as the dump and the tests read it.
struct NodeView {
  int64_t id;
  int32_t index;  // position in pre-order
  int32_t right;  // position of the right child (the left one is index + 1); 0 for a leaf
  bool isLeaf;
  int32_t sampleCount;
  int32_t feature;
  float threshold;
  const float* shares;  // numClasses entries
};

class Tree {
 public:
  // A tree has no nodes until it grows; only a grown tree predicts. `index` is its place in
  // its forest, `seed` the seed it grows from.
  explicit Tree(Params treeParams, uint32_t seed = 0, int32_t index = 0);
  // A grown tree, as a model file holds it (nodes that form a pre-order tree, and its
  // importance: empty where the file had none).
  Tree(Params treeParams, TreeNodes nodes, uint32_t seed, int32_t index,
       std::vector<double> importance);
  // An exact copy.
  std::unique_ptr<Tree> clone() const;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Draws the root's samples, then splits nodes in pre-order, left subtree first. Runs
  // once per tree; every draw comes from the calling thread's random source. For
  // "costsensitive", Y carries its pair-cost table. splitGains, when given, receives the
  // gain of every accepted split in pre-order.
  void grow(const MatrixView& X, const MatrixView& Y, const ClassIndexLists& classIndexLists,
            std::vector<double>* splitGains = nullptr);
  // The same with a node type and the data's access made for many trees (of this tree's
  // parameters), and scratch memory that one thread reuses from tree to tree.
  void grow(const Node& nodeType, const TrainingData& data, const ClassIndexLists& classIndexLists,
            Workspace& workspace, std::vector<double>* splitGains = nullptr);

  // out: at least rows(X) rows and numClasses columns; X: at least dimensionality columns.
  void predict(const MatrixView& X, MatrixView& out) const;
  // As predict, but a walk stops after at most `levels` steps from the root.
  void predictToDepth(const MatrixView& X, MatrixView& out, int32_t levels) const;
  // Rows firstRow to firstRow + rowCount - 1 of X into rows 0 to rowCount - 1 of out,
  // each walk stopped at a leaf or after `levels` steps.
  void predictRows(const MatrixView& X, int32_t firstRow, int32_t rowCount, MatrixView& out,
                   int32_t levels) const;

  // The node where the walk of row `row` of X stops: a leaf, or the node reached after
  // `levels` steps.
  int32_t reach(const MatrixView& X, int32_t row, int32_t levels) const {
    const TreeNodes::Split* splits = nodes_.splits.data();
    const float* data = X.data();
    const std::ptrdiff_t rows = X.rows();
    int32_t node = 0;
    for (int32_t step = 0; step < levels; ++step) {
      const TreeNodes::Split& split = splits[node];
      if (split.right == 0) break;
      const float value = data[split.feature * rows + row];
      node = goesRight(value, split.threshold) ? split.right : node + 1;
    }
    return node;
  }
  // reach, without a level limit, for the rows of X that rowList lists, into nodes[0..count).
  void reachRowList(const MatrixView& X, const int32_t* rowList, int32_t count,
                    int32_t* nodes) const;
  // reach for rows firstRow to firstRow + count - 1 of X, into nodes[0..count).
  void reachRows(const MatrixView& X, int32_t firstRow, int32_t count, int32_t levels,
                 int32_t* nodes) const;
  // The numClasses shares of a node.
  const float* shares(int32_t node) const {
    return nodes_.shares.data() + static_cast<std::ptrdiff_t>(node) * params_.numClasses;
  }
  // The node's shares into row `row` of out, column by column.
  void writeDistribution(int32_t node, MatrixView& out, int32_t row) const {
    const float* from = shares(node);
    for (int32_t c = 0; c < params_.numClasses; ++c) out(row, c) = from[c];
  }

  int32_t numNodes() const { return static_cast<int32_t>(nodes_.splits.size()); }
  const TreeNodes& nodes() const { return nodes_; }
  const Params& params() const { return params_; }
  uint32_t seed() const { return seed_; }
  int32_t index() const { return index_; }
  // Per feature, the gains of the tree's splits on it, each weighted by its node's sample
  // count, added in pre-order as the tree grew; empty for a tree that has none.
  const std::vector<double>& importance() const { return importance_; }

  // Calls visit(const NodeView&) for every node in pre-order.
  template <typename Visit>
  void visitPreOrder(Visit&& visit) const;

 private:
  Params params_;
  TreeNodes nodes_;
  uint32_t seed_;
  int32_t index_;
  std::vector<double> importance_;
};

template <typename Visit>
void Tree::visitPreOrder(Visit&& visit) const {
  // In pre-order the node after a leaf is the right child most recently put aside.
  std::vector<int64_t> pendingRightIds;
  int64_t id = 0;
  for (int32_t i = 0; i < numNodes(); ++i) {
    const TreeNodes::Split& split = nodes_.splits[static_cast<size_t>(i)];
    const bool leaf = split.right == 0;
    visit(NodeView{id, i, split.right, leaf, nodes_.sampleCounts[static_cast<size_t>(i)],
                   split.feature, split.threshold, shares(i)});
    if (!leaf) {
      pendingRightIds.push_back(2 * id + 2);
      id = 2 * id + 1;
    } else if (!pendingRightIds.empty()) {
      id = pendingRightIds.back();
      pendingRightIds.pop_back();
    }
  }
}

}  // namespace tarvic
