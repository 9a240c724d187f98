#include "core/tree.h"

#include <algorithm>
#include <climits>

#include "core/node_factory.h"
#include "core/prefetch.h"
#include "core/random.h"
#include "core/sizes.h"

namespace tarvic {

namespace {

// Gives a grown list to the tree: the list itself when it is full (its storage then goes
// with the tree), else an exact copy (the workspace keeps the room for the next tree).
template <typename T>
void handOver(std::vector<T>& grown, std::vector<T>& tree) {
  if (grown.capacity() == grown.size()) {
    tree.swap(grown);
    grown.clear();
  } else {
    tree.assign(grown.begin(), grown.end());
  }
}

// Scans of a node evaluated together fill at most this many floats (4 MB) of a buffer.
constexpr int64_t kEvaluatedTogetherFloats = int64_t{1} << 20;

// A set of a node's samples is a bit each.
constexpr int32_t kMaxLeftSetSamples = 64;

// One tree's growth: drives the node type through the split search of every node and
// appends the nodes to the tree's list in pre-order.
class Growth {
 public:
  Growth(const Node& nodeType, const Params& params, Workspace& workspace, TreeNodes& nodes,
         std::vector<double>* splitGains)
      : node_(nodeType),
        params_(params),
        w_(workspace),
        nodes_(nodes),
        splitGains_(splitGains),
        minLeafSamples_(static_cast<float>(params.minLeafSamples)) {
    const int64_t features = std::max(params.numFeatureTrials, 0);
    const int64_t thresholds = std::max(params.numThresholdTrials, 0);
    drawsPerSearch_ = static_cast<uint64_t>(features * (1 + thresholds));
  }

  void run(const ClassIndexLists& classIndexLists) {
    NodeRecord record = node_.drawSamples(w_, classIndexLists);
    node_.computeStatistics(w_, record);
    TreeNodes& grown = w_.nodes;
    // The shares stay as they are: a buffer kept from tree to tree, as long as it needs to
    // be, whose entries are written right after their node is appended.
    grown.splits.clear();
    grown.sampleCounts.clear();
    // Pre-order, left subtree first: a split's right child waits until the left one's
    // whole subtree has grown.
    std::vector<std::pair<NodeRecord, int32_t>> waiting;  // with its parent's index
    int32_t parent = -1;
    for (;;) {
      NodeRecord left{};
      NodeRecord right{};
      const int32_t index = append(record, parent);
      if (searchSplit(record, index, left, right)) {
        waiting.emplace_back(right, index);
        record = left;
        parent = -1;
        continue;
      }
      if (waiting.empty()) break;
      record = waiting.back().first;
      parent = waiting.back().second;
      waiting.pop_back();
    }
    // All at once: the nodes' totals, chains of adds, overlap.
    node_.finalizeDistributions(grown.shares.data(), static_cast<int32_t>(grown.splits.size()));
    const auto sharesUsed = static_cast<std::ptrdiff_t>(grown.splits.size()) * node_.numClasses();
    nodes_.shares.assign(grown.shares.begin(), grown.shares.begin() + sharesUsed);
    handOver(grown.splits, nodes_.splits);
    handOver(grown.sampleCounts, nodes_.sampleCounts);
  }

 private:
  int32_t append(const NodeRecord& record, int32_t parentOfRight) {
    TreeNodes& grown = w_.nodes;
    const auto index = static_cast<int32_t>(grown.splits.size());
    if (parentOfRight >= 0) grown.splits[static_cast<size_t>(parentOfRight)].right = index;
    // In place: a temporary would be stored in two parts and read back whole.
    grown.splits.emplace_back();
    grown.sampleCounts.push_back(record.sampleCount());
    const size_t sharesNeeded = elementCount(grown.splits.size(), sizeOf(node_.numClasses()));
    if (grown.shares.size() < sharesNeeded) {
      grown.shares.resize(std::max(sharesNeeded, 2 * grown.shares.size()));
    }
    return index;
  }

  float* sharesOf(int32_t index) {
    return w_.nodes.shares.data() + static_cast<std::ptrdiff_t>(index) * node_.numClasses();
  }

  // A split needs two non-empty children of at least minLeafSamples each.
  bool canSplit(int32_t count) const {
    const int32_t half = count / 2;
    return half >= 1 && static_cast<float>(half) >= minLeafSamples_;
  }

  bool admissible(const Trial& trial) const {
    return static_cast<float>(trial.leftCount) >= minLeafSamples_ &&
           static_cast<float>(trial.rightCount) >= minLeafSamples_;
  }

