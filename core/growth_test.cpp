/*
 * Grows small trees over seeded data and checks their nodes, their memory use and the arithmetic
 * of the split search. Where two runs are compared, both start from the same seed, so that equal
 * draws make the results comparable bit for bit. The tree tests take their rows from one generated
 * set, with class indices for classification and value rows for the other node types. The
 * remaining tests check thresholds, child records and the depth limit against worked numbers. A
 * seed must be set directly before the growth or draw it belongs to, since each draw moves the
 * random state on.
 */
#include "core/growth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/ensemble.h"
#include "core/node_cl.h"
#include "core/node_cs.h"
#include "core/node_csn.h"
#include "core/node_types.h"
#include "core/random.h"
#include "core/testing/allocation_hooks.h"
#include "core/testing/fixtures.h"
#include "core/testing/node_fixture.h"
#include "core/testing/random_steps.h"
#include "core/testing/tree_compare.h"

namespace tarvic {
namespace {

using testing::makeParams;
using testing::Matrix;
using testing::nodesOf;
using testing::RootFixture;
using testing::stepsSince;

// 400 rows of 3 features with ties and a few NaN, class indices and value rows.
struct Data {
  Data() : X(400, 3), indices(400, 1), values(400, 3) {
    srand(5);
    for (int32_t s = 0; s < 400; ++s) {
      for (int32_t f = 0; f < 3; ++f) {
        // The first draw makes about one value in 50 NaN; otherwise a second draw gives one of 40
        // quarters from 0 to 9.75, so 400 rows are bound to hold ties.
        X.view(s, f) = rand() % 50 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                        : static_cast<float>(rand() % 40) / 4.0f;
      }
      const auto c = static_cast<int32_t>(rand() % 3);
      indices.view(s, 0) = static_cast<float>(c);
      for (int32_t k = 0; k < 3; ++k) {
        // The row's own class gets at least 0.7 and the others at most 99 / 331, about 0.3, so the
        // value rows favour the same class as the index column.
        values.view(s, k) = (k == c ? 0.7f : 0.0f) + static_cast<float>(rand() % 100) / 331.0f;
      }
    }
  }
  Matrix X;
  Matrix indices;
  Matrix values;
};

// Every node's count and shares are those of the samples of the root list whose walk
// passes it, summed in list order: the split keeps the node's order in both children.
TEST(Growth, EveryNodeHoldsTheStatisticsOfTheSamplesThatReachIt) {
  Data data;
  buildPairCosts(data.values.view);
  for (const char* nodeType : {"classification", "costsensitive", "costsensitivenaive"}) {
    for (const int32_t mode : {kBootstrap, kSubsample, kAllSamples, kBalancedBootstrap}) {
      SCOPED_TRACE(std::string(nodeType) + " mode " + std::to_string(mode));
      const bool plain = std::string(nodeType) == "classification";
      const MatrixView& Y = plain ? data.indices.view : data.values.view;
      Params p = makeParams(nodeType, 3, 3);
      p.samplingMode = mode;
      p.samplingRate = 0.8f;
      p.maxDepth = 7;
      p.numFeatureTrials = 2;
      p.numThresholdTrials = 2;
      // Balanced sampling is the one mode here that is given class lists; the other modes get
      // empty ones.
      const ClassIndexLists lists = mode == kBalancedBootstrap
                                        ? buildClassIndexLists(data.indices.view, 400, 3)
                                        : ClassIndexLists();
      Tree tree(p);
      srand(17);
      tree.grow(data.X.view, Y, lists);
      const TrainingData access(data.X.view);
      const std::unique_ptr<Node> node = createNode(p, Y, 400);
      Workspace w(*node);
      // Seeding again with 17 repeats the draws that began the tree's growth, so buffer 0 receives
      // the very list the tree was grown from. Another draw between this line and drawRoot would
      // give a different list.
      srand(17);
      drawRoot(*node, access, lists, w);
      const std::vector<int32_t> samples = testing::sampleBuffer(w, 0);

      const std::vector<NodeView> nodes = nodesOf(tree);
      // Guards against a tree too small to prove much, and ensures that the walk below has a root
      // to start from.
      ASSERT_GT(nodes.size(), 20u);
      std::vector<float> counts(nodes.size(), 0.0f);
      std::vector<float> sums(nodes.size() * 3, 0.0f);
      // A sample drawn several times stands in the list as often, and so counts once per
      // appearance in each node it passes.
      for (const int32_t s : samples) {
        size_t at = 0;
        for (;;) {
          counts[at] += 1.0f;
          for (int32_t c = 0; c < 3; ++c) {
            // The sums are in single precision, where the order of adding changes the rounding.
            // They match the tree's bits because each node's samples are met here in root list
            // order. Classification counts 1 for the sample's class; the other types add the value
            // row.
            sums[at * 3 + static_cast<size_t>(c)] +=
                plain ? (classIndexOf(Y(s, 0)) == c ? 1.0f : 0.0f) : Y(s, c);
          }
          const NodeView& reached = nodes[at];
          if (reached.isLeaf) break;
          // In pre-order a left child directly follows its parent, so at + 1 reaches it; the right
          // child comes after the whole left subtree and needs its stored index.
          at = goesRight(data.X.view(s, reached.feature), reached.threshold)
                   ? static_cast<size_t>(reached.right)
                   : at + 1;
        }
      }
      for (size_t i = 0; i < nodes.size(); ++i) {
        float* expected = sums.data() + i * 3;
        // The raw sums are turned into shares in place by the node type itself, so the comparison
        // below is between finished values on both sides.
        node->finalizeDistributions(expected, 1);
        EXPECT_EQ(nodes[i].sampleCount, counts[i]) << "node " << nodes[i].id;
        EXPECT_TRUE(testing::sameBits(nodes[i].shares, expected, 3)) << "node " << nodes[i].id;
      }
    }
  }
}

TEST(Growth, AllocatesPerTreeNotPerNode) {
  // One thread's growth reuses its scratch memory; what a tree allocates grows with the
  // logarithm of its size (its node lists doubling), not with its nodes.
  Data data;
  buildPairCosts(data.values.view);
  for (const char* nodeType :
       {"classification", "costsensitive", "costsensitivenaive", "regression"}) {
    const bool plain = std::string(nodeType) == "classification";
    Params p = makeParams(nodeType, 3, 3);
    p.samplingMode = kBootstrap;
    p.maxDepth = 30;
    const TrainingData access(data.X.view);
    const std::unique_ptr<Node> node =
        createNode(p, plain ? data.indices.view : data.values.view, 400);
    Workspace workspace(*node);
    Tree first(p);
    srand(1);
    // The first tree brings the workspace to its working size, so that the second is measured on
    // memory already in place. The seeds differ, so the second is not merely a repeat of the
    // first.
    first.grow(*node, access, {}, workspace);
    Tree second(p);
    srand(2);
    // Read after the second tree is constructed, so that the difference covers its growth alone.
    const uint64_t before = testing::allocationsOnThisThread();
    second.grow(*node, access, {}, workspace);
    const uint64_t allocations = testing::allocationsOnThisThread() - before;
    // The two bounds work together: with over 200 nodes, even one allocation per node would far
    // exceed the 40 allowed.
    EXPECT_GT(second.numNodes(), 200) << nodeType;
    EXPECT_LT(allocations, 40u) << nodeType;
  }
}

TEST(Growth, SparseNodesReadTheSameValuesWithOrWithoutTheRowCopy) {
  Data data;
  buildPairCosts(data.values.view);
  for (const char* nodeType :
       {"classification", "costsensitive", "costsensitivenaive", "regression"}) {
    const bool plain = std::string(nodeType) == "classification";
    const MatrixView& Y = plain ? data.indices.view : data.values.view;
    Params p = makeParams(nodeType, 3, 3);
    p.samplingMode = kBootstrap;
    // So deep a limit lets splitting go on into nodes of few samples.
    p.maxDepth = 30;
    p.numFeatureTrials = 3;
    const TrainingData copied(data.X.view);
    // The same matrix is wrapped twice, here with 0 as second argument and above with the default;
    // the stored values are equal, so the way they are read must not show in the tree.
    const TrainingData columns(data.X.view, 0);
    const std::unique_ptr<Node> node = createNode(p, Y, 400);
    Workspace w(*node);
    Tree a(p);
    srand(8);
    a.grow(*node, copied, {}, w);
    Tree b(p);
    // Both growths start from seed 8 and share one workspace, so the second also shows that what
    // the first left there has no influence.
    srand(8);
    b.grow(*node, columns, {}, w);
    EXPECT_GT(a.numNodes(), 100) << nodeType;
    EXPECT_TRUE(testing::sameTree(a, b)) << nodeType;
  }
}

TEST(Growth, NaiveLabelColumnsBeyondTheClassesAreIgnored) {
  Data data;
  Matrix wider(400, 5);
  for (int32_t s = 0; s < 400; ++s) {
    // The two extra columns hold 9, far above the class values, which stay below 1; if they
    // entered a sum, the shares or splits would change.
    for (int32_t c = 0; c < 5; ++c) wider.view(s, c) = c < 3 ? data.values.view(s, c) : 9.0f;
  }
  Params p = makeParams("costsensitivenaive", 3, 3);
  p.samplingMode = kBootstrap;
  Tree narrow(p);
  srand(3);
  narrow.grow(data.X.view, data.values.view, {});
  Tree wide(p);
  srand(3);
  wide.grow(data.X.view, wider.view, {});
  EXPECT_GT(narrow.numNodes(), 20);
  EXPECT_TRUE(testing::sameTree(narrow, wide));
}

TEST(SearchDraws, ThresholdRoundsEveryStepToSinglePrecision) {
  // Seed 2026 draws r = 28110. Worked out with exact arithmetic:
  //   q = fl(28110 / 32767), d = fl(max - min), p = fl(q * d), t = fl(p + min)
  // gives 0x1.9ee92p+8, while one fused rounding of q * d + min, or the whole formula in
  // double, give 0x1.9ee91ep+8: a wider or contracted computation changes the threshold.
  const ValueRange range{0x1.dbd8c8p+5f, 0x1.d9cb7cp+8f};
  srand(2026);
  // Pins the draw that the worked numbers rest on; the seed is then set again because this check
  // has used the draw up.
  EXPECT_EQ(rand(), 28110);
  srand(2026);
  // In round numbers: 28110 / 32767 is 0.857875, the width is 414.314, their product 355.430, and
  // adding the low end 59.481 gives 414.911.
  const float threshold = thresholdOf(range, fractionOf(randomStep()));
  EXPECT_EQ(threshold, 0x1.9ee92p+8f);
  // A threshold costs exactly one step of the random source; using more would shift the draws that
  // follow it.
  EXPECT_EQ(stepsSince(2026), 1u);

  const float q = 28110.0f / 32767.0f;
  // Shows that this range does tell the roundings apart; with a range where they agree, the
  // equality above would prove nothing.
  EXPECT_NE(std::fma(q, range.high - range.low, range.low), threshold);
  EXPECT_NE(static_cast<float>((28110.0 / 32767.0) * (static_cast<double>(range.high) - range.low) +
                               range.low),
            threshold);
}

TEST(SearchDraws, ThresholdOverOneValueYieldsIt) {
  for (uint32_t seed = 0; seed < 20; ++seed) {
    srand(seed);
    // The width is 0, so the offset is 0 whatever the fraction, and 0 + 2.75 returns the value
    // itself.
    EXPECT_EQ(thresholdOf({2.75f, 2.75f}, fractionOf(randomStep())), 2.75f);
  }
}

TEST(Growth, CreateChildrenGivesHeapIdsAndTheOtherBuffer) {
  const Matrix X = Matrix::column({0, 1});
  const Matrix Y = Matrix::column({0, 1});
  RootFixture f("classification", X.view, Y.view, 2);
  NodeRecord left{};
  NodeRecord right{};
  // The root has id 0 and lies in buffer 0. Children take ids 2 * id + 1 and 2 * id + 2 and go to
  // the other buffer, and their slots must differ so that they do not share statistics.
  createChildren(*f.node, f.w, f.root, left, right);
  EXPECT_EQ(left.id, 1);
  EXPECT_EQ(right.id, 2);
  EXPECT_EQ(left.depth, 1);
  EXPECT_EQ(left.buffer, 1);
  EXPECT_NE(left.slot, right.slot);
  // Id 5 at depth 2 in buffer 1: its children are 2 * 5 + 1 = 11 and 12, at depth 3, back in
  // buffer 0.
  const NodeRecord five{5, 2, 0, 2, 1, 8, 0.5};
  createChildren(*f.node, f.w, five, left, right);
  EXPECT_EQ(left.id, 11);
  EXPECT_EQ(right.id, 12);
  EXPECT_EQ(right.buffer, 0);
  EXPECT_EQ(right.depth, 3);
}

TEST(DepthLimit, ExactForEveryDepthUpTo62) {
  EXPECT_TRUE(depthLimitReached(0, 0));
  EXPECT_TRUE(depthLimitReached(0, -1));
  EXPECT_FALSE(depthLimitReached(0, 1));
  EXPECT_TRUE(depthLimitReached(1, 1));
  EXPECT_TRUE(depthLimitReached(2, 1));
  for (int32_t maxDepth = 1; maxDepth <= 62; ++maxDepth) {
    // Depth d begins at heap id 2^d - 1: for maxDepth 3 that is 7, while 6 is the last node of
    // depth 2. The shift is done in 64 bits, where 62 still leaves room below the sign bit.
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
  // Near 2^55 doubles lie 4 apart below the power, so 2^55 - 2 and 2^55 - 1 both round to 2^55 and
  // compare equal. The integer test keeps them apart.
  EXPECT_TRUE(static_cast<double>(rightmost54) >= std::pow(2.0, 55) - 1.0);
  EXPECT_FALSE(depthLimitReached(rightmost54, 55));
}

}  // namespace
}  // namespace tarvic
