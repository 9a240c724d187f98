#include "core/tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/random.h"
#include "core/testing/fixtures.h"
#include "core/testing/random_steps.h"

namespace tarvic {
namespace {

using testing::makeParams;
using testing::Matrix;
using testing::stepsSince;

std::vector<const Node*> preOrder(const Tree& tree) {
  std::vector<const Node*> nodes;
  std::function<void(const Node&)> visit = [&](const Node& node) {
    nodes.push_back(&node);
    if (node.isLeaf) return;
    visit(*node.left);
    visit(*node.right);
  };
  visit(tree.root());
  return nodes;
}

int depthOf(const Node& node) {
  return node.isLeaf ? 0 : 1 + std::max(depthOf(*node.left), depthOf(*node.right));
}

// Grows one tree from the given seed; returns the steps its growth took.
uint64_t growTree(Tree& tree, const Matrix& X, const Matrix& Y, uint32_t seed = 7,
                  const ClassIndexLists& lists = {}) {
  srand(seed);
  tree.grow(X.view, Y.view, lists);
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
  EXPECT_EQ(growTree(tree, fixtureX(), fixtureY()), 30u);
  EXPECT_EQ(tree.numNodes(), 11);
  const std::vector<const Node*> nodes = preOrder(tree);
  ASSERT_EQ(nodes.size(), std::size(expected));
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node& node = *nodes[i];
    const Expected& e = expected[i];
    SCOPED_TRACE("node " + std::to_string(e.id));
    EXPECT_EQ(node.id, e.id);
    EXPECT_EQ(node.sampleCount, e.count);
    EXPECT_EQ(node.isLeaf, e.leaf);
    EXPECT_EQ(node.distribution, e.shares);
    if (!e.leaf) {
      EXPECT_EQ(node.feature, e.feature);
      EXPECT_EQ(node.threshold, e.threshold);
      EXPECT_EQ(node.gain, e.gain);
    }
    // Growth keeps nothing of its search.
    EXPECT_EQ(node.samples.capacity(), 0u);
    EXPECT_EQ(node.featureValues.capacity(), 0u);
  }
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
    EXPECT_EQ(static_cast<int32_t>(preOrder(tree).size()), c.numNodes);
    for (const Node* node : preOrder(tree)) {
      EXPECT_EQ(node->isLeaf, node->left == nullptr);
      EXPECT_EQ(node->isLeaf, node->right == nullptr);
    }
  }
}

TEST(Tree, PureRootIsALeafWithoutDraws) {
  const Matrix Y = Matrix::column({1, 1, 1, 1, 1, 1, 1, 1});
  Tree tree(fixtureParams());
  EXPECT_EQ(growTree(tree, fixtureX(), Y), 0u);
  EXPECT_EQ(tree.numNodes(), 1);
  EXPECT_TRUE(tree.root().isLeaf);
  EXPECT_EQ(tree.root().distribution, (std::vector<float>{0.0f, 1.0f}));
}

TEST(Tree, OneClassMakesTheRootALeafWithShareOne) {
  const Matrix Y = Matrix::column({0, 0, 0, 0, 0, 0, 0, 0});
  Params p = fixtureParams();
  p.numClasses = 1;
  Tree tree(p);
  growTree(tree, fixtureX(), Y);
  EXPECT_TRUE(tree.root().isLeaf);
  EXPECT_EQ(tree.root().distribution, (std::vector<float>{1.0f}));
}

