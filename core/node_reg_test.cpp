#include "core/node_reg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/ensemble.h"
#include "core/node_types.h"
#include "core/random.h"
#include "core/testing/fixtures.h"
#include "core/testing/node_fixture.h"
#include "core/testing/tree_compare.h"

namespace tarvic {
namespace {

using testing::makeParams;
using testing::Matrix;
using testing::nodesOf;
using testing::RootFixture;

// By the definitions, from a node's samples (rows of Y, repeats included, in order).
struct BruteForce {
  const MatrixView& Y;
  int32_t outputs;

  double sum(const std::vector<int32_t>& samples, int32_t o) const {
    double s = 0.0;
    for (const int32_t r : samples) s += Y(r, o);
    return s;
  }
  // The node's impurity: per output its squares less its sum squared over its count.
  double impurity(const std::vector<int32_t>& samples) const {
    if (pure(samples)) return 0.0;
    double total = 0.0;
    for (int32_t o = 0; o < outputs; ++o) {
      double squares = 0.0;
      for (const int32_t r : samples) squares += static_cast<double>(Y(r, o)) * Y(r, o);
      const double s = sum(samples, o);
      total += std::max(0.0, squares - s * s / static_cast<double>(samples.size()));
    }
    return total;
  }
  // A trial's gain: per output left^2 / nL + right^2 / nR - node^2 / n.
  double gain(const std::vector<int32_t>& node, const std::vector<int32_t>& left,
              const std::vector<int32_t>& right) const {
    double total = 0.0;
    for (int32_t o = 0; o < outputs; ++o) {
      const double l = sum(left, o);
      const double r = sum(right, o);
      const double n = sum(node, o);
      total += l * l / static_cast<double>(left.size()) +
               r * r / static_cast<double>(right.size()) - n * n / static_cast<double>(node.size());
    }
    return total;
  }
  bool pure(const std::vector<int32_t>& samples) const {
    for (const int32_t r : samples) {
      for (int32_t o = 0; o < outputs; ++o) {
        if (Y(r, o) != Y(samples[0], o)) return false;
      }
    }
    return true;
  }
};

TEST(NodeREG, HandWorkedImpuritiesMeansAndGain) {
  // Responses 1, 2, 3, 10 (mean 4, squared deviations 9 + 4 + 1 + 36) and a second output
  // 0, 0, 2, 2 (mean 1, deviations 4 x 1).
  const Matrix X = Matrix::column({0, 1, 2, 3});
  const Matrix Y = {{1, 0}, {2, 0}, {3, 2}, {10, 2}};
  RootFixture f("regression", X.view, Y.view, 2);
  EXPECT_EQ(f.root.impurity, 54.0);
  EXPECT_EQ(f.leafShares(), (std::vector<float>{4.0f, 1.0f}));
  // {1, 2} | {3, 10}: left 5 - 9 / 2 and 0, right 109 - 169 / 2 and 0.
  Trial t = f.trial(0, 1.5f);
  EXPECT_EQ(t.leftCount, 2);
  EXPECT_EQ(t.rightCount, 2);
  EXPECT_EQ(f.node->splitGain(f.w, f.root, t), 54.0 - (0.5 + 24.5));
  f.apply(t, 1.5f);
  EXPECT_EQ(f.left.impurity, 0.5);
  EXPECT_EQ(f.right.impurity, 24.5);
  EXPECT_EQ(f.distribution(f.left.slot), (std::vector<float>{1.5f, 0.0f}));
  EXPECT_EQ(f.distribution(f.right.slot), (std::vector<float>{6.5f, 2.0f}));
}

TEST(NodeREG, EqualResponsesArePureWhateverTheirBits) {
  // 0.1 has a full mantissa: squares summed one by one would not cancel exactly.
  for (const int32_t rows : {1, 3, 37, 1000}) {
    Matrix X(rows, 1);
    Matrix Y(rows, 1);
    for (int32_t s = 0; s < rows; ++s) {
      X.view(s, 0) = static_cast<float>(s % 5);
      Y.view(s, 0) = 0.1f;
    }
    RootFixture f("regression", X.view, Y.view, 1);
    EXPECT_EQ(f.root.impurity, 0.0) << rows;
    EXPECT_EQ(f.leafShares(), (std::vector<float>{0.1f}));
  }
}

// Exact sums are the same bits in any order; where an order could change one, the test
// says no (and a tiny response among large ones does change it).
TEST(NodeREG, SumsAreExactOnlyWhereNoOrderChangesThem) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float big = 268435456.0f;  // 2^28: with 1 and its unit 2^-23, the bound is 2^29
  struct Case {
    std::vector<float> responses;
    bool exact;
  };
  const Case cases[] = {{{}, true},
                        {{0.0f, -0.0f}, true},
                        {{1.0f, -2.5f, 3.25f}, true},
                        {{1e-45f, 3e-45f, -1e-45f}, true},  // below the normal range
                        {{1.0f, big, big - 32.0f}, true},
                        {{1.0f, big, big}, false},
                        {{1e8f, 1e-8f, -1e8f}, false},
                        {{1.0f, kInf}, false},
                        {{1.0f, std::numeric_limits<float>::quiet_NaN()}, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(sumsAreExact(c.responses.data(), static_cast<int32_t>(c.responses.size())), c.exact)
        << ::testing::PrintToString(c.responses);
  }
  const double inOrder = (1e8 + static_cast<double>(1e-8f)) - 1e8;
  const double otherwise = (1e8 - 1e8) + static_cast<double>(1e-8f);
  EXPECT_NE(inOrder, otherwise);
}

// Trials evaluated together give what they give one by one, with the node's sums exact
// or not; they go together only where the training's sums are not exact.
TEST(NodeREG, TrialsTogetherGiveTheTrialsOneByOne) {
  constexpr int32_t rows = 97;
  constexpr int32_t features = 7;
  for (const bool exact : {true, false}) {
    SCOPED_TRACE(exact ? "exact sums" : "sums not exact");
    Matrix X(rows, features);
    Matrix Y(rows, 1);
    srand(3);
    for (int32_t s = 0; s < rows; ++s) {
      for (int32_t k = 0; k < features; ++k) X.view(s, k) = static_cast<float>(rand() % 20);
      const float scale = exact || s % 3 != 0 ? 1.0f : 1e-20f;
      Y.view(s, 0) = scale * (static_cast<float>(rand() % 1000) / 7.0f - 50.0f);
    }
    ASSERT_EQ(sumsAreExact(Y.view.data(), rows), exact);
    RootFixture f("regression", X.view, Y.view, 1);
    const auto& batch = *f.node->batchEvaluation();
    EXPECT_EQ(batch.evaluatesTogether(f.root), !exact);
    const std::vector<float> scans = f.scanForTrials(features);
    std::vector<float> thresholds(features);
    for (int32_t k = 0; k < features; ++k)
      thresholds[static_cast<size_t>(k)] = 2.5f + static_cast<float>(k);
    batch.evaluateSplits(f.w, f.root, scans.data(), features, thresholds.data());
    std::vector<double> together(features);
    for (int32_t k = 0; k < features; ++k) {
      Trial t;
      batch.takeSplit(f.w, f.root, k, t);
      together[static_cast<size_t>(k)] = f.node->splitGain(f.w, f.root, t);
    }
    for (int32_t k = 0; k < features; ++k) {
      Trial t;
      f.node->evaluateSplit(f.w, f.root, scans.data() + static_cast<std::ptrdiff_t>(k) * rows,
                            thresholds[static_cast<size_t>(k)], t);
      EXPECT_EQ(f.node->splitGain(f.w, f.root, t), together[static_cast<size_t>(k)]) << k;
    }
  }
}

// Every node of grown trees against the definitions, from the samples that reach it: its
// count, its means, a split node's gain, admissible children, no split of a pure node.
TEST(NodeREG, EveryNodeOfSmallTreesAgainstBruteForce) {
  struct Case {
    int32_t outputs;
    int32_t thresholds;
    int32_t minLeaf;
    int32_t mode;
    bool spread;  // responses of far apart magnitudes, whose sums are not exact
  };
  const Case cases[] = {{1, 1, 1, kBootstrap, false},  {1, 3, 2, kSubsample, false},
                        {2, 1, 1, kAllSamples, false}, {3, 2, 3, kBootstrap, false},
                        {1, 1, 5, kAllSamples, false}, {1, 1, 1, kAllSamples, true},
                        {1, 2, 1, kBootstrap, true},   {2, 1, 1, kAllSamples, true},
                        {9, 1, 1, kBootstrap, false},  {9, 1, 2, kAllSamples, true}};
  constexpr int32_t rows = 150;
  constexpr int32_t outputs = 9;
  Matrix X(rows, 3);
  Matrix Y(rows, outputs);
  Matrix spread(rows, outputs);
  srand(11);
  for (int32_t s = 0; s < rows; ++s) {
    for (int32_t k = 0; k < 3; ++k) X.view(s, k) = static_cast<float>(rand() % 30) / 3.0f;
    // Ties, and a corner of equal responses.
    const bool flat = X.view(s, 0) < 2.0f;
    Y.view(s, 0) = flat ? 0.3f : X.view(s, 0) * 0.7f + static_cast<float>(rand() % 10) / 9.0f;
    Y.view(s, 1) = flat ? -1.0f : static_cast<float>(rand() % 5);
    Y.view(s, 2) = X.view(s, 1) * X.view(s, 2);
    for (int32_t o = 3; o < outputs; ++o) Y.view(s, o) = static_cast<float>(rand() % 7 - 3);
    // Mostly large, with some tiny ones among them (some nodes lose them, and their sums
    // are exact again).
    const float scale = X.view(s, 1) < 1.0f ? 1e-12f : 1e8f;
    spread.view(s, 0) = scale * (Y.view(s, 0) + static_cast<float>(rand() % 1000) / 7.0f);
    for (int32_t o = 1; o < outputs; ++o) spread.view(s, o) = Y.view(s, o);
  }
  ASSERT_TRUE(sumsAreExact(Y.view.data(), rows * outputs));
  ASSERT_FALSE(sumsAreExact(spread.view.data(), rows));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.outputs) + " outputs, " + std::to_string(c.thresholds) +
                 " thresholds, mode " + std::to_string(c.mode) + (c.spread ? ", spread" : ""));
    const MatrixView& labels = c.spread ? spread.view : Y.view;
    Params p = makeParams("regression", c.outputs, 3);
    p.maxDepth = 8;
    p.numFeatureTrials = 2;
    p.numThresholdTrials = c.thresholds;
    p.minLeafSamples = c.minLeaf;
    p.samplingMode = c.mode;
    p.samplingRate = 0.7f;
    const BruteForce brute{labels, c.outputs};
    for (const uint32_t seed : {1u, 2u, 3u}) {
      Tree tree(p, seed);
      std::vector<double> gains;
      srand(seed);
      tree.grow(X.view, labels, {}, &gains);
      std::vector<int32_t> root;
      std::vector<int32_t> sortCounts;
      srand(seed);
      drawRootSamples(p, rows, {}, root, sortCounts);

      const std::vector<NodeView> nodes = nodesOf(tree);
      ASSERT_GT(nodes.size(), 5u);
      std::vector<std::vector<int32_t>> reaching(nodes.size());
      reaching[0] = root;
      size_t split = 0;
      for (size_t i = 0; i < nodes.size(); ++i) {
        const NodeView& node = nodes[i];
        const std::vector<int32_t>& samples = reaching[i];
        ASSERT_EQ(node.sampleCount, static_cast<float>(samples.size())) << "node " << node.id;
        for (int32_t o = 0; o < c.outputs; ++o) {
          const auto mean =
              static_cast<float>(brute.sum(samples, o) / static_cast<double>(samples.size()));
          EXPECT_EQ(node.shares[o], mean) << "node " << node.id;
        }
        if (node.isLeaf) continue;
        EXPECT_FALSE(brute.pure(samples)) << "node " << node.id;
        std::vector<int32_t>& left = reaching[i + 1];
        std::vector<int32_t>& right = reaching[static_cast<size_t>(node.right)];
        for (const int32_t s : samples) {
          (goesRight(X.view(s, node.feature), node.threshold) ? right : left).push_back(s);
        }
        EXPECT_GE(static_cast<int32_t>(left.size()), c.minLeaf);
        EXPECT_GE(static_cast<int32_t>(right.size()), c.minLeaf);
        ASSERT_LT(split, gains.size());
        EXPECT_EQ(gains[split++], brute.gain(samples, left, right)) << "node " << node.id;
        // Up to rounding, the node's squared deviations less its children's.
        const double decrease =
            brute.impurity(samples) - (brute.impurity(left) + brute.impurity(right));
        EXPECT_NEAR(gains[split - 1], decrease, 1e-9 * (1.0 + brute.impurity(samples)));
      }
      EXPECT_EQ(split, gains.size());
      // The importance is the decrease itself, per feature in pre-order.
      std::vector<double> importance(3, 0.0);
      split = 0;
      for (const NodeView& node : nodes) {
        if (!node.isLeaf) importance[static_cast<size_t>(node.feature)] += gains[split++];
      }
      EXPECT_EQ(tree.importance(), importance);
    }
  }
}

