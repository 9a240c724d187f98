#include "core/out_of_bag.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/accumulate.h"
#include "core/node_cl.h"
#include "core/random.h"
#include "core/root_samples.h"
#include "core/sizes.h"
#include "core/split_rule.h"
#include "core/threads.h"

namespace tarvic {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rows per block of the out-of-bag predictions: a block's sums stay in the caches while
// every tree adds to them.
constexpr int32_t kBlockRows = kLossBlockRows;
// Less work than this (rows times trees) runs on the calling thread.
constexpr int64_t kSerialWork = kSerialPredictionWork;

// Per listed tree (at positions of forest.trees()), the rows of X that its root sample
// list holds, as bits, drawn again from the tree's seed as its training drew them.
class InBag {
 public:
  InBag(const Ensemble& forest, const MatrixView& labels, int32_t rows,
        const std::vector<int32_t>& positions)
      : words_((static_cast<size_t>(rows) + 63) / 64) {
    const Params& p = forest.params();
    const auto& trees = forest.trees();
    const size_t count = positions.size();
    requireMemory(sizeProduct(sizeProduct(count, words_), 8), "The in-bag samples");
    bits_.assign(count * words_, 0);
    const ClassIndexLists lists = classIndexListsOf(p, labels, rows, forest.seed());
    const bool serial =
        static_cast<int64_t>(rows) * static_cast<int64_t>(count) < kSerialTrainingWork;
    forEachIndex(static_cast<int64_t>(count), serial, [&](int64_t t) {
      std::vector<int32_t> samples;
      std::vector<int32_t> sortCounts;
      srand(trees[static_cast<size_t>(positions[static_cast<size_t>(t)])]->seed());
      drawRootSamples(p, rows, lists, samples, sortCounts);
      uint64_t* bits = bits_.data() + static_cast<size_t>(t) * words_;
      for (const int32_t s : samples) bits[s / 64] |= uint64_t{1} << (s % 64);
    });
  }
  bool holds(size_t tree, int32_t row) const {
    return (bits_[tree * words_ + static_cast<size_t>(row / 64)] >> (row % 64)) & 1;
  }
  // The rows first to first + count - 1 that tree leaves out, into out; how many.
  int32_t leftOut(size_t tree, int32_t first, int32_t count, int32_t* out) const {
    int32_t m = 0;
    for (int32_t r = first; r < first + count; ++r) {
      out[m] = r;
      m += holds(tree, r) ? 0 : 1;
    }
    return m;
  }

 private:
  // Words per tree; the bits of tree t start at t * words_.
  size_t words_;
  std::vector<uint64_t> bits_;
};

// The node where a walk of row `row` stops when feature `feature` reads `value` instead of
// the row's own value.
int32_t reachWithValue(const Tree& tree, const MatrixView& X, int32_t row, int32_t feature,
                       float value) {
  const TreeNodes::Split* splits = tree.nodes().splits.data();
  int32_t node = 0;
  while (splits[node].right != 0) {
    const TreeNodes::Split& split = splits[node];
    const float v = split.feature == feature ? value : X(row, split.feature);
    node = goesRight(v, split.threshold) ? split.right : node + 1;
  }
  return node;
}

// The mean loss of the predictions made (their weight: their count, or their samples'
// weights), NaN where none were.
double errorOf(double loss, double made) { return made == 0.0 ? kNaN : loss / made; }

// A sample's weight in the losses: its label's weight where the labels weigh the samples.
double weightOf(const NodeType& type, const MatrixView& labels, int32_t row) {
  return type.labels.weighted(labels.cols()) ? static_cast<double>(labels(row, 1)) : 1.0;
}

// The sum of a block's losses, in row order (a row without a prediction has 0).
double sumOf(const std::vector<double>& losses) {
  double sum = 0.0;
  for (const double loss : losses) sum += loss;
  return sum;
}

}  // namespace

std::vector<int32_t> allPositions(const Ensemble& forest) {
  std::vector<int32_t> positions(forest.trees().size());
  for (size_t t = 0; t < positions.size(); ++t) positions[t] = static_cast<int32_t>(t);
  return positions;
}

double predictionLoss(const NodeType& type, const MatrixView& labels, int32_t row,
                      const float* prediction, int32_t classes) {
  const double loss = type.predictionLoss(labels, row, prediction, classes);
  return type.labels.weighted(labels.cols()) ? loss * weightOf(type, labels, row) : loss;
}

