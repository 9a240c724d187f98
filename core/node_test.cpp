#include "core/node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/node_cl.h"
#include "core/random.h"
#include "core/testing/fixtures.h"
#include "core/testing/random_steps.h"

namespace tarvic {
namespace {

using testing::makeParams;
using testing::Matrix;
using testing::stepsSince;

constexpr uint32_t kSeed = 12345;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

Params sampling(int32_t mode, float rate = 1.0f, int32_t numClasses = 3) {
  Params p = makeParams("classification", numClasses, 1);
  p.samplingMode = mode;
  p.samplingRate = rate;
  return p;
}

struct Drawn {
  std::vector<int32_t> samples;
  float sampleCount;
  size_t featureValues;
  uint64_t steps;
};

Drawn draw(const Params& p, int32_t rows, const ClassIndexLists& lists = {}) {
  Matrix X(rows, 1);
  NodeCL root(0, p);
  srand(kSeed);
  root.drawSamples(X.view, lists);
  return {root.samples, root.sampleCount, root.featureValues.size(), stepsSince(kSeed)};
}

TEST(DrawSamples, AllSamplesTakesEveryRowAndNoDraw) {
  const Drawn d = draw(sampling(kAllSamples), 5);
  EXPECT_EQ(d.samples, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(d.sampleCount, 5.0f);
  EXPECT_EQ(d.featureValues, 5u);
  EXPECT_EQ(d.steps, 0u);
}

TEST(DrawSamples, BootstrapDrawsOneIndexPerRowAndSorts) {
  constexpr int32_t n = 50;
  const Drawn d = draw(sampling(kBootstrap), n);
  srand(kSeed);
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < n; ++i) expected.push_back(randomIndex(n));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(d.samples, expected);
  EXPECT_EQ(d.sampleCount, static_cast<float>(n));
  EXPECT_EQ(d.featureValues, static_cast<size_t>(n));
  EXPECT_EQ(d.steps, static_cast<uint64_t>(n));
}

TEST(DrawSamples, BootstrapReachesRowsBeyond32767) {
  const Drawn d = draw(sampling(kBootstrap), 40000);
  EXPECT_GT(d.samples.back(), 32767);
  const auto high =
      std::count_if(d.samples.begin(), d.samples.end(), [](int32_t s) { return s >= 20000; });
  EXPECT_NEAR(static_cast<double>(high), 20000.0, 600.0);
}

TEST(DrawSamples, SubsampleTakesOneDrawPerRowWhateverTheRate) {
  struct Case {
    float rate;
    size_t kept;
  };
  for (const Case c : {Case{1.0f, 20}, Case{2.0f, 20}, Case{-0.5f, 0}, Case{kNaN, 0}}) {
    const Drawn d = draw(sampling(kSubsample, c.rate), 20);
    EXPECT_EQ(d.samples.size(), c.kept) << "rate " << c.rate;
    EXPECT_EQ(d.steps, 20u) << "rate " << c.rate;
  }
}

TEST(DrawSamples, SubsampleKeepsTheRowsWhoseFractionIsAtMostTheRate) {
  const float rate = 0.3f;
  const Drawn d = draw(sampling(kSubsample, rate), 200);
  srand(kSeed);
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < 200; ++i) {
    if (static_cast<float>(rand()) / 32767.0f <= rate) expected.push_back(i);
  }
  EXPECT_EQ(d.samples, expected);
  EXPECT_GT(expected.size(), 40u);
  EXPECT_LT(expected.size(), 80u);
}

TEST(DrawSamples, BalancedBootstrapDrawsTheShortestLengthPerClass) {
  const ClassIndexLists lists = {
      {10, 11, 12, 13, 14}, {20, 21}, {30, 31, 32, 33, 34, 35, 36, 37, 38}};
  const Drawn d = draw(sampling(kBalancedBootstrap), 40, lists);
  EXPECT_EQ(d.steps, 6u);
  ASSERT_EQ(d.samples.size(), 6u);
  EXPECT_TRUE(std::is_sorted(d.samples.begin(), d.samples.end()));
  // Two entries per class, class 0 drawn first.
  srand(kSeed);
  std::vector<int32_t> expected;
  for (const auto& list : lists) {
    for (int k = 0; k < 2; ++k)
      expected.push_back(list[static_cast<size_t>(randomIndex(static_cast<int32_t>(list.size())))]);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(d.samples, expected);
}

TEST(DrawSamples, NothingToDrawGivesAnEmptyListAndNoDraw) {
  const ClassIndexLists oneEmpty = {{1, 2}, {}, {3}};
  const Drawn cases[] = {
      draw(sampling(kBalancedBootstrap), 5, oneEmpty),
      draw(sampling(kBalancedBootstrap, 1.0f, 0), 5),
      draw(sampling(4), 5),
      draw(sampling(-1), 5),
      draw(sampling(kBootstrap), 0),
  };
  for (const Drawn& d : cases) {
    EXPECT_TRUE(d.samples.empty());
    EXPECT_EQ(d.sampleCount, 0.0f);
    EXPECT_EQ(d.steps, 0u);
  }
}

TEST(NodeBase, DrawFeatureResetsTheThresholdAndTakesOneDraw) {
  Params p = makeParams("classification", 2, 7);
  NodeCL node(0, p);
  node.threshold = 3.5f;
  srand(kSeed);
  node.drawFeature();
  EXPECT_EQ(node.threshold, 0.0f);
  EXPECT_EQ(stepsSince(kSeed), 1u);
  srand(kSeed);
  EXPECT_EQ(node.feature, randomIndex(7));
}

TEST(NodeBase, ScanFeatureCachesValuesAndNaNNeverReplacesABound) {
  const Matrix X = Matrix::column({kNaN, 4.0f, -1.0f, kNaN, 9.0f});
  NodeCL node(0, makeParams("classification", 2, 1));
  node.samples = {1, 2, 3, 4};
  node.featureValues.resize(4);
  node.scanFeature(X.view);
  EXPECT_EQ(node.minValue, -1.0f);
  EXPECT_EQ(node.maxValue, 9.0f);
  EXPECT_EQ(node.featureValues[0], 4.0f);
  EXPECT_TRUE(std::isnan(node.featureValues[2]));

  node.samples = {0, 1, 2};
  node.scanFeature(X.view);
  EXPECT_TRUE(std::isnan(node.minValue));
  EXPECT_TRUE(std::isnan(node.maxValue));
}

TEST(NodeBase, DrawThresholdRoundsEveryStepToSinglePrecision) {
  // Seed 2026 draws r = 28110. Worked out with exact arithmetic:
  //   q = fl(28110 / 32767), d = fl(max - min), p = fl(q * d), t = fl(p + min)
  // gives 0x1.9ee92p+8, while one fused rounding of q * d + min, or the whole formula in
  // double, give 0x1.9ee91ep+8: a wider or contracted computation changes the threshold.
  NodeCL node(0, makeParams("classification", 2, 1));
  node.minValue = 0x1.dbd8c8p+5f;
  node.maxValue = 0x1.d9cb7cp+8f;
  srand(2026);
  EXPECT_EQ(rand(), 28110);
  srand(2026);
  node.drawThreshold();
  EXPECT_EQ(node.threshold, 0x1.9ee92p+8f);

  const float q = 28110.0f / 32767.0f;
  EXPECT_NE(std::fma(q, node.maxValue - node.minValue, node.minValue), node.threshold);
  EXPECT_NE(static_cast<float>((28110.0 / 32767.0) *
                                   (static_cast<double>(node.maxValue) - node.minValue) +
                               node.minValue),
            node.threshold);
}

TEST(NodeBase, DrawThresholdOverOneValueYieldsIt) {
  NodeCL node(0, makeParams("classification", 2, 1));
  node.minValue = node.maxValue = 2.75f;
  for (uint32_t seed = 0; seed < 20; ++seed) {
    srand(seed);
    node.drawThreshold();
    EXPECT_EQ(node.threshold, 2.75f);
  }
}

TEST(NodeBase, EqualValuesAndNaNGoLeft) {
  const Matrix X = Matrix::column({1.0f, 1.5f, kNaN, 2.0f});
  NodeCL node(0, makeParams("classification", 2, 1));
  node.feature = 0;
  node.threshold = 1.5f;
  EXPECT_FALSE(node.goesRight(X.view, 0));
  EXPECT_FALSE(node.goesRight(X.view, 1));
  EXPECT_FALSE(node.goesRight(X.view, 2));
  EXPECT_TRUE(node.goesRight(X.view, 3));
}

TEST(NodeBase, SplitGainWeighsTheChildrenInSinglePrecision) {
  // Children of 2 and 2 samples, impurities 0.5 and 0, node impurity 0.5.
  const Matrix X = Matrix::column({0.0f, 0.0f, 0.0f, 0.0f});
  const Matrix Y = Matrix::column({0.0f, 1.0f, 0.0f, 0.0f});
  NodeCL node(0, makeParams("classification", 2, 1));
  node.impurity = 0.5;
  node.createChildren();
  node.left->sampleCount = 2.0f;
  node.left->distribution = {1.0f, 1.0f};
  node.right->sampleCount = 2.0f;
  node.right->distribution = {2.0f, 0.0f};
  EXPECT_EQ(node.splitGain(X.view, Y.view), 0.25);
  EXPECT_EQ(node.gain, 0.25);

  // Weights 1/3 and 2/3 are rounded to float before they widen.
  node.left->sampleCount = 1.0f;
  node.left->distribution = {1.0f, 0.0f};
  const float third = 1.0f / 3.0f;
  const float twoThirds = 2.0f / 3.0f;
  node.right->distribution = {1.0f, 1.0f};
  EXPECT_EQ(node.splitGain(X.view, Y.view),
            0.5 - (static_cast<double>(third) * 0.0 + static_cast<double>(twoThirds) * 0.5));
}

TEST(NodeBase, SplitGainOfAnEmptyChildIsTheLowestAndComputesNothing) {
  const Matrix X = Matrix::column({0.0f});
  const Matrix Y = Matrix::column({0.0f});
  NodeCL node(0, makeParams("classification", 2, 1));
  node.impurity = 0.5;
  node.createChildren();
  node.left->impurity = 7.0;
  node.right->impurity = 8.0;
  node.left->sampleCount = 3.0f;
  for (const float rightCount : {0.0f, kNaN}) {
    node.right->sampleCount = rightCount;
    EXPECT_EQ(node.splitGain(X.view, Y.view), -3.4028234663852886e38);
    EXPECT_EQ(node.left->impurity, 7.0);
    EXPECT_EQ(node.right->impurity, 8.0);
  }
}

TEST(NodeBase, MakeLeafFinalisesAndDeletesChildrenOnlyWhenAsked) {
  NodeCL node(0, makeParams("classification", 2, 1));
  node.distribution = {1.0f, 3.0f};
  node.makeLeaf(false);
  EXPECT_TRUE(node.isLeaf);
  EXPECT_EQ(node.distribution, (std::vector<float>{0.25f, 0.75f}));

  NodeCL parent(0, makeParams("classification", 2, 1));
  parent.distribution = {2.0f, 2.0f};
  parent.createChildren();
  parent.makeLeaf(true);
  EXPECT_EQ(parent.left, nullptr);
  EXPECT_EQ(parent.right, nullptr);
  EXPECT_EQ(parent.distribution, (std::vector<float>{0.5f, 0.5f}));
}

TEST(NodeBase, WriteDistributionFillsOneRowColumnMajor) {
  NodeCL node(0, makeParams("classification", 3, 1));
  node.distribution = {0.1f, 0.2f, 0.7f};
  std::vector<float> buffer(30, -1.0f);
  MatrixView out(10, 3, buffer.data());
  node.writeDistribution(out, 3);
  for (size_t i = 0; i < buffer.size(); ++i) {
    const bool written = i == 3 || i == 13 || i == 23;
    EXPECT_EQ(buffer[i], written ? node.distribution[i / 10] : -1.0f) << i;
  }
}

}  // namespace
}  // namespace tarvic
