/*
 * Checks classification nodes against counts and impurities worked out by hand or by a plain loop
 * over the samples. Each test has the fixture build a root from feature and label matrices,
 * picking the node type by its name. A trial leaves its class counts in the trial slots; applying
 * it then fills the left and right child records.
 */
#include "core/node_cl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/testing/allocation_hooks.h"
#include "core/testing/fixtures.h"
#include "core/testing/node_fixture.h"

namespace tarvic {
namespace {

using testing::makeParams;
using testing::Matrix;
using testing::RootFixture;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The impurity is 1 less the sum of the squared class shares: labels 0, 1, 0, 1 give 1 - (0.25 +
// 0.25) = 0.5, four classes of one sample each 1 - 4/16 = 0.75.
TEST(NodeCL, GiniWorkedValues) {
  struct Case {
    std::vector<float> labels;
    int32_t numClasses;
    double impurity;
  };
  const Case cases[] = {
      {{1, 1, 1}, 2, 0.0},
      {{0, 1, 0, 1}, 2, 0.5},
      {{0, 1, 2, 3}, 4, 0.75},
      {{0, 0, 0}, 1, 0.0},
      {{2.9f, -0.7f, 0}, 3, 1.0 - (4.0 / 9 + 1.0 / 9)},  // classes 2, 0, 0
  };
  for (const Case& c : cases) {
    const Matrix Y = Matrix::column(c.labels);
    EXPECT_DOUBLE_EQ(RootFixture("classification", Y.view, Y.view, c.numClasses).root.impurity,
                     c.impurity);
  }
}

TEST(NodeCL, LabelsTruncateTowardZero) {
  // -0.7 must land in class 0: rounding down would give the invalid index -1.
  const Matrix Y = Matrix::column({2.9f, -0.7f, 1.99f});
  RootFixture f("classification", Y.view, Y.view, 3);
  EXPECT_EQ(f.counts(f.root.slot), (std::vector<int32_t>{1, 1, 1}));
}

TEST(NodeCL, EmptyNodeHasTheLargestImpurityAndNaNShares) {
  const Matrix Y = Matrix::column({});
  RootFixture f("classification", Y.view, Y.view, 2);
  // The largest finite float, exact in a double, so equality can be tested. The shares are 0 / 0,
  // hence NaN.
  EXPECT_EQ(f.root.impurity, 3.4028234663852886e38);
  const std::vector<float> shares = f.leafShares();
  EXPECT_TRUE(std::isnan(shares[0]));
  EXPECT_TRUE(std::isnan(shares[1]));
}

TEST(NodeCL, TrialAndAppliedSplitAgreeAndKeepTheParentsOrder) {
  // Feature values with a tie at the threshold and a NaN: both go left.
  const Matrix X = Matrix::column({3.0f, 1.0f, kNaN, 2.0f, 5.0f, 2.0f});
  const Matrix Y = Matrix::column({0, 1, 1, 0, 1, 0});
  RootFixture f("classification", X.view, Y.view, 2);
  // Samples 1, 3 and 5 go left by value and sample 2 as NaN; their classes 1, 0, 0 and 1 make two
  // of each.
  const Trial trial = f.trial(0, 2.0f);
  EXPECT_EQ(trial.leftCount, 4);
  EXPECT_EQ(trial.rightCount, 2);
  EXPECT_EQ(f.counts(f.trialLeft()), (std::vector<int32_t>{2, 2}));
  EXPECT_EQ(f.counts(f.trialRight()), (std::vector<int32_t>{1, 1}));

  f.apply(trial, 2.0f);
  EXPECT_EQ(f.samplesOf(f.left), (std::vector<int32_t>{1, 2, 3, 5}));
  EXPECT_EQ(f.samplesOf(f.right), (std::vector<int32_t>{0, 4}));
  EXPECT_EQ(f.left.sampleCount(), 4.0f);
  EXPECT_EQ(f.right.sampleCount(), 2.0f);
  EXPECT_EQ(f.counts(f.left.slot), (std::vector<int32_t>{2, 2}));
  EXPECT_EQ(f.counts(f.right.slot), (std::vector<int32_t>{1, 1}));
  // The classes moved with their samples: the children's own trials count them.
  const std::vector<uint8_t>& classes =
      f.scratch<NodeCL::Scratch>().classes[f.left.buffer].as<uint8_t>();
  // The left child's classes come first (samples 1, 2, 3, 5), then the right's (samples 0, 4). Two
  // classes fit byte indices, hence the narrow list.
  EXPECT_EQ(std::vector<uint8_t>(classes.begin(), classes.begin() + 6),
            (std::vector<uint8_t>{1, 1, 0, 0, 0, 1}));
}

TEST(NodeCL, ManyClassesCountTheRightChildAndSubtractForTheLeft) {
  const Matrix X = Matrix::column({1, 2, 3, 4, 5, 6, 7});
  const Matrix Y = Matrix::column({2, 0, 2, 1, 2, 1, 0});
  RootFixture f("classification", X.view, Y.view, 3);
  // Samples 3 to 6 go right, with classes 1, 2, 1, 0. The node's counts are 2, 2, 3, which leaves
  // 1, 0, 2 for the left child.
  const Trial trial = f.trial(0, 3.5f);
  EXPECT_EQ(trial.leftCount, 3);
  EXPECT_EQ(f.counts(f.trialRight()), (std::vector<int32_t>{1, 2, 1}));
  EXPECT_EQ(f.counts(f.trialLeft()), (std::vector<int32_t>{1, 0, 2}));
}

TEST(NodeCL, TrialCountsOfLargeNodesMatchACountBySample) {
  // Runs of one class, node sizes on both sides of where counting changes its method, and
  // more classes than it handles that way.
  const struct {
    int32_t classes;
    int32_t samples;
  } cases[] = {{3, 31}, {3, 32}, {5, 203}, {26, 1001}, {300, 130}};
  for (const auto& c : cases) {
    Matrix X(c.samples, 1);
    std::vector<float> labels;
    for (int32_t s = 0; s < c.samples; ++s) {
      // Values cycle through 0 to 10 while labels change every nine samples, so the runs of one
      // class are spread over both children.
      X.view(s, 0) = static_cast<float>((s * 7) % 11);
      labels.push_back(static_cast<float>((s / 9) % c.classes));
    }
    const Matrix Y = Matrix::column(labels);
    RootFixture f("classification", X.view, Y.view, c.classes);
    const Trial trial = f.trial(0, 4.5f);
    std::vector<int32_t> right(static_cast<size_t>(c.classes), 0);
    for (int32_t s = 0; s < c.samples; ++s) {
      if (X.view(s, 0) > 4.5f) ++right[static_cast<size_t>(labels[static_cast<size_t>(s)])];
    }
    EXPECT_EQ(f.counts(f.trialRight()), right) << c.classes << " x " << c.samples;
    EXPECT_EQ(trial.leftCount + trial.rightCount, c.samples);
  }
}

TEST(NodeCL, EvaluateSplitAllocatesNothing) {
  Matrix X(1000, 1);
  std::vector<float> labels;
  for (int32_t s = 0; s < 1000; ++s) {
    X.view(s, 0) = static_cast<float>(s % 17);
    labels.push_back(static_cast<float>(s % 3));
  }
  const Matrix Y = Matrix::column(labels);
  RootFixture f("classification", X.view, Y.view, 3);
  // A first trial outside the measurement lets storage that is sized on first use grow before
  // allocations are counted.
  f.trial(0, 8.0f);
  const uint64_t before = testing::allocationsOnThisThread();
  for (int trial = 0; trial < 10; ++trial) {
    Trial t;
    f.node->evaluateSplit(f.w, f.root, f.values, static_cast<float>(trial), t);
    f.node->splitGain(f.w, f.root, t);
  }
  EXPECT_EQ(testing::allocationsOnThisThread(), before);
}

}  // namespace
}  // namespace tarvic
