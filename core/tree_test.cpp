#include "core/tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/random.h"
#include "core/testing/fixtures.h"
#include "core/testing/random_steps.h"
#include "core/testing/tree_compare.h"

namespace tarvic {
namespace {

using testing::makeParams;
using testing::Matrix;
using testing::nodesOf;
using testing::stepsSince;

std::vector<float> sharesOf(const Tree& tree, const NodeView& node) {
  return {node.shares, node.shares + tree.params().numClasses};
}

// Depth of every node, in pre-order.
std::vector<int32_t> depthsOf(const Tree& tree) {
  std::vector<int32_t> depths;
  tree.visitPreOrder([&](const NodeView& node) {
    int32_t depth = 0;
    for (int64_t id = node.id; id > 0; id = (id - 1) / 2) ++depth;
    depths.push_back(depth);
  });
  return depths;
}

// Grows one tree from the given seed; returns the steps its growth took.
uint64_t growTree(Tree& tree, const Matrix& X, const Matrix& Y, uint32_t seed = 7,
                  const ClassIndexLists& lists = {}, std::vector<double>* gains = nullptr) {
  srand(seed);
  tree.grow(X.view, Y.view, lists, gains);
  return stepsSince(seed);
}

// Eight samples, two features, two classes.
const Matrix& fixtureX() {
  static const Matrix X = {{1, 5}, {2, 3}, {3, 8}, {4, 1}, {5, 7}, {6, 2}, {7, 6}, {8, 4}};
  return X;
}
const Matrix& fixtureY() {
  static const Matrix Y = Matrix::column({0, 0, 1, 0, 1, 1, 1, 0});
  return Y;
}

Params fixtureParams() {
  Params p = makeParams("classification", 2, 2);
  p.maxDepth = 3;
  p.numFeatureTrials = 2;
  p.numThresholdTrials = 2;
  return p;
}

TEST(Tree, FixtureGrowsTheTreeWorkedOutByHand) {
  // Seed 7, all samples, 2 features x 2 thresholds per node, depth 3. Draws in order
  // (feature = index over 2 columns, q = fraction, threshold = q * (max - min) + min):
  //  node 0: f0 q .0167852 -> 1.1175 (1|7, gain .0714286), q .900784 -> 7.30549 (7|1, .0714286),
  //          f1 q .452437 -> 4.16706 (4|4, .125 best), q .249428 -> 2.74599 (2|6, 0)
  //  node 1 (rows 1,3,5,7): f0 over 2..8, four trials all 1|3 or 3|1, gain .0416667: the
  //          first, 3.96844, wins the tie
  //  node 3 (row 1): pure leaf.  node 4 (rows 3,5,7): f1 over 1..4, all trials 2|1 or
  //          1|2 with gain .111111 (weights 2/3, 1/3 in float): the first, 3.614, wins
  //  nodes 9 (rows 3,5: classes 0,1) and 10 (row 7): depth 3, leaves
  //  node 2 (rows 0,2,4,6): f1 over 5..8 (3|1, .0416667 twice), f0 over 1..7 q .344432 ->
  //          3.06659 (2|2, .125, first of a tie)
  //  node 5 (rows 0,2): all four trials split 1|1 with gain .5; the first, 7.88107, wins
  //  nodes 11, 12, 6: pure leaves
  // Five nodes searched, 2 x (1 + 2) draws each: 30 draws.
  struct Expected {
    int64_t id;
    float count;
    bool leaf;
    std::vector<float> shares;
    int32_t feature;
    float threshold;
    double gain;
  };
  const Expected expected[] = {
      {0, 8, false, {0.5f, 0.5f}, 1, 0x1.0ab114p+2f, 0.125},
      {1, 4, false, {0.75f, 0.25f}, 0, 0x1.fbf5f8p+1f, 0.041666666666666685},
      {3, 1, true, {1, 0}, 0, 0, 0},
      {4, 3, false, {2.0f / 3.0f, 1.0f / 3.0f}, 1, 0x1.ce979cp+1f, 0.11111110117700362},
      {9, 2, true, {0.5f, 0.5f}, 0, 0, 0},
      {10, 1, true, {1, 0}, 0, 0, 0},
      {2, 4, false, {0.25f, 0.75f}, 0, 0x1.888612p+1f, 0.125},
      {5, 2, false, {0.5f, 0.5f}, 1, 0x1.f8637p+2f, 0.5},
      {11, 1, true, {1, 0}, 0, 0, 0},
      {12, 1, true, {0, 1}, 0, 0, 0},
      {6, 2, true, {0, 1}, 0, 0, 0},
  };
  Tree tree(fixtureParams());
  std::vector<double> gains;
  EXPECT_EQ(growTree(tree, fixtureX(), fixtureY(), 7, {}, &gains), 30u);
  EXPECT_EQ(tree.numNodes(), 11);
  const std::vector<NodeView> nodes = nodesOf(tree);
  ASSERT_EQ(nodes.size(), std::size(expected));
  size_t split = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const NodeView& node = nodes[i];
    const Expected& e = expected[i];
    SCOPED_TRACE("node " + std::to_string(e.id));
    EXPECT_EQ(node.id, e.id);
    EXPECT_EQ(node.sampleCount, e.count);
    EXPECT_EQ(node.isLeaf, e.leaf);
    EXPECT_EQ(sharesOf(tree, node), e.shares);
    if (!e.leaf) {
      EXPECT_EQ(node.feature, e.feature);
      EXPECT_EQ(node.threshold, e.threshold);
      ASSERT_LT(split, gains.size());
      EXPECT_EQ(gains[split++], e.gain);
    }
  }
  EXPECT_EQ(split, gains.size());
}

TEST(Tree, StopRulesAndTheirDrawCounts) {
  struct Case {
    const char* name;
    int32_t maxDepth;
    int32_t featureTrials;
    int32_t thresholdTrials;
    int32_t numNodes;
    uint64_t steps;
  };
  const Case cases[] = {
      {"maxDepth 0", 0, 2, 2, 1, 0},
      {"negative maxDepth", -3, 2, 2, 1, 0},
      {"maxDepth 1 searches the root only", 1, 2, 2, 3, 6},
      {"no feature trials", 5, 0, 4, 1, 0},
      {"negative feature trials", 5, -1, 4, 1, 0},
      {"no threshold trials", 5, 3, 0, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Params p = fixtureParams();
    p.maxDepth = c.maxDepth;
    p.numFeatureTrials = c.featureTrials;
    p.numThresholdTrials = c.thresholdTrials;
    Tree tree(p);
    EXPECT_EQ(growTree(tree, fixtureX(), fixtureY()), c.steps);
    EXPECT_EQ(tree.numNodes(), c.numNodes);
    EXPECT_EQ(static_cast<int32_t>(nodesOf(tree).size()), c.numNodes);
  }
}

TEST(Tree, PureRootIsALeafWithoutDraws) {
  const Matrix Y = Matrix::column({1, 1, 1, 1, 1, 1, 1, 1});
  Tree tree(fixtureParams());
  EXPECT_EQ(growTree(tree, fixtureX(), Y), 0u);
  EXPECT_EQ(tree.numNodes(), 1);
  EXPECT_TRUE(nodesOf(tree)[0].isLeaf);
  EXPECT_EQ(sharesOf(tree, nodesOf(tree)[0]), (std::vector<float>{0.0f, 1.0f}));
}

TEST(Tree, OneClassMakesTheRootALeafWithShareOne) {
  const Matrix Y = Matrix::column({0, 0, 0, 0, 0, 0, 0, 0});
  Params p = fixtureParams();
  p.numClasses = 1;
  Tree tree(p);
  EXPECT_EQ(growTree(tree, fixtureX(), Y), 0u);
  ASSERT_EQ(tree.numNodes(), 1);
  EXPECT_EQ(sharesOf(tree, nodesOf(tree)[0]), (std::vector<float>{1.0f}));
}

TEST(Tree, EmptyRootIsALeafWithoutASplitSearch) {
  Params p = fixtureParams();
  p.samplingMode = kSubsample;
  p.samplingRate = -1.0f;
  Tree tree(p);
  EXPECT_EQ(growTree(tree, fixtureX(), fixtureY()), 8u);  // the subsample's own draws
  ASSERT_EQ(tree.numNodes(), 1);
  EXPECT_EQ(nodesOf(tree)[0].sampleCount, 0.0f);
  EXPECT_TRUE(std::isnan(nodesOf(tree)[0].shares[0]));
}

TEST(Tree, MinLeafSamplesAdmitsAChildOfExactlyThatSize) {
  // Ten values 0..9, classes 0 for the first five. With five as the minimum only a
  // threshold in [4, 5) is admissible; with six nothing is.
  Matrix X(10, 1);
  std::vector<float> labels;
  for (int32_t s = 0; s < 10; ++s) {
    X.view(s, 0) = static_cast<float>(s);
    labels.push_back(s < 5 ? 0.0f : 1.0f);
  }
  const Matrix Y = Matrix::column(labels);
  for (const int32_t minimum : {5, 6}) {
    Params p = makeParams("classification", 2, 1);
    p.maxDepth = 1;
    p.numThresholdTrials = 100;
    p.minLeafSamples = minimum;
    Tree tree(p);
    std::vector<double> gains;
    growTree(tree, X, Y, 7, {}, &gains);
    if (minimum == 5) {
      ASSERT_EQ(tree.numNodes(), 3);
      EXPECT_EQ(nodesOf(tree)[1].sampleCount, 5.0f);
      EXPECT_EQ(nodesOf(tree)[2].sampleCount, 5.0f);
      EXPECT_EQ(gains, std::vector<double>{0.5});
    } else {
      EXPECT_EQ(tree.numNodes(), 1);
      EXPECT_TRUE(gains.empty());
    }
  }
}

TEST(Tree, TheBestSplitIsAppliedEvenWhenItsGainIsNegative) {
  // The only admissible split puts one sample of each class left and two of each right:
  // all three nodes have impurity 0.5, and the float weights 1/3 and 2/3 sum to slightly
  // more than 1, so the gain is just below 0.
  const Matrix X = Matrix::column({0, 0, 1, 1, 1, 1});
  const Matrix Y = Matrix::column({0, 1, 0, 1, 0, 1});
  Params p = makeParams("classification", 2, 1);
  p.maxDepth = 1;
  p.numThresholdTrials = 5;
  Tree tree(p);
  std::vector<double> gains;
  growTree(tree, X, Y, 7, {}, &gains);
  ASSERT_EQ(tree.numNodes(), 3);
  const double weighted =
      static_cast<double>(1.0f / 3.0f) * 0.5 + static_cast<double>(2.0f / 3.0f) * 0.5;
  ASSERT_EQ(gains.size(), 1u);
  EXPECT_EQ(gains[0], 0.5 - weighted);
  EXPECT_LT(gains[0], 0.0);
}

TEST(Tree, NodeCountMatchesTheReachableNodesAndNoChildIsEmpty) {
  // Values from 50 levels, and from 6 with a minimum of 0: with many ties many trials
  // leave a child empty, and the minimum admits those trials, which still never win.
  constexpr int32_t rows = 300;
  for (const auto& [levels, minimum] : {std::pair{50, 1}, std::pair{6, 0}}) {
    SCOPED_TRACE(levels);
    Matrix X(rows, 4);
    std::vector<float> labels;
    srand(1);
    for (int32_t s = 0; s < rows; ++s) {
      for (int32_t f = 0; f < 4; ++f) X.view(s, f) = static_cast<float>(rand() % levels);
      labels.push_back(static_cast<float>(rand() % 3));
    }
    const Matrix Y = Matrix::column(labels);
    Params p = makeParams("classification", 3, 4);
    p.samplingMode = kBootstrap;
    p.maxDepth = 8;
    p.numFeatureTrials = 2;
    p.numThresholdTrials = 3;
    p.minLeafSamples = minimum;
    Tree tree(p);
    growTree(tree, X, Y, 3);
    const std::vector<NodeView> nodes = nodesOf(tree);
    const auto internal =
        std::count_if(nodes.begin(), nodes.end(), [](const NodeView& n) { return !n.isLeaf; });
    EXPECT_GT(internal, 10);
    EXPECT_EQ(tree.numNodes(), static_cast<int32_t>(nodes.size()));
    EXPECT_EQ(tree.numNodes(), 1 + 2 * internal);
    for (const int32_t depth : depthsOf(tree)) EXPECT_LE(depth, 8);
    for (const NodeView& node : nodes) {
      if (node.isLeaf) continue;
      const NodeView& left = nodes[static_cast<size_t>(node.index + 1)];
      const NodeView& right = nodes[static_cast<size_t>(node.right)];
      EXPECT_EQ(left.id, 2 * node.id + 1);
      EXPECT_EQ(right.id, 2 * node.id + 2);
      EXPECT_GT(left.sampleCount, 0.0f);
      EXPECT_GT(right.sampleCount, 0.0f);
      EXPECT_EQ(left.sampleCount + right.sampleCount, node.sampleCount);
    }
  }
}

TEST(Tree, LevelLimitedPredictionStopsAtInnerNodes) {
  Tree tree(fixtureParams());
  growTree(tree, fixtureX(), fixtureY());
  const Matrix& X = fixtureX();
  const int32_t rows = X.view.rows();
  auto predictAt = [&](int32_t levels) {
    Matrix out(rows, 2);
    tree.predictToDepth(X.view, out.view, levels);
    return out.values;
  };
  Matrix full(rows, 2);
  tree.predict(X.view, full.view);

  // 0 levels (or fewer): the root's shares for every row.
  for (const int32_t levels : {0, -5}) {
    for (const float v : predictAt(levels)) EXPECT_EQ(v, 0.5f);
  }
  // One level: node 1 (0.75 / 0.25) for feature 1 <= 4.16706, else node 2.
  const std::vector<float> one = predictAt(1);
  for (int32_t s = 0; s < rows; ++s) {
    const bool right = X.view(s, 1) > 0x1.0ab114p+2f;
    EXPECT_EQ(one[static_cast<size_t>(s)], right ? 0.25f : 0.75f) << s;
  }
  // As many levels as the tree has, or more: the full prediction, which on the training
  // rows is each row's own leaf.
  EXPECT_EQ(predictAt(3), full.values);
  EXPECT_EQ(predictAt(1000), full.values);
  EXPECT_EQ(full.values[3], 0.5f);  // rows 3 and 5 share the mixed leaf 9

  // A part of the rows goes to the top of the output, column by column.
  Matrix part(10, 2);
  for (float& v : part.values) v = -1.0f;
  tree.predictRows(X.view, 2, 3, part.view, 1);
  for (int32_t r = 0; r < 10; ++r) {
    for (int32_t c = 0; c < 2; ++c) {
      EXPECT_EQ(part.view(r, c), r < 3 ? one[static_cast<size_t>(c * rows + 2 + r)] : -1.0f);
    }
  }
}

TEST(Tree, BeforeGrowingTheTreeHasNoNodes) {
  const Tree tree(fixtureParams());
  EXPECT_EQ(tree.numNodes(), 0);
  EXPECT_EQ(static_cast<int32_t>(nodesOf(tree).size()), 0);
  // Its walks read no node: they end where they begin.
  const Matrix& X = fixtureX();
  std::vector<int32_t> nodes(3, -1);
  tree.reachRows(X.view, 0, 3, 5, nodes.data());
  EXPECT_EQ(nodes, std::vector<int32_t>(3, 0));
  const int32_t rowList[] = {4, 1};
  nodes.assign(3, -1);
  tree.reachRowList(X.view, rowList, 2, nodes.data());
  EXPECT_EQ(nodes, (std::vector<int32_t>{0, 0, -1}));
}

}  // namespace
}  // namespace tarvic
