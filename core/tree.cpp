#include "core/tree.h"

#include <algorithm>
#include <climits>

#include "core/growth.h"
#include "core/node_types.h"
#include "core/prefetch.h"

namespace tarvic {

namespace {

// A pool of walks goes step by step together, so that their node loads (most of them cache
// misses in a large tree) overlap. Steps are branch-free but for the end of a walk (a
// mispredicted branch would undo the overlap). Without a level limit (kLimited false) no
// walk counts its steps. In pre-order a node's subtree is the range from it to the end of
// its parent's (a right child) or to its sibling (a left child), so a walk knows it reached
// a leaf, a range of one node, without waiting for the leaf's load. The walks take rows 0
// to count - 1 of data, or, given a list, its rows.
template <bool kLimited>
void walkPool(const TreeNodes::Split* splits, int32_t numNodes, const float* data,
              std::ptrdiff_t rows, int32_t count, int32_t levels, int32_t* nodes,
              const int32_t* rowList = nullptr) {
  using Split = TreeNodes::Split;
  constexpr int32_t kSlots = 128;
  // Nodes as byte offsets into the list: no scaling in the steps.
  constexpr std::ptrdiff_t kSize = sizeof(Split);
  const char* const base = reinterpret_cast<const char*>(splits);
  const auto splitAt = [base](std::ptrdiff_t offset) {
    return reinterpret_cast<const Split*>(base + offset);
  };
  const std::ptrdiff_t treeEnd = numNodes * kSize;
  // Every walk in the pool stands at an inner node, its subtree ending before end, except
  // for those that ended in the last step when no row was left to take their slot.
  const float* rowData[kSlots];
  int32_t row[kSlots];
  std::ptrdiff_t at[kSlots];
  std::ptrdiff_t end[kSlots];
  int32_t steps[kSlots];
  int32_t next = 0;
  int32_t active = 0;
  const auto start = [&](int32_t slot) {
    row[slot] = next;
    rowData[slot] = data + (rowList != nullptr ? rowList[next] : next);
    at[slot] = 0;
    end[slot] = treeEnd;
    steps[slot] = 0;
    ++next;
  };
  for (; active < kSlots && next < count; ++active) start(active);
  const float* value[kSlots];
  // Every walk's node (asked for a step before) gives the feature value to ask for.
  const auto askForValues = [&] {
    for (int32_t slot = 0; slot < active; ++slot) {
      value[slot] = rowData[slot] + splitAt(at[slot])->feature * rows;
      prefetch(value[slot]);
    }
  };
  // Whether the walk stands at an inner node within the level limit.
  const auto goesOn = [&](int32_t slot) {
    return end[slot] - at[slot] > kSize && (!kLimited || steps[slot] < levels);
  };
  // The walk goes to the child its value picks and asks for its node; true when it ends
  // there, at a leaf or at the level limit, its node written out.
  const auto step = [&](int32_t slot) {
    const std::ptrdiff_t node = at[slot];
    const Split* split = splitAt(node);
    const std::ptrdiff_t toRight =
        -static_cast<std::ptrdiff_t>(goesRight(*value[slot], split->threshold));
    const std::ptrdiff_t right = split->right * kSize;
    const std::ptrdiff_t child = node + kSize + ((right - node - kSize) & toRight);
    at[slot] = child;
    end[slot] += (right - end[slot]) & ~toRight;
    prefetch(splitAt(child));  // the next step's node
    if (kLimited) ++steps[slot];
    if (goesOn(slot)) return false;
    nodes[row[slot]] = static_cast<int32_t>(child / kSize);
    return true;
  };
  // While rows are left, a slot whose walk ends takes the next one at once.
  while (next < count) {
    askForValues();
    for (int32_t slot = 0; slot < active; ++slot) {
      if (step(slot) && next < count) start(slot);
    }
  }
  // Then ended walks leave the pool (their node is already written).
  for (;;) {
    for (int32_t slot = 0; slot < active;) {
      if (goesOn(slot)) {
        ++slot;
        continue;
      }
      --active;
      row[slot] = row[active];
      rowData[slot] = rowData[active];
      at[slot] = at[active];
      end[slot] = end[active];
      steps[slot] = steps[active];
    }
    if (active == 0) return;
    askForValues();
    for (int32_t slot = 0; slot < active; ++slot) step(slot);
  }
}

}  // namespace

Tree::Tree(Params treeParams, uint32_t seed, int32_t index)
    : params_(std::move(treeParams)), seed_(seed), index_(index) {}

Tree::Tree(Params treeParams, TreeNodes nodes, uint32_t seed, int32_t index,
           std::vector<double> importance)
    : params_(std::move(treeParams)),
      nodes_(std::move(nodes)),
      seed_(seed),
      index_(index),
      importance_(std::move(importance)) {}

std::unique_ptr<Tree> Tree::clone() const {
  return std::make_unique<Tree>(params_, nodes_, seed_, index_, importance_);
}

void Tree::grow(const MatrixView& X, const MatrixView& Y, const ClassIndexLists& classIndexLists,
                std::vector<double>* splitGains) {
  const TrainingData data(X, TrainingData::kRowCopyLimit, bestThresholds(params_));
  const std::unique_ptr<Node> nodeType = createNode(params_, Y, X.rows());
  Workspace workspace(*nodeType);
  grow(*nodeType, data, classIndexLists, workspace, splitGains);
}

void Tree::grow(const Node& nodeType, const TrainingData& data,
                const ClassIndexLists& classIndexLists, Workspace& workspace,
                std::vector<double>* splitGains) {
  importance_.assign(static_cast<size_t>(std::max(params_.dimensionality, 0)), 0.0);
  growTree(nodeType, data, params_, classIndexLists, workspace, nodes_, importance_, splitGains);
}

void Tree::reachRows(const MatrixView& X, int32_t firstRow, int32_t count, int32_t levels,
                     int32_t* nodes) const {
  const TreeNodes::Split* splits = nodes_.splits.data();
  const float* data = X.data() + firstRow;
  // A root without children (one node) or without a node (an ungrown tree): no walk
  // leaves the root, and no node is read.
  if (levels <= 0 || numNodes() <= 1) {
    std::fill_n(nodes, count, 0);
    return;
  }
  // No walk takes as many steps as the tree has nodes.
  if (levels >= numNodes()) {
    walkPool<false>(splits, numNodes(), data, X.rows(), count, levels, nodes);
  } else {
    walkPool<true>(splits, numNodes(), data, X.rows(), count, levels, nodes);
  }
}

void Tree::reachRowList(const MatrixView& X, const int32_t* rowList, int32_t count,
                        int32_t* nodes) const {
  const TreeNodes::Split* splits = nodes_.splits.data();
  if (numNodes() <= 1) {  // as in reachRows
    std::fill_n(nodes, count, 0);
    return;
  }
  walkPool<false>(splits, numNodes(), X.data(), X.rows(), count, INT32_MAX, nodes, rowList);
}

void Tree::predict(const MatrixView& X, MatrixView& out) const {
  // No tree is deeper than 62 levels, so this limit never stops a walk early.
  predictRows(X, 0, X.rows(), out, INT32_MAX);
}

void Tree::predictToDepth(const MatrixView& X, MatrixView& out, int32_t levels) const {
  predictRows(X, 0, X.rows(), out, levels);
}

void Tree::predictRows(const MatrixView& X, int32_t firstRow, int32_t rowCount, MatrixView& out,
                       int32_t levels) const {
  for (int32_t r = 0; r < rowCount; ++r) writeDistribution(reach(X, firstRow + r, levels), out, r);
}

}  // namespace tarvic