  // The node becomes a leaf (false) or splits into left and right (true).
  bool searchSplit(const NodeRecord& record, int32_t index, NodeRecord& left, NodeRecord& right) {
    if (record.impurity == 0.0 || depthLimitReached(record.id, params_.maxDepth) ||
        record.count() == 0) {
      node_.keepStatistics(w_, record, sharesOf(index));
      return false;
    }
    if (!canSplit(record.count())) {
      // No trial could win: take the search's draws and stop.
      skipRandomSteps(drawsPerSearch_);
      node_.keepStatistics(w_, record, sharesOf(index));
      return false;
    }
    node_.createChildren(w_, record, left, right);

    // The search's draws, in their order per feature trial the feature, then its
    // threshold fractions, are read by position from the state they start at: no scan
    // draws, so none need be held, and the thread's generator passes them all at once.
    const int32_t features = std::max(params_.numFeatureTrials, 0);
    const int32_t thresholds = std::max(params_.numThresholdTrials, 0);
    const uint64_t drawsStart = randomState();
    skipRandomSteps(drawsPerSearch_);
    const uint64_t drawsPerFeature = 1 + static_cast<uint64_t>(thresholds);
    const auto featureOf = [&](int32_t f) {
      return node_.featureOf(randomStepAt(drawsStart, static_cast<uint64_t>(f) * drawsPerFeature));
    };
    const auto fractionOf = [&](int32_t f, int32_t t) {
      return Node::fractionOf(randomStepAt(
          drawsStart, static_cast<uint64_t>(f) * drawsPerFeature + 1 + static_cast<uint64_t>(t)));
    };
    if (thresholds == 0) {
      node_.keepStatistics(w_, record, sharesOf(index));
      return false;
    }
    const int32_t count = record.count();
    const bool together = node_.scansTogether(record, features);
    // A node type may evaluate the one threshold of every feature for all features at
    // once; a node too dense for a joint scan then scans its features one by one into the
    // same buffer, while that stays small.
    const bool evaluatedTogether =
        thresholds == 1 && node_.evaluatesTogether(record) &&
        (together || static_cast<int64_t>(features) * count <= kEvaluatedTogetherFloats);
    const bool scannedAll = together || evaluatedTogether;
    if (scannedAll) {
      // Only grown: a resize after a smaller node would fill the difference again.
      const size_t scanned = static_cast<size_t>(features) * static_cast<size_t>(count);
      if (w_.scans.size() < scanned) w_.scans.resize(scanned);
      w_.ranges.resize(static_cast<size_t>(features));
      w_.features.resize(static_cast<size_t>(features));
      for (int32_t f = 0; f < features; ++f) w_.features[static_cast<size_t>(f)] = featureOf(f);
    }
    if (together) {
      node_.scanFeatures(w_, record, w_.features.data(), features, w_.scans.data(),
                         w_.ranges.data());
    } else if (scannedAll) {
      for (int32_t f = 0; f < features; ++f) {
        const auto k = static_cast<size_t>(f);
        w_.ranges[k] = node_.scanFeature(w_, record, w_.features[k],
                                         w_.scans.data() + static_cast<std::ptrdiff_t>(f) * count);
      }
    }
    if (evaluatedTogether) {
      // Nothing is drawn, and a feature whose trials are skipped below is summed for nothing.
      w_.thresholds.resize(static_cast<size_t>(features));
      for (int32_t f = 0; f < features; ++f) {
        const auto k = static_cast<size_t>(f);
        w_.thresholds[k] = Node::thresholdOf(w_.ranges[k], fractionOf(f, 0));
      }
      node_.evaluateSplits(w_, record, w_.scans.data(), features, w_.thresholds.data());
    }

    // Every admissible trial of two samples puts one on each side: the same two children
    // (maybe swapped), of weight 1/2 each, so the same gain, and the first one wins.
    const bool firstWins = count == 2 && node_.impurityFollowsSamples();
    bool found = false;
    double bestGain = kNoGain;
    int32_t bestFeature = 0;
    float bestThreshold = 0.0f;
    Trial best;
    const float* bestValues = nullptr;
    // A trial that sends the same samples left as an earlier one of the node has the same
    // children and gain, so it cannot win: the first of equal trials does.
    const bool knownLeftSets = count <= std::min(node_.leftSetSamples(), kMaxLeftSetSamples);
    w_.leftSets.clear();
    // Scanned one by one, the best trial's values stay in one buffer while the others
    // scan into the other.
    int32_t scanBuffer = 0;
    for (int32_t f = 0; f < features && !(found && firstWins); ++f) {
      const int32_t feature = scannedAll ? w_.features[static_cast<size_t>(f)] : featureOf(f);
      float* values;
      ValueRange range;
      if (scannedAll) {
        values = w_.scans.data() + static_cast<std::ptrdiff_t>(f) * count;
        range = w_.ranges[static_cast<size_t>(f)];
      } else {
        values = w_.values[scanBuffer].data() + record.begin;
        range = node_.scanFeature(w_, record, feature, values);
      }
      // Every sample goes left of a threshold drawn over a single value (or NaN): the
      // feature's trials leave a child empty and cannot win.
      if (!(range.high > range.low)) continue;
      bool bestHere = false;
      // Within a feature, a trial with the left count of an earlier one has the same
      // children (the left child only grows with the threshold), so the same gain, and
      // cannot win: the first of equal trials does.
      w_.leftCounts.clear();
      for (int32_t t = 0; t < thresholds; ++t) {
        const float threshold = Node::thresholdOf(range, fractionOf(f, t));
        if (knownLeftSets) {
          const uint64_t leftSet = Node::leftSetOf(values, count, threshold);
          if (std::find(w_.leftSets.begin(), w_.leftSets.end(), leftSet) != w_.leftSets.end()) {
            continue;
          }
          w_.leftSets.push_back(leftSet);
        }
        Trial trial;
        if (evaluatedTogether) {
          node_.takeSplit(w_, record, f, trial);
        } else {
          node_.evaluateSplit(w_, record, values, threshold, trial);
        }
        if (!admissible(trial)) continue;
        if (thresholds > 1 && !knownLeftSets) {
          const auto seen = std::find(w_.leftCounts.begin(), w_.leftCounts.end(), trial.leftCount);
          if (seen != w_.leftCounts.end()) continue;
          w_.leftCounts.push_back(trial.leftCount);
        }
        const double gain = node_.splitGain(w_, record, trial);
        if (gain > bestGain) {  // strict: the first of equal trials wins, NaN never does
          found = true;
          bestGain = gain;
          bestFeature = feature;
          bestThreshold = threshold;
          best = trial;
          bestValues = values;
          w_.keepTrial();
          bestHere = true;
          if (firstWins) break;
        }
      }
      if (bestHere && !scannedAll) scanBuffer = 1 - scanBuffer;
    }
    if (!found) {
      node_.keepStatistics(w_, record, sharesOf(index));
      return false;
    }

    const int32_t middle = record.begin + best.leftCount;
    left.begin = record.begin;
    left.end = middle;
    left.impurity = best.leftImpurity;
    right.begin = middle;
    right.end = record.end;
    right.impurity = best.rightImpurity;
    node_.applySplit(w_, record, bestValues, bestThreshold, left, right);
    // The applied children are the best trial's, so they are admissible too.
    TreeNodes::Split& split = w_.nodes.splits[static_cast<size_t>(index)];
    split.threshold = bestThreshold;
    split.feature = bestFeature;
    node_.keepStatistics(w_, record, sharesOf(index));
    if (splitGains_ != nullptr) splitGains_->push_back(bestGain);
    return true;
  }

