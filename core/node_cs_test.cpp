#include "core/node_cs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "core/random.h"
#include "core/testing/allocation_hooks.h"
#include "core/testing/fixtures.h"
#include "core/testing/node_fixture.h"

namespace tarvic {
namespace {

using testing::Matrix;
using testing::RootFixture;

// The root's pair sums and square sums.
std::pair<std::vector<double>, std::vector<double>> pairSumsOf(RootFixture& f, int32_t slot) {
  const int32_t slots = f.node->numClasses() * (f.node->numClasses() - 1);
  const double* sums = f.node->pairSums(f.w, slot);
  return {{sums, sums + slots}, {sums + slots, sums + 2 * slots}};
}

TEST(PairSlot, ListsOrderedPairsRowByRowWithoutTheDiagonal) {
  const int32_t pairs[][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
  for (int32_t slot = 0; slot < 6; ++slot) {
    EXPECT_EQ(pairSlot(pairs[slot][0], pairs[slot][1], 3), slot);
  }
  EXPECT_EQ(pairSlot(4, 3, 5), 4 * 4 + 3);
}

TEST(BuildPairCosts, HoldsHowFarEachClassExceedsTheOther) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  Matrix Y = {{1, 3, 2}, {5, 5, 5}, {0.1f, kNaN, 0.35f}};
  buildPairCosts(Y.view);
  ASSERT_TRUE(Y.view.ownsPairCosts());
  EXPECT_EQ(Y.view.pairCount(), 6);
  const float* table = Y.view.pairCosts();
  // Row (1, 3, 2), slots (0,1) (0,2) (1,0) (1,2) (2,0) (2,1).
  EXPECT_EQ(std::vector<float>(table, table + 6), (std::vector<float>{2, 1, 0, 0, 0, 1}));
  EXPECT_EQ(std::vector<float>(table + 6, table + 12), std::vector<float>(6, 0.0f));
  EXPECT_EQ(table[12 + pairSlot(0, 2, 3)], static_cast<float>(double{0.35f} - double{0.1f}));
  EXPECT_EQ(table[12 + pairSlot(2, 0, 3)], 0.0f);
  // A NaN lands in the slot of the lower class towards the higher one, the other stays 0.
  EXPECT_TRUE(std::isnan(table[12 + pairSlot(0, 1, 3)]));
  EXPECT_EQ(table[12 + pairSlot(1, 0, 3)], 0.0f);
  EXPECT_TRUE(std::isnan(table[12 + pairSlot(1, 2, 3)]));
  EXPECT_EQ(table[12 + pairSlot(2, 1, 3)], 0.0f);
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
    RootFixture f("costsensitive", c.rows.view, c.rows.view, c.rows.view.cols());
    const auto sums = pairSumsOf(f, f.root.slot);
    EXPECT_EQ(sums.first, c.sums);
    EXPECT_EQ(sums.second, c.squareSums);
    EXPECT_EQ(f.root.impurity, c.impurity);
    EXPECT_EQ(
        pairImpurity(c.sums.data(), c.squareSums.data(), c.rows.view.cols(), f.root.sampleCount()),
        c.impurity);
  }
}

TEST(NodeCS, EmptyNodeHasTheLargestImpurity) {
  const std::vector<double> zeros(2, 0.0);
  EXPECT_EQ(pairImpurity(zeros.data(), zeros.data(), 2, 0.0f), 3.4028234663852886e38);
}

TEST(NodeCS, ZeroSumsGiveUniformShares) {
  Matrix Y = {{0, 0}, {0, 0}};
  buildPairCosts(Y.view);
  RootFixture f("costsensitive", Y.view, Y.view, 2);
  std::vector<float> shares(2);
  f.node->makeLeaf(f.w, f.root, shares.data());
  EXPECT_EQ(shares, (std::vector<float>{0.5f, 0.5f}));
}

// A root over 40 random value rows of 3 classes, after one trial.
struct TrialFixture {
  TrialFixture() : X(40, 1), Y(40, 3) {
    srand(11);
    for (int32_t s = 0; s < 40; ++s) {
      X.view(s, 0) = static_cast<float>(rand() % 100);
      for (int32_t c = 0; c < 3; ++c) Y.view(s, c) = static_cast<float>(rand() % 1000) / 7.0f;
    }
    buildPairCosts(Y.view);
    root = std::make_unique<RootFixture>("costsensitive", X.view, Y.view, 3);
    trial = root->trial(0, 41.5f);
  }
  Matrix X;
  Matrix Y;
  std::unique_ptr<RootFixture> root;
  Trial trial;
};

TEST(NodeCS, TrialListsTheLeftChildsSamplesInOrder) {
  TrialFixture f;
  EXPECT_EQ(f.trial.leftCount + f.trial.rightCount, 40);
  std::vector<int32_t> expectLeft;
  for (int32_t s = 0; s < 40; ++s) {
    if (!(f.X.view(s, 0) > 41.5f)) expectLeft.push_back(s);
  }
  ASSERT_EQ(f.trial.leftCount, static_cast<int32_t>(expectLeft.size()));
  const std::vector<int32_t>& listed = f.root->w.trialSamples;
  EXPECT_EQ(std::vector<int32_t>(listed.begin(), listed.begin() + f.trial.leftCount), expectLeft);
}

TEST(NodeCS, RightChildSumsBySubtractionMatchTheDirectSums) {
  TrialFixture f;
  RootFixture& r = *f.root;
  r.node->splitGain(r.w, r.root, f.trial);
  const auto right = pairSumsOf(r, r.w.trialRight);

  // The same samples summed directly.
  std::vector<double> sums(6, 0.0);
  std::vector<double> squares(6, 0.0);
  for (int32_t s = 0; s < 40; ++s) {
    if (!(f.X.view(s, 0) > 41.5f)) continue;
    for (int32_t k = 0; k < 6; ++k) {
      const double v = f.Y.view.pairCosts()[s * 6 + k];
      sums[static_cast<size_t>(k)] += v;
      squares[static_cast<size_t>(k)] += v * v;
    }
  }
  for (size_t k = 0; k < 6; ++k) {
    EXPECT_NEAR(right.first[k], sums[k], 1e-9 * sums[k]);
    EXPECT_NEAR(right.second[k], squares[k], 1e-9 * squares[k]);
  }
  EXPECT_NEAR(f.trial.rightImpurity,
              pairImpurity(sums.data(), squares.data(), 3, static_cast<float>(f.trial.rightCount)),
              1e-12);
}

TEST(NodeCS, EvaluateSplitAllocatesNothing) {
  TrialFixture f;
  RootFixture& r = *f.root;
  const uint64_t before = testing::allocationsOnThisThread();
  for (int trial = 0; trial < 10; ++trial) {
    Trial t;
    r.node->evaluateSplit(r.w, r.root, r.values, static_cast<float>(trial * 10), t);
    r.node->splitGain(r.w, r.root, t);
  }
  EXPECT_EQ(testing::allocationsOnThisThread(), before);
}

TEST(NodeCS, AppliedSplitSumsTheChildrensValueRows) {
  TrialFixture f;
  RootFixture& r = *f.root;
  r.node->splitGain(r.w, r.root, f.trial);
  r.apply(f.trial, 41.5f);
  for (const NodeRecord* child : {&r.left, &r.right}) {
    std::vector<float> expected(3, 0.0f);
    for (const int32_t s : r.samplesOf(*child)) {
      for (int32_t c = 0; c < 3; ++c) expected[static_cast<size_t>(c)] += f.Y.view(s, c);
    }
    EXPECT_EQ(r.distribution(child->slot), expected);
  }
  // The children keep the best trial's pair sums for their own searches.
  EXPECT_EQ(pairSumsOf(r, r.left.slot), pairSumsOf(r, r.w.bestLeft));
  EXPECT_EQ(pairSumsOf(r, r.right.slot), pairSumsOf(r, r.w.bestRight));
}

}  // namespace
}  // namespace tarvic