// A node's best trial is the one of largest gain among its admissible trials: with every
// feature drawn and thresholds between every pair of neighbouring values (one feature of
// few values, many thresholds), the chosen split of the root is the best of all splits
// that brute force tries, up to trials that the draws did not reach.
TEST(NodeREG, TheRootTakesTheBestOfManyTrials) {
  constexpr int32_t rows = 40;
  Matrix X(rows, 1);
  Matrix Y(rows, 1);
  for (int32_t s = 0; s < rows; ++s) {
    X.view(s, 0) = static_cast<float>(s % 4);
    Y.view(s, 0) = s % 4 == 2 ? 10.0f : static_cast<float>(s % 3);
  }
  Params p = makeParams("regression", 1, 1);
  p.maxDepth = 1;
  p.numFeatureTrials = 1;
  p.numThresholdTrials = 200;  // every one of the three splits is drawn
  p.samplingMode = kAllSamples;
  Tree tree(p, 4);
  srand(4);
  tree.grow(X.view, Y.view, {});
  const BruteForce brute{Y.view, 1};
  std::vector<int32_t> all(rows);
  for (int32_t s = 0; s < rows; ++s) all[static_cast<size_t>(s)] = s;
  double bestGain = -1.0;
  float bestCut = 0.0f;
  for (const float cut : {0.5f, 1.5f, 2.5f}) {
    std::vector<int32_t> left;
    std::vector<int32_t> right;
    for (const int32_t s : all) (X.view(s, 0) > cut ? right : left).push_back(s);
    const double gain = brute.gain(all, left, right);
    if (gain > bestGain) {
      bestGain = gain;
      bestCut = cut;
    }
  }
  const std::vector<NodeView> nodes = nodesOf(tree);
  ASSERT_EQ(nodes.size(), 3u);
  // The chosen threshold lies between the same neighbouring values as the best cut.
  EXPECT_EQ(std::floor(nodes[0].threshold), std::floor(bestCut));
}