int32_t leastCostClass(const float* shares, int32_t classes, const Costs& costs) {
  int32_t best = -1;
  double least = 0.0;
  for (int32_t j = 0; j < classes; ++j) {
    double expected = 0.0;
    for (int32_t i = 0; i < classes; ++i) {
      expected += static_cast<double>(shares[i]) * costs[static_cast<size_t>(i + j * classes)];
    }
    if (expected != expected) return -1;  // a NaN share
    if (best < 0 || expected < least) {
      best = j;
      least = expected;
    }
  }
  return best;
}

namespace {

// predictionLoss, or with costs the loss of the class of least expected cost.
double lossOf(const NodeType& type, const MatrixView& labels, int32_t row, const float* prediction,
              int32_t classes, const Costs& costs) {
  if (costs.empty()) return predictionLoss(type, labels, row, prediction, classes);
  const bool right = leastCostClass(prediction, classes, costs) == classIndexOf(labels(row, 0));
  return right ? 0.0 : weightOf(type, labels, row);
}

// The mean predictions and losses of outOfBag, where the t-th listed tree (at positions[t]
// of forest.trees()) predicts the rows that rowsOf(t, first, count, out) puts into out of
// rows first to first + count - 1 (ascending; it returns how many); going on from
// `running`, and leaving the sums there, where it is given.
template <typename RowsOf>
OutOfBag predictionsAndLosses(const Ensemble& forest, const MatrixView& X, const MatrixView& labels,
                              bool withCurve, const Costs& costs,
                              const std::vector<int32_t>& positions, OutOfBagSums* running,
                              RowsOf&& rowsOf) {
  const Params& p = forest.params();
  const NodeType& type = nodeTypeOf(p);
  const auto& trees = forest.trees();
  const int32_t rows = X.rows();
  const int32_t classes = p.numClasses;
  const size_t treeCount = positions.size();
  const size_t cells = static_cast<size_t>(rows) * static_cast<size_t>(classes);
  const int32_t blocks = (rows + kBlockRows - 1) / kBlockRows;
  requireMemory(sizeProduct(sizeProduct(sizeOf(rows), sizeOf(classes)), 4),
                "The out-of-bag shares");
  OutOfBag result;
  result.shares.assign(cells, 0.0f);
  if (running != nullptr && running->sums.empty()) {
    running->sums.assign(cells, 0.0f);
    running->counts.assign(static_cast<size_t>(rows), 0);
    running->losses.assign(static_cast<size_t>(rows), 0.0);
    running->made.assign(static_cast<size_t>(blocks), 0.0);
  }
  // Per block and tree, the sum of the block's losses and its predictions made after it.
  std::vector<double> lossAfter(static_cast<size_t>(blocks) * treeCount, 0.0);
  std::vector<double> madeAfter(lossAfter.size(), 0.0);
  const bool serial = static_cast<int64_t>(rows) * static_cast<int64_t>(treeCount) < kSerialWork;
  forEachIndex(blocks, serial, [&](int64_t b) {
    const auto first = static_cast<int32_t>(b * kBlockRows);
    const int32_t count = std::min(kBlockRows, rows - first);
    std::vector<float> sums(static_cast<size_t>(count) * static_cast<size_t>(classes), 0.0f);
    std::vector<int32_t> seen(static_cast<size_t>(count), 0);
    std::vector<double> loss(static_cast<size_t>(count), 0.0);
    std::vector<int32_t> list(static_cast<size_t>(count));
    std::vector<int32_t> nodes(static_cast<size_t>(count));
    std::vector<float> mean(static_cast<size_t>(std::max(classes, 1)));
    double madeHere = 0.0;
    const auto cell = [&](int32_t r, int32_t c) {
      return static_cast<size_t>(c) * static_cast<size_t>(rows) + static_cast<size_t>(first + r);
    };
    if (running != nullptr) {
      for (int32_t r = 0; r < count; ++r) {
        const auto at = static_cast<size_t>(r);
        for (int32_t c = 0; c < classes; ++c) {
          sums[at * static_cast<size_t>(classes) + static_cast<size_t>(c)] =
              running->sums[cell(r, c)];
        }
        seen[at] = running->counts[static_cast<size_t>(first + r)];
        loss[at] = running->losses[static_cast<size_t>(first + r)];
      }
      madeHere = running->made[static_cast<size_t>(b)];
    }
    for (size_t t = 0; t < treeCount; ++t) {
      const Tree& tree = *trees[static_cast<size_t>(positions[t])];
      const int32_t m = rowsOf(t, first, count, list.data());
      tree.reachRowList(X, list.data(), m, nodes.data());
      for (int32_t j = 0; j < m; ++j) {
        const auto r = static_cast<size_t>(list[static_cast<size_t>(j)] - first);
        float* sum = sums.data() + r * static_cast<size_t>(classes);
        accumulateEach(sum, tree.shares(nodes[static_cast<size_t>(j)]), classes);
        const int32_t n = ++seen[r];
        // In the order rows are first predicted, with the curve or without (for the
        // partial sums).
        madeHere += n == 1 ? weightOf(type, labels, first + static_cast<int32_t>(r)) : 0.0;
        if (!withCurve) continue;
        const auto divisor = static_cast<float>(n);
        for (int32_t c = 0; c < classes; ++c) mean[static_cast<size_t>(c)] = sum[c] / divisor;
        loss[r] =
            lossOf(type, labels, first + static_cast<int32_t>(r), mean.data(), p.numClasses, costs);
      }
      if (!withCurve) continue;
      const size_t at = static_cast<size_t>(b) * treeCount + t;
      lossAfter[at] = sumOf(loss);
      madeAfter[at] = madeHere;
    }
    if (!withCurve) {
      // The error of the forest's predictions alone, at the last tree.
      double madeAtEnd = 0.0;
      for (int32_t r = 0; r < count; ++r) {
        const int32_t n = seen[static_cast<size_t>(r)];
        if (n == 0) continue;
        const float* sum = sums.data() + static_cast<size_t>(r) * static_cast<size_t>(classes);
        for (int32_t c = 0; c < classes; ++c) {
          mean[static_cast<size_t>(c)] = sum[c] / static_cast<float>(n);
        }
        madeAtEnd += weightOf(type, labels, first + r);
        loss[static_cast<size_t>(r)] =
            lossOf(type, labels, first + r, mean.data(), p.numClasses, costs);
      }
      if (treeCount > 0) {
        lossAfter[static_cast<size_t>(b) * treeCount + treeCount - 1] = sumOf(loss);
        madeAfter[static_cast<size_t>(b) * treeCount + treeCount - 1] = madeAtEnd;
      }
    }
    constexpr float kNoShare = std::numeric_limits<float>::quiet_NaN();
    for (int32_t r = 0; r < count; ++r) {
      const auto at = static_cast<size_t>(r);
      const auto n = static_cast<float>(seen[at]);
      for (int32_t c = 0; c < classes; ++c) {
        const float sum = sums[at * static_cast<size_t>(classes) + static_cast<size_t>(c)];
        result.shares[cell(r, c)] = n > 0.0f ? sum / n : kNoShare;
        if (running != nullptr) running->sums[cell(r, c)] = sum;
      }
      if (running != nullptr) {
        running->counts[static_cast<size_t>(first + r)] = seen[at];
        running->losses[static_cast<size_t>(first + r)] = loss[at];
      }
    }
    if (running != nullptr) running->made[static_cast<size_t>(b)] = madeHere;
  });
  result.curve.resize(treeCount);
  for (size_t t = 0; t < treeCount; ++t) {
    double lossSum = 0.0;
    double made = 0.0;
    for (int32_t b = 0; b < blocks; ++b) {
      lossSum += lossAfter[static_cast<size_t>(b) * treeCount + t];
      made += madeAfter[static_cast<size_t>(b) * treeCount + t];
    }
    result.curve[t] = errorOf(lossSum, made);
  }
  result.error = treeCount == 0 ? kNaN : result.curve.back();
  if (!withCurve) result.curve.clear();
  return result;
}

}  // namespace

