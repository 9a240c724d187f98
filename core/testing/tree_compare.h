// Structural equality of grown trees, for tests: the same nodes in the same places with
// the same counts, splits and shares (NaN shares equal NaN shares of the same bits).
#pragma once

#include <cstring>
#include <vector>

#include "core/tree.h"

namespace tarvic::testing {

inline bool sameBits(const float* a, const float* b, size_t count) {
  return std::memcmp(a, b, count * sizeof(float)) == 0;
}

// The tree's nodes in pre-order.
inline std::vector<NodeView> nodesOf(const Tree& tree) {
  std::vector<NodeView> nodes;
  tree.visitPreOrder([&](const NodeView& node) { nodes.push_back(node); });
  return nodes;
}

inline bool sameTree(const Tree& a, const Tree& b) {
  if (a.numNodes() != b.numNodes() || a.params().numClasses != b.params().numClasses) {
    return false;
  }
  const auto classes = static_cast<size_t>(a.params().numClasses);
  const std::vector<NodeView> x = nodesOf(a);
  const std::vector<NodeView> y = nodesOf(b);
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i].id != y[i].id || x[i].isLeaf != y[i].isLeaf || x[i].sampleCount != y[i].sampleCount ||
        !sameBits(x[i].shares, y[i].shares, classes)) {
      return false;
    }
    if (!x[i].isLeaf &&
        (x[i].feature != y[i].feature || !sameBits(&x[i].threshold, &y[i].threshold, 1))) {
      return false;
    }
  }
  return true;
}

}  // namespace tarvic::testing
