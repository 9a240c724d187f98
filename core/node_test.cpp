/*
 * Checks the gain a node computes for a trial split and the class shares it gives a leaf. The gain
 * tests overwrite the trial children's class counts before calling splitGain, so the expected
 * values follow from those counts, the Trial's sizes and a fixed parent impurity.
 */
#include "core/node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/growth.h"
#include "core/testing/fixtures.h"
#include "core/testing/node_fixture.h"

namespace tarvic {
namespace {

using testing::Matrix;
using testing::RootFixture;

// A classification root of impurity 0.5 whose trial children have the given counts.
struct GainFixture {
  GainFixture() : X(Matrix::column({0, 0, 0, 0})), Y(Matrix::column({0, 1, 0, 0})) {
    fixture = std::make_unique<RootFixture>("classification", X.view, Y.view, 2);
    createChildren(*fixture->node, fixture->w, fixture->root, fixture->left, fixture->right);
    // Replaces the root's own impurity, so each expected gain is 0.5 minus the weighted child
    // impurities.
    fixture->root.impurity = 0.5;
  }
  double gain(std::vector<int32_t> left, std::vector<int32_t> right, Trial& trial) {
    Node& node = *fixture->node;
    std::copy(left.begin(), left.end(), fixture->countsAt(fixture->trialLeft()));
    std::copy(right.begin(), right.end(), fixture->countsAt(fixture->trialRight()));
    return node.splitGain(fixture->w, fixture->root, trial);
  }
  // Declared before the fixture built from their views: members are destroyed in reverse order, so
  // both matrices outlast it.
  Matrix X;
  Matrix Y;
  std::unique_ptr<RootFixture> fixture;
};

TEST(NodeBase, SplitGainWeighsTheChildrenInSinglePrecision) {
  // Children of 2 and 2 samples, impurities 0.5 and 0, node impurity 0.5.
  GainFixture f;
  Trial even{2, 2};
  // 0.5 - (0.5 * 0.5 + 0.5 * 0) = 0.25.
  EXPECT_EQ(f.gain({1, 1}, {2, 0}, even), 0.25);
  EXPECT_EQ(even.leftImpurity, 0.5);
  EXPECT_EQ(even.rightImpurity, 0.0);

  // Weights 1/3 and 2/3 are rounded to float before they widen.
  const float third = 1.0f / 3.0f;
  const float twoThirds = 2.0f / 3.0f;
  Trial uneven{1, 2};
  EXPECT_EQ(f.gain({1, 0}, {1, 1}, uneven),
            0.5 - (static_cast<double>(third) * 0.0 + static_cast<double>(twoThirds) * 0.5));
}

TEST(NodeBase, SplitGainOfAnEmptyChildIsTheLowestAndComputesNothing) {
  GainFixture f;
  for (const int32_t rightCount : {0, -1}) {
    // 7 and 8 are markers that any write of the child impurities would replace; the expected gain
    // is the lowest float, widened to double.
    Trial trial{3, rightCount, 7.0, 8.0};
    EXPECT_EQ(f.gain({3, 0}, {0, 0}, trial), -3.4028234663852886e38);
    EXPECT_EQ(trial.leftImpurity, 7.0);
    EXPECT_EQ(trial.rightImpurity, 8.0);
  }
}

TEST(NodeBase, MakeLeafFinalisesTheStatistics) {
  const Matrix X = Matrix::column({0, 0, 0, 0});
  const Matrix Y = Matrix::column({1, 1, 0, 1});
  RootFixture f("classification", X.view, Y.view, 2);
  // One sample of class 0 and three of class 1 out of four.
  EXPECT_EQ(f.leafShares(), (std::vector<float>{0.25f, 0.75f}));
  EXPECT_EQ(f.counts(f.root.slot), (std::vector<int32_t>{1, 3}));  // untouched
}

}  // namespace
}  // namespace tarvic