  const Node& node_;
  const Params& params_;
  Workspace& w_;
  TreeNodes& nodes_;
  std::vector<double>* splitGains_;
  float minLeafSamples_;
  uint64_t drawsPerSearch_ = 0;
};

// A pool of walks goes step by step together, so that their node loads (most of them cache
// misses in a large tree) overlap. Steps are branch-free but for the end of a walk (a
// mispredicted branch would undo the overlap). Without a level limit (kLimited false) no
// walk counts its steps. In pre-order a node's subtree is the range from it to the end of
// its parent's (a right child) or to its sibling (a left child), so a walk knows it reached
// a leaf, a range of one node, without waiting for the leaf's load.
template <bool kLimited>
void walkPool(const TreeNodes::Split* splits, int32_t numNodes, const float* data,
              std::ptrdiff_t rows, int32_t count, int32_t levels, int32_t* nodes) {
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
    rowData[slot] = data + next;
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
        -static_cast<std::ptrdiff_t>(Node::goesRight(*value[slot], split->threshold));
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

bool depthLimitReached(int64_t id, int32_t maxDepth) {
  if (maxDepth <= 0) return true;
  if (maxDepth > 62) return false;  // ids of depth 63 do not fit; callers cap maxDepth
  return id >= (int64_t{1} << maxDepth) - 1;
}

Tree::Tree(Params treeParams, uint32_t seed, int32_t index)
    : params_(std::move(treeParams)), seed_(seed), index_(index) {}

Tree::Tree(Params treeParams, TreeNodes nodes, uint32_t seed, int32_t index)
    : params_(std::move(treeParams)), nodes_(std::move(nodes)), seed_(seed), index_(index) {}

void Tree::grow(const MatrixView& X, const MatrixView& Y, const ClassIndexLists& classIndexLists,
                std::vector<double>* splitGains) {
  const std::unique_ptr<Node> nodeType = createNode(params_, X, Y);
  Workspace workspace;
  grow(*nodeType, classIndexLists, workspace, splitGains);
}

void Tree::grow(const Node& nodeType, const ClassIndexLists& classIndexLists, Workspace& workspace,
                std::vector<double>* splitGains) {
  Growth(nodeType, params_, workspace, nodes_, splitGains).run(classIndexLists);
}

void Tree::reachRows(const MatrixView& X, int32_t firstRow, int32_t count, int32_t levels,
                     int32_t* nodes) const {
  const TreeNodes::Split* splits = nodes_.splits.data();
  const float* data = X.data() + firstRow;
  if (levels <= 0 || splits[0].right == 0) {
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