TEST(NodeREG, PureChildrenAreLeaves) {
  // The left half has one response: its node is a leaf at once, however deep trees may go.
  constexpr int32_t rows = 64;
  Matrix X(rows, 2);
  Matrix Y(rows, 1);
  for (int32_t s = 0; s < rows; ++s) {
    X.view(s, 0) = static_cast<float>(s);
    X.view(s, 1) = static_cast<float>((s * 7) % 64);
    Y.view(s, 0) = s < 32 ? 0.1f : static_cast<float>(s);
  }
  Params p = makeParams("regression", 1, 2);
  p.maxDepth = 30;
  p.numFeatureTrials = 2;
  p.samplingMode = kAllSamples;
  Tree tree(p, 9);
  srand(9);
  tree.grow(X.view, Y.view, {});
  for (const NodeView& node : nodesOf(tree)) {
    if (node.isLeaf) continue;
    EXPECT_FALSE(node.shares[0] == 0.1f && node.sampleCount <= 32)
        << "node " << node.id << " of equal responses splits";
  }
}

// Three stumps of one feature: their means and spreads, and the level-limited means.
TEST(NodeREG, MeansAndSpreadsOfAThreeTreeForest) {
  Params p = makeParams("regression", 1, 1);
  p.numTrees = 3;
  const auto stump = [&p](float root, float left, float right, int32_t index) {
    TreeNodes nodes;
    nodes.splits = {{0.0f, 0, 2}, {0.0f, 0, 0}, {0.0f, 0, 0}};
    nodes.shares = {root, left, right};
    nodes.sampleCounts = {2, 1, 1};
    return std::make_unique<Tree>(p, nodes, 0u, index, std::vector<double>{});
  };
  std::vector<std::unique_ptr<Tree>> trees;
  trees.push_back(stump(2.0f, 1.0f, 3.0f, 0));
  trees.push_back(stump(3.5f, 2.0f, 5.0f, 1));
  trees.push_back(stump(4.0f, 6.0f, 2.0f, 2));
  const Ensemble forest(p, 1u, 0u, std::move(trees));
  const Matrix X = Matrix::column({-1.0f, 1.0f});
  Matrix out(2, 1);
  Matrix spread(2, 1);
  forest.testWithSpread(X.view, out.view, spread.view, INT32_MAX);
  // x = -1: 1, 2, 6 (mean 3, deviations 4 + 1 + 9); x = 1: 3, 5, 2 (mean 10 / 3).
  EXPECT_EQ(out.values, (std::vector<float>{3.0f, 10.0f / 3.0f}));
  const double third = 10.0 / 3.0;
  const double squares =
      (3 - third) * (3 - third) + (5 - third) * (5 - third) + (2 - third) * (2 - third);
  EXPECT_EQ(spread.values, (std::vector<float>{static_cast<float>(std::sqrt(14.0 / 3.0)),
                                               static_cast<float>(std::sqrt(squares / 3.0))}));
  // Stopped at the root: the roots' means 2, 3.5, 4 for both rows.
  forest.testWithSpread(X.view, out.view, spread.view, 0);
  EXPECT_EQ(out.values, (std::vector<float>{9.5f / 3.0f, 9.5f / 3.0f}));
  const double m = 9.5 / 3.0;
  const auto rootSpread = static_cast<float>(
      std::sqrt(((2 - m) * (2 - m) + (3.5 - m) * (3.5 - m) + (4 - m) * (4 - m)) / 3.0));
  EXPECT_EQ(spread.values, (std::vector<float>{rootSpread, rootSpread}));
  Matrix plain(2, 1);
  forest.testToDepth(X.view, plain.view, 0);
  EXPECT_EQ(plain.values, out.values);
  // Trees that agree have no spread.
  Params one = p;
  std::vector<std::unique_ptr<Tree>> same;
  for (int32_t t = 0; t < 3; ++t) same.push_back(stump(0.1f, 0.1f, 0.1f, t));
  const Ensemble agreeing(one, 1u, 0u, std::move(same));
  agreeing.testWithSpread(X.view, out.view, spread.view, INT32_MAX);
  EXPECT_EQ(spread.values, (std::vector<float>{0.0f, 0.0f}));
}

