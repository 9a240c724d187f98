// Structural equality of grown trees, for tests: the same nodes in the same places with
// the same counts, splits and shares (NaN shares equal NaN shares).
#pragma once

#include <cstring>

#include "core/tree.h"

namespace tarvic::testing {

inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

inline bool sameSubtree(const Node& a, const Node& b) {
  if (a.id != b.id || a.isLeaf != b.isLeaf || !sameBits({a.sampleCount}, {b.sampleCount}) ||
      !sameBits(a.distribution, b.distribution)) {
    return false;
  }
  if (a.isLeaf) return true;
  return a.feature == b.feature && sameBits({a.threshold}, {b.threshold}) &&
         sameSubtree(*a.left, *b.left) && sameSubtree(*a.right, *b.right);
}

inline bool sameTree(const Tree& a, const Tree& b) {
  return a.numNodes() == b.numNodes() && sameSubtree(a.root(), b.root());
}

}  // namespace tarvic::testing