OutOfBag outOfBag(const Ensemble& forest, const MatrixView& X, const MatrixView& labels,
                  bool withCurve, const Costs& costs) {
  const std::vector<int32_t> positions = allPositions(forest);
  const InBag inBag(forest, labels, X.rows(), positions);
  return predictionsAndLosses(forest, X, labels, withCurve, costs, positions, nullptr,
                              [&inBag](size_t tree, int32_t first, int32_t count, int32_t* out) {
                                return inBag.leftOut(tree, first, count, out);
                              });
}

OutOfBag outOfBagOfTrees(const Ensemble& forest, const MatrixView& X, const MatrixView& labels,
                         bool withCurve, const Costs& costs, const std::vector<int32_t>& positions,
                         OutOfBagSums& running) {
  const InBag inBag(forest, labels, X.rows(), positions);
  return predictionsAndLosses(forest, X, labels, withCurve, costs, positions, &running,
                              [&inBag](size_t tree, int32_t first, int32_t count, int32_t* out) {
                                return inBag.leftOut(tree, first, count, out);
                              });
}

namespace {

// Every row, for every tree.
int32_t everyRow(size_t, int32_t first, int32_t count, int32_t* out) {
  for (int32_t r = 0; r < count; ++r) out[r] = first + r;
  return count;
}

}  // namespace