// A grown forest stopped at its roots predicts the mean of each tree's root sample means.
TEST(NodeREG, LevelLimitedMeansOfAGrownForest) {
  constexpr int32_t rows = 200;
  Matrix X(rows, 2);
  Matrix Y(rows, 1);
  srand(21);
  for (int32_t s = 0; s < rows; ++s) {
    X.view(s, 0) = static_cast<float>(rand() % 100);
    X.view(s, 1) = static_cast<float>(rand() % 100);
    Y.view(s, 0) = X.view(s, 0) * 0.25f - X.view(s, 1) + static_cast<float>(rand() % 7);
  }
  Params p = makeParams("regression", 1, 2);
  p.numTrees = 5;
  p.maxDepth = 12;
  p.numFeatureTrials = 2;
  p.samplingMode = kBootstrap;
  Ensemble forest(p);
  forest.train(X.view, Y.view, 6u);
  Matrix out(rows, 1);
  forest.testToDepth(X.view, out.view, 0);
  float sum = 0.0f;
  for (const auto& tree : forest.trees()) {
    std::vector<int32_t> samples;
    std::vector<int32_t> sortCounts;
    srand(tree->seed());
    drawRootSamples(p, rows, {}, samples, sortCounts);
    double total = 0.0;
    for (const int32_t s : samples) total += Y.view(s, 0);
    sum += static_cast<float>(total / static_cast<double>(samples.size()));
  }
  EXPECT_EQ(out.view(0, 0), sum / 5.0f);
  EXPECT_EQ(out.view(rows - 1, 0), sum / 5.0f);
  // One level down every row reads one of each tree's two children.
  forest.testToDepth(X.view, out.view, 1);
  Matrix full(rows, 1);
  forest.test(X.view, full.view);
  EXPECT_NE(out.values, full.values);
}

}  // namespace
}  // namespace tarvic
