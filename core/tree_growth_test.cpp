/*
 * Grows trees on one fixed data set and checks them against a second calculation or a second tree.
 * The first test repeats the root's draw and walks those samples through the finished tree to
 * rebuild the node statistics. The others count allocations during growth, or grow two trees that
 * must come out the same. Growth takes its draws from the calling thread's random source, which
 * building the data also uses, so the seed is set again before each growth.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/ensemble.h"
#include "core/node_cl.h"
#include "core/node_cs.h"
#include "core/node_csn.h"
#include "core/node_factory.h"
#include "core/random.h"
#include "core/testing/allocation_hooks.h"
#include "core/testing/fixtures.h"
#include "core/testing/node_fixture.h"
#include "core/testing/tree_compare.h"

namespace tarvic {
namespace {

using testing::makeParams;
using testing::Matrix;
using testing::nodesOf;

// 400 rows of 3 features with ties and a few NaN, class indices and value rows.
struct Data {
  Data() : X(400, 3), indices(400, 1), values(400, 3) {
    // A fixed seed gives every test the same data.
    srand(5);
    for (int32_t s = 0; s < 400; ++s) {
      for (int32_t f = 0; f < 3; ++f) {
        // A NaN cell uses one draw and any other cell two. The values run from 0 to 9.75 in steps
        // of 0.25, so 400 rows over 40 levels must produce ties.
        X.view(s, f) = rand() % 50 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                        : static_cast<float>(rand() % 40) / 4.0f;
      }
      const auto c = static_cast<int32_t>(rand() % 3);
      indices.view(s, 0) = static_cast<float>(c);
      for (int32_t k = 0; k < 3; ++k) {
        // The sample's own class gets at least 0.7 and the others at most 99/331, about 0.3, so
        // the largest value in a row is always at column c.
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
      const ClassIndexLists lists = mode == kBalancedBootstrap
                                        ? buildClassIndexLists(data.indices.view, 400, 3)
                                        : ClassIndexLists();
      Tree tree(p);
      srand(17);
      tree.grow(data.X.view, Y, lists);
      const std::unique_ptr<Node> node = createNode(p, data.X.view, Y);
      Workspace w(*node);
      // Growth draws the root's samples before anything else, so the same seed followed by
      // drawSamples alone gives the list the tree started from.
      srand(17);
      node->drawSamples(w, lists);
      const std::vector<int32_t> samples = testing::sampleBuffer(w, 0);

      const std::vector<NodeView> nodes = nodesOf(tree);
      ASSERT_GT(nodes.size(), 20u);
      std::vector<float> counts(nodes.size(), 0.0f);
      std::vector<float> sums(nodes.size() * 3, 0.0f);
      // A row that the sample list holds several times is walked and counted that many times.
      for (const int32_t s : samples) {
        size_t at = 0;
        for (;;) {
          counts[at] += 1.0f;
          for (int32_t c = 0; c < 3; ++c) {
            // Float sums depend on the order of addition, and the shares are compared bit for bit
            // below, so the samples must be added in list order.
            sums[at * 3 + static_cast<size_t>(c)] +=
                plain ? (classIndexOf(Y(s, 0)) == c ? 1.0f : 0.0f) : Y(s, c);
          }
          const NodeView& reached = nodes[at];
          if (reached.isLeaf) break;
          // This is the step Tree::reach takes, so a NaN value goes to the same side here as in
          // prediction.
          at = Node::goesRight(data.X.view(s, reached.feature), reached.threshold)
                   ? static_cast<size_t>(reached.right)
                   : at + 1;
        }
      }
      for (size_t i = 0; i < nodes.size(); ++i) {
        float* expected = sums.data() + i * 3;
        // Turns the node's three sums into shares in place, so it may run only once per node,
        // after all samples are added.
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
  for (const char* nodeType : {"classification", "costsensitive", "costsensitivenaive"}) {
    const bool plain = std::string(nodeType) == "classification";
    Params p = makeParams(nodeType, 3, 3);
    p.samplingMode = kBootstrap;
    p.maxDepth = 30;
    const std::unique_ptr<Node> node =
        createNode(p, data.X.view, plain ? data.indices.view : data.values.view);
    Workspace workspace(*node);
    Tree first(p);
    srand(1);
    // The first growth brings the scratch memory to its working size, outside the counted stretch.
    first.grow(*node, {}, workspace);
    Tree second(p);
    srand(2);
    const uint64_t before = testing::allocationsOnThisThread();
    second.grow(*node, {}, workspace);
    const uint64_t allocations = testing::allocationsOnThisThread() - before;
    // With more than 200 nodes, even one allocation per node would far exceed the limit of 40.
    EXPECT_GT(second.numNodes(), 200) << nodeType;
    EXPECT_LT(allocations, 40u) << nodeType;
  }
}

TEST(Growth, SparseNodesReadTheSameValuesWithOrWithoutTheRowCopy) {
  Data data;
  buildPairCosts(data.values.view);
  for (const char* nodeType : {"classification", "costsensitive", "costsensitivenaive"}) {
    const bool plain = std::string(nodeType) == "classification";
    const MatrixView& Y = plain ? data.indices.view : data.values.view;
    Params p = makeParams(nodeType, 3, 3);
    p.samplingMode = kBootstrap;
    p.maxDepth = 30;
    p.numFeatureTrials = 3;
    std::unique_ptr<Node> copied;
    std::unique_ptr<Node> columns;
    // Both node types get the same data and parameters and differ only in the last constructor
    // argument, which is 0 for the second.
    if (plain) {
      copied = std::make_unique<NodeCL>(p, data.X.view, Y);
      columns = std::make_unique<NodeCL>(p, data.X.view, Y, 0);
    } else if (std::string(nodeType) == "costsensitive") {
      copied = std::make_unique<NodeCS>(p, data.X.view, Y);
      columns = std::make_unique<NodeCS>(p, data.X.view, Y, 0);
    } else {
      copied = std::make_unique<NodeCSN>(p, data.X.view, Y);
      columns = std::make_unique<NodeCSN>(p, data.X.view, Y, 0);
    }
    Workspace w(*copied);
    Tree a(p);
    srand(8);
    a.grow(*copied, {}, w);
    Tree b(p);
    srand(8);
    b.grow(*columns, {}, w);
    // A tree has one node more than twice its splits, so over 100 nodes means at least 50 splits
    // are compared.
    EXPECT_GT(a.numNodes(), 100) << nodeType;
    EXPECT_TRUE(testing::sameTree(a, b)) << nodeType;
  }
}

TEST(Growth, NaiveLabelColumnsBeyondTheClassesAreIgnored) {
  Data data;
  Matrix wider(400, 5);
  for (int32_t s = 0; s < 400; ++s) {
    // The two extra columns hold 9, far above the class values, which stay below 1, so reading
    // them as labels would distort the statistics.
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
  // Two trees of a single root could match without testing much, so a minimum size is required.
  EXPECT_GT(narrow.numNodes(), 20);
  EXPECT_TRUE(testing::sameTree(narrow, wide));
}

}  // namespace
}  // namespace tarvic