OutOfBag predictionError(const Ensemble& forest, const MatrixView& X, const MatrixView& labels,
                         bool withCurve, const Costs& costs) {
  return predictionsAndLosses(forest, X, labels, withCurve, costs, allPositions(forest), nullptr,
                              everyRow);
}

OutOfBag predictionErrorOfTrees(const Ensemble& forest, const MatrixView& X,
                                const MatrixView& labels, bool withCurve, const Costs& costs,
                                const std::vector<int32_t>& positions, OutOfBagSums& running) {
  return predictionsAndLosses(forest, X, labels, withCurve, costs, positions, &running, everyRow);
}

std::vector<double> impurityImportance(const Ensemble& forest) {
  const auto d = static_cast<size_t>(std::max(forest.params().dimensionality, 0));
  std::vector<double> sums(d, 0.0);
  const auto& trees = forest.trees();
  for (const auto& tree : trees) {
    const std::vector<double>& gains = tree->importance();
    // One tree without matching gains empties the whole result, rather than averaging over the
    // rest.
    if (gains.size() != d) return {};
    double total = 0.0;
    for (const double gain : gains) total += gain;
    // A skipped tree, also one with a NaN total, still counts in the divisor below: gains (3, 1)
    // and (0, 0) give (0.375, 0.125).
    if (!(total > 0.0)) continue;
    for (size_t f = 0; f < d; ++f) sums[f] += gains[f] / total;
  }
  // A forest without trees gives d NaN values, not an empty vector.
  for (double& sum : sums) sum = trees.empty() ? kNaN : sum / static_cast<double>(trees.size());
  return sums;
}

