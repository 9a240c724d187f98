#include "core/quantiles.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <numeric>

#include "core/random.h"
#include "core/root_samples.h"
#include "core/sizes.h"
#include "core/threads.h"

namespace tarvic {

namespace {

// Rows per block of the predictions: a block's reached leaves, all trees, stay small.
constexpr int32_t kBlockRows = 256;

// Per tree, the in-bag samples of every leaf: their ranks (positions in the order of
// (response, row)) with their multiplicities, in ascending row order, and the leaf's count.
struct LeafLists {
  std::vector<int32_t> first;  // per node, its entries' start; numNodes + 1 entries
  std::vector<int32_t> ranks;
  std::vector<int32_t> repeats;
  std::vector<int32_t> total;  // per node, its in-bag samples with their repeats
};

LeafLists leafListsOf(const Ensemble& forest, const Tree& tree, const MatrixView& trainX,
                      const MatrixView& trainY, const std::vector<int32_t>& rankOf) {
  const int32_t rows = trainX.rows();
  std::vector<int32_t> samples;
  std::vector<int32_t> sortCounts;
  const ClassIndexLists lists = classIndexListsOf(forest.params(), trainY, rows, forest.seed());
  srand(tree.seed());
  drawRootSamples(forest.params(), rows, lists, samples, sortCounts);
  // The list is ascending: runs of one row are its repeats.
  std::vector<int32_t> distinct;
  std::vector<int32_t> repeats;
  for (size_t k = 0; k < samples.size(); ++k) {
    if (k > 0 && samples[k] == samples[k - 1]) {
      ++repeats.back();
      continue;
    }
    distinct.push_back(samples[k]);
    repeats.push_back(1);
  }
  const auto count = static_cast<int32_t>(distinct.size());
  std::vector<int32_t> leaf(distinct.size());
  tree.reachRowList(trainX, distinct.data(), count, leaf.data());
  LeafLists l;
  const auto nodes = static_cast<size_t>(std::max(tree.numNodes(), 1));
  l.first.assign(nodes + 1, 0);
  l.total.assign(nodes, 0);
  for (int32_t k = 0; k < count; ++k) {
    const auto node = static_cast<size_t>(leaf[static_cast<size_t>(k)]);
    ++l.first[node + 1];
    l.total[node] += repeats[static_cast<size_t>(k)];
  }
  std::partial_sum(l.first.begin(), l.first.end(), l.first.begin());
  std::vector<int32_t> at(l.first.begin(), l.first.end() - 1);
  l.ranks.resize(distinct.size());
  l.repeats.resize(distinct.size());
  for (int32_t k = 0; k < count; ++k) {
    const auto node = static_cast<size_t>(leaf[static_cast<size_t>(k)]);
    const auto to = static_cast<size_t>(at[node]++);
    l.ranks[to] = rankOf[static_cast<size_t>(distinct[static_cast<size_t>(k)])];
    l.repeats[to] = repeats[static_cast<size_t>(k)];
  }
  return l;
}

// One sample's share of a row's weight from one tree.
struct Contribution {
  uint64_t key;  // the sample's rank, then the tree's place in the forest
  double weight;
};

}  // namespace

uint64_t quantileBytes(const Ensemble& forest, int32_t rows, int32_t trainRows) {
  // Per tree its lists (at most every training row, and every node), the reached leaves of
  // a block, and per thread a row's contributions.
  uint64_t perTree = sizeProduct(sizeOf(trainRows), 4 * sizeof(int32_t));
  uint64_t nodes = 0;
  for (const auto& tree : forest.trees()) nodes = sizeSum(nodes, sizeOf(tree->numNodes()));
  const uint64_t trees = forest.trees().size();
  uint64_t bytes = sizeSum(sizeProduct(trees, perTree), sizeProduct(nodes, 3 * sizeof(int32_t)));
  bytes = sizeSum(bytes, sizeProduct(sizeOf(trainRows), 3 * sizeof(int32_t)));  // the ranks
  const uint64_t block = sizeProduct(sizeOf(std::min(rows, kBlockRows)), trees);
  bytes = sizeSum(bytes, sizeProduct(block, sizeof(int32_t)));
  const uint64_t threads = sizeOf(threadCount());
  return sizeSum(bytes,
                 sizeProduct(threads, sizeProduct(sizeOf(trainRows), sizeof(Contribution) + 16)));
}

void predictQuantiles(const Ensemble& forest, const MatrixView& X,
                      const std::vector<double>& probabilities, const MatrixView& trainX,
                      const MatrixView& trainY, MatrixView& out) {
  const auto& trees = forest.trees();
  const int32_t rows = X.rows();
  const int32_t trainRows = trainX.rows();
  const auto quantileCount = static_cast<int32_t>(probabilities.size());
  requireMemory(quantileBytes(forest, rows, trainRows), "The quantiles");
  // The training samples in ascending order of (response, row).
  std::vector<int32_t> order(static_cast<size_t>(trainRows));
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&trainY](int32_t a, int32_t b) {
    const float ya = trainY(a, 0);
    const float yb = trainY(b, 0);
    return ya < yb || (ya == yb && a < b);
  });
  std::vector<int32_t> rankOf(order.size());
  for (size_t k = 0; k < order.size(); ++k)
    rankOf[static_cast<size_t>(order[k])] = static_cast<int32_t>(k);

  const auto treeCount = static_cast<int64_t>(trees.size());
  std::vector<LeafLists> leaves(trees.size());
  const bool fewTrees = treeCount * trainRows < kSerialTrainingWork;
  forEachIndex(treeCount, fewTrees, [&](int64_t t) {
    leaves[static_cast<size_t>(t)] =
        leafListsOf(forest, *trees[static_cast<size_t>(t)], trainX, trainY, rankOf);
  });

  constexpr float kNoQuantile = std::numeric_limits<float>::quiet_NaN();
  const int32_t blocks = (rows + kBlockRows - 1) / kBlockRows;
  const bool serial = static_cast<int64_t>(rows) * treeCount < kSerialPredictionWork;
  forEachIndex(blocks, serial, [&](int64_t b) {
    const auto firstRow = static_cast<int32_t>(b * kBlockRows);
    const int32_t count = std::min(kBlockRows, rows - firstRow);
    std::vector<int32_t> reached(static_cast<size_t>(count) * trees.size());
    for (size_t t = 0; t < trees.size(); ++t) {
      trees[t]->reachRows(X, firstRow, count, INT32_MAX,
                          reached.data() + t * static_cast<size_t>(count));
    }
    std::vector<Contribution> parts;
    std::vector<double> cumulative;
    std::vector<int32_t> sampleRanks;
    for (int32_t r = 0; r < count; ++r) {
      parts.clear();
      for (size_t t = 0; t < trees.size(); ++t) {
        const LeafLists& l = leaves[t];
        const auto node = static_cast<size_t>(reached[t * static_cast<size_t>(count) + r]);
        const auto n = static_cast<double>(l.total[node]);
        for (int32_t k = l.first[node]; k < l.first[node + 1]; ++k) {
          const auto at = static_cast<size_t>(k);
          parts.push_back({static_cast<uint64_t>(l.ranks[at]) << 32 | t,
                           static_cast<double>(l.repeats[at]) / n});
        }
      }
      std::sort(parts.begin(), parts.end(),
                [](const Contribution& a, const Contribution& c) { return a.key < c.key; });
      // Each sample's weight over the trees in order, then the running sums of the samples.
      cumulative.clear();
      sampleRanks.clear();
      double running = 0.0;
      for (size_t k = 0; k < parts.size();) {
        const uint64_t rank = parts[k].key >> 32;
        double weight = 0.0;
        for (; k < parts.size() && parts[k].key >> 32 == rank; ++k) weight += parts[k].weight;
        running += weight;
        cumulative.push_back(running);
        sampleRanks.push_back(static_cast<int32_t>(rank));
      }
      for (int32_t q = 0; q < quantileCount; ++q) {
        float value = kNoQuantile;
        if (!cumulative.empty()) {
          const double target = probabilities[static_cast<size_t>(q)] * running;
          const auto reach = std::lower_bound(cumulative.begin(), cumulative.end(), target);
          const auto j = static_cast<size_t>(std::min<std::ptrdiff_t>(
              reach - cumulative.begin(), static_cast<std::ptrdiff_t>(cumulative.size()) - 1));
          value = trainY(order[static_cast<size_t>(sampleRanks[j])], 0);
        }
        out(firstRow + r, q) = value;
      }
    }
  });
}

}  // namespace tarvic