TEST(Tree, EmptyRootIsALeafWithoutASplitSearch) {
  Params p = fixtureParams();
  p.samplingMode = kSubsample;
  p.samplingRate = -1.0f;
  Tree tree(p);
  EXPECT_EQ(growTree(tree, fixtureX(), fixtureY()), 8u);  // the subsample's own draws
  EXPECT_EQ(tree.numNodes(), 1);
  EXPECT_TRUE(tree.root().isLeaf);
  EXPECT_TRUE(std::isnan(tree.root().distribution[0]));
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
    growTree(tree, X, Y);
    if (minimum == 5) {
      ASSERT_EQ(tree.numNodes(), 3);
      EXPECT_EQ(tree.root().left->sampleCount, 5.0f);
      EXPECT_EQ(tree.root().right->sampleCount, 5.0f);
      EXPECT_EQ(tree.root().gain, 0.5);
    } else {
      EXPECT_EQ(tree.numNodes(), 1);
      EXPECT_TRUE(tree.root().isLeaf);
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
  growTree(tree, X, Y);
  ASSERT_EQ(tree.numNodes(), 3);
  const double weighted =
      static_cast<double>(1.0f / 3.0f) * 0.5 + static_cast<double>(2.0f / 3.0f) * 0.5;
  EXPECT_EQ(tree.root().gain, 0.5 - weighted);
  EXPECT_LT(tree.root().gain, 0.0);
}

TEST(Tree, NodeCountMatchesTheReachableNodes) {
  constexpr int32_t rows = 300;
  Matrix X(rows, 4);
  std::vector<float> labels;
  srand(1);
  for (int32_t s = 0; s < rows; ++s) {
    for (int32_t f = 0; f < 4; ++f) X.view(s, f) = static_cast<float>(rand() % 50);
    labels.push_back(static_cast<float>(rand() % 3));
  }
  const Matrix Y = Matrix::column(labels);
  Params p = makeParams("classification", 3, 4);
  p.samplingMode = kBootstrap;
  p.maxDepth = 8;
  p.numFeatureTrials = 2;
  p.numThresholdTrials = 3;
  Tree tree(p);
  growTree(tree, X, Y, 3);
  const std::vector<const Node*> nodes = preOrder(tree);
  const auto internal =
      std::count_if(nodes.begin(), nodes.end(), [](const Node* n) { return !n->isLeaf; });
  EXPECT_GT(internal, 10);
  EXPECT_EQ(tree.numNodes(), static_cast<int32_t>(nodes.size()));
  EXPECT_EQ(tree.numNodes(), 1 + 2 * internal);
  for (const Node* node : nodes) {
    EXPECT_LE(depthOf(*node), 8);
    if (!node->isLeaf) {
      EXPECT_GT(node->left->sampleCount, 0.0f);
      EXPECT_GT(node->right->sampleCount, 0.0f);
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
}

TEST(DepthLimit, ExactForEveryDepthUpTo62) {
  EXPECT_TRUE(depthLimitReached(0, 0));
  EXPECT_TRUE(depthLimitReached(0, -1));
  EXPECT_FALSE(depthLimitReached(0, 1));
  EXPECT_TRUE(depthLimitReached(1, 1));
  EXPECT_TRUE(depthLimitReached(2, 1));
  for (int32_t maxDepth = 1; maxDepth <= 62; ++maxDepth) {
    const int64_t firstAtLimit = (int64_t{1} << maxDepth) - 1;
    SCOPED_TRACE(maxDepth);
    EXPECT_FALSE(depthLimitReached(firstAtLimit - 1, maxDepth));  // rightmost node above
    EXPECT_TRUE(depthLimitReached(firstAtLimit, maxDepth));
    if (maxDepth <= 54) {
      // Up to here the same as comparing the id in double.
      const double t = std::pow(2.0, maxDepth) - 1.0;
      EXPECT_FALSE(static_cast<double>(firstAtLimit - 1) >= t);
      EXPECT_TRUE(static_cast<double>(firstAtLimit) >= t);
    }
  }
  // In double, the rightmost node of depth 54 would already count as depth 55.
  const int64_t rightmost54 = (int64_t{1} << 55) - 2;
  EXPECT_TRUE(static_cast<double>(rightmost54) >= std::pow(2.0, 55) - 1.0);
  EXPECT_FALSE(depthLimitReached(rightmost54, 55));
}

}  // namespace
}  // namespace tarvic