std::vector<double> permutationIncreases(const Ensemble& forest, const MatrixView& X,
                                         const MatrixView& labels, const Costs& costs,
                                         const std::vector<int32_t>& positions) {
  const Params& p = forest.params();
  const NodeType& type = nodeTypeOf(p);
  const auto& trees = forest.trees();
  const int32_t rows = X.rows();
  const auto d = static_cast<size_t>(std::max(p.dimensionality, 0));
  const InBag inBag(forest, labels, rows, positions);
  requireMemory(sizeProduct(sizeProduct(positions.size(), d), 8), "The permutation importance");
  // Per tree, the increase of every feature; NaN for a tree without out-of-bag samples.
  std::vector<double> drops(positions.size() * d, 0.0);
  // A tree's out-of-bag rows and its loss on them, with the features it splits on (only
  // those change its predictions when permuted).
  struct OwnRows {
    std::vector<int32_t> left;
    double loss = 0.0;
    double weight = 0.0;  // of the out-of-bag samples: their count, or their weights' sum
    std::vector<char> used;
  };
  // Trees go in groups of one per thread, whose (tree, feature) pairs then run in parallel:
  // a few trees keep every thread busy, and a group's lists are all that is held at once.
  const auto group = static_cast<size_t>(std::max(threadCount(), 1));
  for (size_t start = 0; start < positions.size(); start += group) {
    const size_t count = std::min(group, positions.size() - start);
    std::vector<OwnRows> own(count);
    forEachIndex(static_cast<int64_t>(count), false, [&](int64_t k) {
      const size_t t = start + static_cast<size_t>(k);
      const Tree& tree = *trees[static_cast<size_t>(positions[t])];
      OwnRows& o = own[static_cast<size_t>(k)];
      std::vector<int32_t> left(static_cast<size_t>(rows));
      const int32_t m = inBag.leftOut(t, 0, rows, left.data());
      if (m == 0) {
        std::fill_n(drops.data() + t * d, d, kNaN);
        return;
      }
      o.left.assign(left.begin(), left.begin() + m);
      std::vector<int32_t> nodes(static_cast<size_t>(m));
      tree.reachRowList(X, o.left.data(), m, nodes.data());
      for (int32_t j = 0; j < m; ++j) {
        o.loss += lossOf(type, labels, o.left[static_cast<size_t>(j)],
                         tree.shares(nodes[static_cast<size_t>(j)]), p.numClasses, costs);
        o.weight += weightOf(type, labels, o.left[static_cast<size_t>(j)]);
      }
      o.used.assign(d, 0);
      for (const TreeNodes::Split& split : tree.nodes().splits) {
        if (split.right != 0) o.used[static_cast<size_t>(split.feature)] = 1;
      }
    });
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t k = 0; k < count; ++k) {
      for (size_t f = 0; f < own[k].used.size(); ++f) {
        if (own[k].used[f] != 0) pairs.emplace_back(k, f);
      }
    }
    forEachIndex(static_cast<int64_t>(pairs.size()), false, [&](int64_t q) {
      const auto [k, f] = pairs[static_cast<size_t>(q)];
      const size_t t = start + k;
      const Tree& tree = *trees[static_cast<size_t>(positions[t])];
      const std::vector<int32_t>& left = own[k].left;
      const auto m = static_cast<int32_t>(left.size());
      const auto feature = static_cast<int32_t>(f);
      std::vector<int32_t> order(static_cast<size_t>(m));
      for (int32_t j = 0; j < m; ++j) order[static_cast<size_t>(j)] = j;
      // Fisher-Yates over the out-of-bag samples, from the tree's seed and the feature.
      const uint64_t state = mixState(static_cast<uint64_t>(tree.seed()) << 32 | f);
      for (int32_t j = m - 1; j > 0; --j) {
        const int32_t other = indexOf(randomStepAt(state, static_cast<uint64_t>(m - 1 - j)), j + 1);
        std::swap(order[static_cast<size_t>(j)], order[static_cast<size_t>(other)]);
      }
      double lossPermuted = 0.0;
      for (int32_t j = 0; j < m; ++j) {
        const int32_t row = left[static_cast<size_t>(j)];
        const float value = X(left[static_cast<size_t>(order[static_cast<size_t>(j)])], feature);
        const int32_t node = reachWithValue(tree, X, row, feature, value);
        lossPermuted += lossOf(type, labels, row, tree.shares(node), p.numClasses, costs);
      }
      drops[t * d + f] = (lossPermuted - own[k].loss) / own[k].weight;
    });
  }
  return drops;
}

PermutationImportance importanceOfIncreases(const std::vector<double>& increases, size_t d) {
  const size_t trees = d == 0 ? 0 : increases.size() / d;
  PermutationImportance result;
  result.mean.assign(d, kNaN);
  result.standardError.assign(d, kNaN);
  for (size_t f = 0; f < d; ++f) {
    double sum = 0.0;
    int64_t n = 0;
    for (size_t t = 0; t < trees; ++t) {
      const double drop = increases[t * d + f];
      if (std::isnan(drop)) continue;
      sum += drop;
      ++n;
    }
    if (n == 0) continue;
    const double mean = sum / static_cast<double>(n);
    result.mean[f] = mean;
    if (n < 2) continue;
    double squares = 0.0;
    for (size_t t = 0; t < trees; ++t) {
      const double drop = increases[t * d + f];
      if (!std::isnan(drop)) squares += (drop - mean) * (drop - mean);
    }
    result.standardError[f] =
        std::sqrt(squares / static_cast<double>(n - 1)) / std::sqrt(static_cast<double>(n));
  }
  return result;
}

PermutationImportance permutationImportance(const Ensemble& forest, const MatrixView& X,
                                            const MatrixView& labels, const Costs& costs) {
  const auto d = static_cast<size_t>(std::max(forest.params().dimensionality, 0));
  return importanceOfIncreases(permutationIncreases(forest, X, labels, costs, allPositions(forest)),
                               d);
}

}  // namespace tarvic
