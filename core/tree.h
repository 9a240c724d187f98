// One randomised decision tree: grows depth-first from a sample matrix and routes
// samples down to a leaf, or down a given number of levels.
#pragma once

#include <cstdint>
#include <memory>

#include "core/node.h"
#include "core/params.h"

namespace tarvic {

// Whether a node of this heap id lies at depth maxDepth or deeper. Exact for every
// maxDepth up to 62 (a test through double would stop the rightmost nodes a level early
// from maxDepth 55 on); maxDepth <= 0 makes the root a leaf.
bool depthLimitReached(int64_t id, int32_t maxDepth);

class Tree {
 public:
  // Makes the root through createNode; nodeType must name a node type.
  explicit Tree(Params treeParams);
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Draws the root's samples, then splits nodes in pre-order, left subtree first. Runs
  // once per tree; every draw comes from the calling thread's random source.
  void grow(const MatrixView& X, const MatrixView& Y, const ClassIndexLists& classIndexLists);

  // out: at least rows(X) rows and numClasses columns; X: at least dimensionality columns.
  void predict(const MatrixView& X, MatrixView& out) const;
  // As predict, but a walk stops after at most `levels` steps from the root.
  void predictToDepth(const MatrixView& X, MatrixView& out, int32_t levels) const;
  // Rows firstRow to firstRow + rowCount - 1 of X into rows 0 to rowCount - 1 of out,
  // each walk stopped at a leaf or after `levels` steps.
  void predictRows(const MatrixView& X, int32_t firstRow, int32_t rowCount, MatrixView& out,
                   int32_t levels) const;

  int32_t numNodes() const { return numNodes_; }
  const Node& root() const { return *root_; }
  const Params& params() const { return params_; }

 private:
  void growSubtree(const MatrixView& X, const MatrixView& Y, Node* node);
  bool splitNode(const MatrixView& X, const MatrixView& Y, Node& node);
  bool searchSplit(const MatrixView& X, const MatrixView& Y, Node& node);
  bool childrenAdmissible(const Node& node) const;

  Params params_;
  int32_t numNodes_ = 1;
  std::unique_ptr<Node> root_;
};

}  // namespace tarvic
