#include "core/node_cs.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/random.h"
#include "core/testing/allocation_hooks.h"
#include "core/testing/fixtures.h"

namespace tarvic {
namespace {

using testing::makeParams;
using testing::Matrix;

// A cost-sensitive root over every row of Y (with its pair-cost table), statistics done.
std::unique_ptr<NodeCS> rootOver(const MatrixView& Y) {
  auto root = std::make_unique<NodeCS>(0, makeParams("costsensitive", Y.cols(), 1));
  for (int32_t s = 0; s < Y.rows(); ++s) root->samples.push_back(s);
  root->sampleCount = static_cast<float>(root->samples.size());
  root->featureValues.resize(root->samples.size());
  root->computeStatistics(Y, Y);
  return root;
}

TEST(PairSlot, ListsOrderedPairsRowByRowWithoutTheDiagonal) {
  const int32_t pairs[][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
  for (int32_t slot = 0; slot < 6; ++slot) {
    EXPECT_EQ(pairSlot(pairs[slot][0], pairs[slot][1], 3), slot);
  }
  EXPECT_EQ(pairSlot(4, 3, 5), 4 * 4 + 3);
}

TEST(BuildPairCosts, HoldsHowFarEachClassExceedsTheOther) {
  Matrix Y = {{1, 3, 2}, {5, 5, 5}};
  buildPairCosts(Y.view);
  ASSERT_TRUE(Y.view.ownsPairCosts());
  EXPECT_EQ(Y.view.pairCount(), 6);
  const double* table = Y.view.pairCosts();
  // Row (1, 3, 2), slots (0,1) (0,2) (1,0) (1,2) (2,0) (2,1).
  EXPECT_EQ(std::vector<double>(table, table + 6), (std::vector<double>{2, 1, 0, 0, 0, 1}));
  EXPECT_EQ(std::vector<double>(table + 6, table + 12), std::vector<double>(6, 0.0));
  EXPECT_TRUE(Y.view.borrowed());  // the view keeps borrowing its data
}

TEST(NodeCS, PairwiseMeasureWorkedValues) {
  struct Case {
    Matrix rows;
    std::vector<double> sums;
    std::vector<double> squareSums;
    double impurity;
  };
  Case cases[] = {
      {{{0, 1}, {1, 0}}, {1, 1}, {1, 1}, 0.25},
      {{{0, 1}, {0, 1}}, {2, 0}, {2, 0}, 0.0},
      {{{0, 0.5f}}, {0.5, 0}, {0.25, 0}, 0.125},
      {{{0, 2}}, {2, 0}, {4, 0}, 3.4028234663852886e38},  // the measure is -2
      {{{0, 0}, {0, 0}}, {0, 0}, {0, 0}, 0.0},
      {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
       std::vector<double>(6, 1.0),
       std::vector<double>(6, 1.0),
       0.25},
  };
  for (Case& c : cases) {
    buildPairCosts(c.rows.view);
    const auto root = rootOver(c.rows.view);
    EXPECT_EQ(root->pairSums, c.sums);
    EXPECT_EQ(root->pairSquareSums, c.squareSums);
    EXPECT_EQ(root->impurity, c.impurity);
  }
}

TEST(NodeCS, ZeroSumsGiveUniformShares) {
  Matrix Y = {{0, 0}, {0, 0}};
  buildPairCosts(Y.view);
  const auto root = rootOver(Y.view);
  root->finalizeDistribution();
  EXPECT_EQ(root->distribution, (std::vector<float>{0.5f, 0.5f}));
}

// A root over 40 random value rows of 3 classes, with two children after one trial.
struct TrialFixture {
  TrialFixture() : X(40, 1), Y(40, 3) {
    srand(11);
    for (int32_t s = 0; s < 40; ++s) {
      X.view(s, 0) = static_cast<float>(rand() % 100);
      for (int32_t c = 0; c < 3; ++c) Y.view(s, c) = static_cast<float>(rand() % 1000) / 7.0f;
    }
    buildPairCosts(Y.view);
    root = rootOver(Y.view);
    root->createChildren();
    root->feature = 0;
    root->scanFeature(X.view);
    root->threshold = 41.5f;
    root->evaluateSplit(X.view, Y.view);
  }
  Matrix X;
  Matrix Y;
  std::unique_ptr<NodeCS> root;
};

TEST(NodeCS, TrialListsTheChildrensSamplesByPositionInOrder) {
  TrialFixture f;
  const auto& left = static_cast<NodeCS&>(*f.root->left);
  const auto& right = static_cast<NodeCS&>(*f.root->right);
  EXPECT_EQ(left.sampleCount + right.sampleCount, 40.0f);
  EXPECT_EQ(left.samples.size(), 40u);  // pre-sized; only the prefix counts
  std::vector<int32_t> expectLeft;
  std::vector<int32_t> expectRight;
  for (int32_t s = 0; s < 40; ++s) (f.X.view(s, 0) > 41.5f ? expectRight : expectLeft).push_back(s);
  EXPECT_EQ(std::vector<int32_t>(left.samples.begin(),
                                 left.samples.begin() + static_cast<long>(left.sampleCount)),
            expectLeft);
  EXPECT_EQ(std::vector<int32_t>(right.samples.begin(),
                                 right.samples.begin() + static_cast<long>(right.sampleCount)),
            expectRight);
  EXPECT_EQ(left.distribution, std::vector<float>(3, 0.0f));  // a trial sums no values
}

TEST(NodeCS, RightChildSumsBySubtractionMatchTheDirectSums) {
  TrialFixture f;
  f.root->splitGain(f.X.view, f.Y.view);
  const auto& right = static_cast<NodeCS&>(*f.root->right);

  // The same samples in a left-numbered node take the direct path.
  NodeCS direct(1, right.params);
  direct.samples = right.samples;
  direct.sampleCount = right.sampleCount;
  direct.computeImpurity(f.X.view, f.Y.view);
  for (size_t k = 0; k < 6; ++k) {
    EXPECT_NEAR(right.pairSums[k], direct.pairSums[k], 1e-9 * direct.pairSums[k]);
    EXPECT_NEAR(right.pairSquareSums[k], direct.pairSquareSums[k], 1e-9 * direct.pairSquareSums[k]);
  }
  EXPECT_NEAR(right.impurity, direct.impurity, 1e-12);
}

TEST(NodeCS, EvaluateSplitAllocatesNothing) {
  TrialFixture f;
  const uint64_t before = testing::allocationsOnThisThread();
  for (int trial = 0; trial < 10; ++trial) {
    f.root->threshold = static_cast<float>(trial * 10);
    f.root->evaluateSplit(f.X.view, f.Y.view);
    f.root->splitGain(f.X.view, f.Y.view);
  }
  EXPECT_EQ(testing::allocationsOnThisThread(), before);
}

TEST(NodeCS, AppliedSplitSumsTheChildrensValueRows) {
  TrialFixture f;
  f.root->applySplit(f.X.view, f.Y.view);
  for (const Node* child : {f.root->left.get(), f.root->right.get()}) {
    std::vector<float> expected(3, 0.0f);
    for (const int32_t s : child->samples) {
      for (int32_t c = 0; c < 3; ++c) expected[static_cast<size_t>(c)] += f.Y.view(s, c);
    }
    EXPECT_EQ(child->distribution, expected);
    EXPECT_EQ(child->featureValues.size(), child->samples.size());
  }
}

}  // namespace
}  // namespace tarvic
