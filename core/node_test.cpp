/*
 * Tests what the node types have in common, using the classification node: drawing samples and
 * features, scanning values, drawing thresholds, sending samples left or right, gains, leaves and
 * child records. Tests of random behaviour seed the generator, run the code, then seed it again
 * and replay the draws they expect. stepsSince tells how many draws were taken since a seed. That
 * number is checked as well as the result, because one draw more or less would shift everything
 * drawn afterwards.
 */
#include "core/node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/node_cl.h"
#include "core/random.h"
#include "core/testing/fixtures.h"
#include "core/testing/node_fixture.h"
#include "core/testing/random_steps.h"

namespace tarvic {
namespace {

using testing::makeParams;
using testing::Matrix;
using testing::RootFixture;
using testing::stepsSince;

constexpr uint32_t kSeed = 12345;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

Params sampling(int32_t mode, float rate = 1.0f, int32_t numClasses = 3) {
  Params p = makeParams("classification", numClasses, 1);
  p.samplingMode = mode;
  p.samplingRate = rate;
  return p;
}

// What one call of drawSamples leaves behind, copied out because the workspace ends with draw().
struct Drawn {
  std::vector<int32_t> samples;
  float sampleCount;
  size_t featureValues;
  uint64_t steps;
};

Drawn draw(const Params& p, int32_t rows, const ClassIndexLists& lists = {}) {
  Matrix X(rows, 1);
  Matrix Y(rows, 1);
  NodeCL node(p, X.view, Y.view);
  Workspace w(node);
  testing::sampleBuffer(w, 0) = {99, 98};  // replaced, not appended to
  // Seeding comes right before the call, so the steps counted at the end belong to drawSamples and
  // to nothing in the setup.
  srand(kSeed);
  const NodeRecord root = node.drawSamples(w, lists);
  const std::vector<int32_t>& samples = testing::sampleBuffer(w, 0);
  return {{samples.begin() + root.begin, samples.begin() + root.end},
          root.sampleCount(),
          testing::valueBuffer(w, 0).size(),
          stepsSince(kSeed)};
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
  // The draws are replayed in their own order and sorted afterwards. Repeated indices stay, as a
  // bootstrap needs them.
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
  // Half of the 40000 rows lie at 20000 or above, so about 20000 hits are expected. The standard
  // deviation is 100, which makes the tolerance six of them.
  EXPECT_NEAR(static_cast<double>(high), 20000.0, 600.0);
}

TEST(DrawSamples, SubsampleTakesOneDrawPerRowWhateverTheRate) {
  struct Case {
    float rate;
    size_t kept;
  };
  // The fraction compared with the rate lies between 0 and 1, so rates 1 and 2 keep every row and
  // -0.5 keeps none. A comparison with NaN is false, which keeps none either. The draws are taken
  // all the same.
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
    // At rate 0.3 a row stays when its draw is at most 9830, as 9831 / 32767 is just above 0.3.
    // About 60 of 200 rows are expected, and the bounds below lie some three standard deviations
    // away.
    if (static_cast<float>(rand()) / 32767.0f <= rate) expected.push_back(i);
  }
  EXPECT_EQ(d.samples, expected);
  EXPECT_GT(expected.size(), 40u);
  EXPECT_LT(expected.size(), 80u);
}

TEST(DrawSamples, BalancedBootstrapDrawsTheShortestLengthPerClass) {
  // The shortest list has 2 entries, so 3 classes take 2 draws apiece, 6 in all. The index ranges
  // over a class's whole list, so the longer lists can give any of their entries.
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
  // One empty class brings the shortest length down to 0, so the other classes give nothing
  // either. The remaining cases have no classes, a mode that draws nothing (4 and -1) or no rows.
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

TEST(NodeBase, DrawFeatureTakesOneDraw) {
  Matrix X(3, 7);
  Matrix Y(3, 1);
  NodeCL node(makeParams("classification", 2, 7), X.view, Y.view);
  srand(kSeed);
  const int32_t feature = node.drawFeature();
  EXPECT_EQ(stepsSince(kSeed), 1u);
  srand(kSeed);
  EXPECT_EQ(feature, randomIndex(7));
}

TEST(NodeBase, ScanFeatureCachesValuesAndRangesOverTheValuesThatAreNotNaN) {
  // A column of 40 rows, so that sparse nodes read rows of X and dense ones the column.
  std::vector<float> column(40, 5.0f);
  // NaN sits at rows 0, 3 and 6, so a case can begin with it, end with it or hold nothing else.
  const std::vector<float> head = {kNaN, 4.0f, -1.0f, kNaN, 9.0f, 2.0f, kNaN, 3.0f, 8.5f, -3.0f};
  std::copy(head.begin(), head.end(), column.begin());
  Matrix X(40, 3);
  for (int32_t s = 0; s < 40; ++s) {
    // The neighbouring columns hold constants outside the range of the middle one, so reading the
    // wrong column shows up in the range.
    X.view(s, 0) = -7.0f;
    X.view(s, 1) = column[static_cast<size_t>(s)];
    X.view(s, 2) = 7.0f;
  }
  Matrix Y(40, 1);
  const NodeCL node(makeParams("classification", 2, 3), X.view, Y.view);
  struct Case {
    std::vector<int32_t> samples;
    float low;
    float high;
  };
  std::vector<int32_t> dense;
  for (int32_t s = 1; s < 40; ++s) dense.push_back(s);
  // Samples 1 to 4 have the values 4, -1, NaN and 9, hence the range -1 to 9. With NaN alone, as
  // in {0, 3, 6}, both ends are NaN.
  const Case cases[] = {
      {{1, 2, 3, 4}, -1.0f, 9.0f}, {{1, 2, 3, 5, 6, 7, 8, 9, 9}, -3.0f, 8.5f},
      {{2}, -1.0f, -1.0f},         {{0, 1, 2, 4, 5, 7, 8}, -1.0f, 9.0f},
      {{0, 3, 6}, kNaN, kNaN},     {{0, 0, 3, 6, 6, 2}, -1.0f, -1.0f},
      {{3, 8, 6}, 8.5f, 8.5f},     {dense, -3.0f, 9.0f},
  };
  for (const Case& c : cases) {
    Workspace w(node);
    testing::sampleBuffer(w, 0) = c.samples;
    std::vector<float> values(c.samples.size());
    const NodeRecord record{0, 0, 0, static_cast<int32_t>(c.samples.size()), 0, 4, 0.0};
    const ValueRange range = node.scanFeature(w, record, 1, values.data());
    for (size_t k = 0; k < c.samples.size(); ++k) {
      const float expected = column[static_cast<size_t>(c.samples[k])];
      EXPECT_TRUE(values[k] == expected || (std::isnan(expected) && std::isnan(values[k])));
    }
    if (std::isnan(c.low)) {
      EXPECT_TRUE(std::isnan(range.low) && std::isnan(range.high));
    } else {
      EXPECT_EQ(range.low, c.low);
      EXPECT_EQ(range.high, c.high);
    }
    // Several features scanned in one pass give each the same values and range.
    const int32_t features[] = {0, 1, 2};
    std::vector<float> together(3 * c.samples.size());
    ValueRange ranges[3];
    node.scanFeatures(w, record, features, 3, together.data(), ranges);
    EXPECT_EQ(ranges[0].low, -7.0f);
    EXPECT_EQ(ranges[2].high, 7.0f);
    // The second feature's values start one node length in. Comparing bytes also covers the NaN
    // entries, which == would reject.
    EXPECT_EQ(std::memcmp(together.data() + c.samples.size(), values.data(),
                          values.size() * sizeof(float)),
              0);
    EXPECT_EQ(std::memcmp(&ranges[1], &range, sizeof range), 0);
  }
}

TEST(NodeBase, DrawThresholdRoundsEveryStepToSinglePrecision) {
  // Seed 2026 draws r = 28110. Worked out with exact arithmetic:
  //   q = fl(28110 / 32767), d = fl(max - min), p = fl(q * d), t = fl(p + min)
  // gives 0x1.9ee92p+8, while one fused rounding of q * d + min, or the whole formula in
  // double, give 0x1.9ee91ep+8: a wider or contracted computation changes the threshold.
  const ValueRange range{0x1.dbd8c8p+5f, 0x1.d9cb7cp+8f};
  srand(2026);
  EXPECT_EQ(rand(), 28110);
  // The check above used up the first draw, so the seed is set again for drawThreshold to get the
  // same 28110.
  srand(2026);
  const float threshold = Node::drawThreshold(range);
  EXPECT_EQ(threshold, 0x1.9ee92p+8f);
  EXPECT_EQ(stepsSince(2026), 1u);

  const float q = 28110.0f / 32767.0f;
  // Both other ways of computing must miss the threshold. Otherwise this range and seed could not
  // tell them from the stepwise rounding.
  EXPECT_NE(std::fma(q, range.high - range.low, range.low), threshold);
  EXPECT_NE(static_cast<float>((28110.0 / 32767.0) * (static_cast<double>(range.high) - range.low) +
                               range.low),
            threshold);
}

TEST(NodeBase, DrawThresholdOverOneValueYieldsIt) {
  for (uint32_t seed = 0; seed < 20; ++seed) {
    srand(seed);
    // The span is 0, so whatever fraction is drawn adds nothing to 2.75.
    EXPECT_EQ(Node::drawThreshold({2.75f, 2.75f}), 2.75f);
  }
}

TEST(NodeBase, EqualValuesAndNaNGoLeft) {
  EXPECT_FALSE(Node::goesRight(1.0f, 1.5f));
  EXPECT_FALSE(Node::goesRight(1.5f, 1.5f));
  EXPECT_FALSE(Node::goesRight(kNaN, 1.5f));
  EXPECT_FALSE(Node::goesRight(2.0f, kNaN));
  EXPECT_TRUE(Node::goesRight(2.0f, 1.5f));
}

// Every length up to 64 (whole vectors and a tail), values with ties, NaN, signed zeros and
// infinities against thresholds among them: bit i is position i going left.
TEST(NodeBase, LeftSetMarksExactlyThePositionsThatGoLeft) {
  const float inf = std::numeric_limits<float>::infinity();
  const float pattern[] = {1.0f, kNaN, -0.0f, 0.0f, 2.5f, -inf, inf, 1.0f, -3.0f, 2.5f, kNaN};
  std::vector<float> values(64);
  // 7 and 11 have no common factor, so any eleven positions in a row hold the whole pattern, in
  // the order 0, 7, 3, 10 and so on.
  for (size_t i = 0; i < values.size(); ++i) values[i] = pattern[(i * 7) % 11];
  for (const float threshold : {1.0f, 0.0f, -0.0f, 2.4f, -inf, inf, kNaN}) {
    for (int32_t count = 1; count <= 64; ++count) {
      uint64_t expected = 0;
      for (int32_t i = 0; i < count; ++i) {
        // The 1 has to be 64 bits wide before the shift, since positions go up to 63.
        if (!Node::goesRight(values[i], threshold)) expected |= uint64_t{1} << i;
      }
      EXPECT_EQ(Node::leftSetOf(values.data(), count, threshold), expected)
          << "threshold " << threshold << ", " << count << " values";
    }
  }
}

// A classification root of impurity 0.5 whose trial children have the given counts.
struct GainFixture {
  GainFixture() : X(Matrix::column({0, 0, 0, 0})), Y(Matrix::column({0, 1, 0, 0})) {
    fixture = std::make_unique<RootFixture>("classification", X.view, Y.view, 2);
    fixture->node->createChildren(fixture->w, fixture->root, fixture->left, fixture->right);
    // The labels 0, 1, 0, 0 would give 1 - (9/16 + 1/16) = 0.375. Setting 0.5 by hand keeps the
    // expected gains simple.
    fixture->root.impurity = 0.5;
  }
  // Puts the given class counts where a trial would have left them, so splitGain can be tested
  // without running one. The counts in trial are the caller's and have to fit.
  double gain(std::vector<float> left, std::vector<float> right, Trial& trial) {
    Node& node = *fixture->node;
    std::copy(left.begin(), left.end(), fixture->distributionAt(fixture->trialLeft()));
    std::copy(right.begin(), right.end(), fixture->distributionAt(fixture->trialRight()));
    return node.splitGain(fixture->w, fixture->root, trial);
  }
  Matrix X;
  Matrix Y;
  // Declared after X and Y and so destroyed before them, because the node keeps using their views.
  std::unique_ptr<RootFixture> fixture;
};

TEST(NodeBase, SplitGainWeighsTheChildrenInSinglePrecision) {
  // Children of 2 and 2 samples, impurities 0.5 and 0, node impurity 0.5.
  GainFixture f;
  Trial even{2, 2};
  // The gain is 0.5 - (0.5 * 0.5 + 0.5 * 0) = 0.25.
  EXPECT_EQ(f.gain({1.0f, 1.0f}, {2.0f, 0.0f}, even), 0.25);
  EXPECT_EQ(even.leftImpurity, 0.5);
  EXPECT_EQ(even.rightImpurity, 0.0);

  // Weights 1/3 and 2/3 are rounded to float before they widen.
  const float third = 1.0f / 3.0f;
  const float twoThirds = 2.0f / 3.0f;
  Trial uneven{1, 2};
  // About 0.5 - 2/3 * 0.5 = 0.1667. The expected value widens the float weights to double, since
  // weights computed in double would differ in the last digits.
  EXPECT_EQ(f.gain({1.0f, 0.0f}, {1.0f, 1.0f}, uneven),
            0.5 - (static_cast<double>(third) * 0.0 + static_cast<double>(twoThirds) * 0.5));
}

TEST(NodeBase, SplitGainOfAnEmptyChildIsTheLowestAndComputesNothing) {
  GainFixture f;
  for (const int32_t rightCount : {0, -1}) {
    // 7 and 8 are marks that no impurity of two classes could equal. Finding them afterwards shows
    // that the call left both fields alone.
    Trial trial{3, rightCount, 7.0, 8.0};
    EXPECT_EQ(f.gain({3.0f, 0.0f}, {0.0f, 0.0f}, trial), -3.4028234663852886e38);
    EXPECT_EQ(trial.leftImpurity, 7.0);
    EXPECT_EQ(trial.rightImpurity, 8.0);
  }
}

TEST(NodeBase, MakeLeafFinalisesTheStatistics) {
  const Matrix X = Matrix::column({0, 0, 0, 0});
  const Matrix Y = Matrix::column({1, 1, 0, 1});
  RootFixture f("classification", X.view, Y.view, 2);
  // The labels hold one 0 and three 1s, so the shares are 1/4 and 3/4.
  EXPECT_EQ(f.leafShares(), (std::vector<float>{0.25f, 0.75f}));
  EXPECT_EQ(f.distribution(f.root.slot), (std::vector<float>{1.0f, 3.0f}));  // untouched
}

TEST(NodeBase, CreateChildrenGivesHeapIdsAndTheOtherBuffer) {
  const Matrix X = Matrix::column({0, 1});
  const Matrix Y = Matrix::column({0, 1});
  RootFixture f("classification", X.view, Y.view, 2);
  NodeRecord left{};
  NodeRecord right{};
  f.node->createChildren(f.w, f.root, left, right);
  EXPECT_EQ(left.id, 1);
  EXPECT_EQ(right.id, 2);
  EXPECT_EQ(left.depth, 1);
  EXPECT_EQ(left.buffer, 1);
  EXPECT_NE(left.slot, right.slot);
  // Node 5 at depth 2 in buffer 1, with positions 0 to 2. Children of node i get the ids 2i + 1
  // and 2i + 2, here 11 and 12, and go back to buffer 0, as the two buffers alternate with depth.
  const NodeRecord five{5, 2, 0, 2, 1, 8, 0.5};
  f.node->createChildren(f.w, five, left, right);
  EXPECT_EQ(left.id, 11);
  EXPECT_EQ(right.id, 12);
  EXPECT_EQ(right.buffer, 0);
  EXPECT_EQ(right.depth, 3);
}

}  // namespace
}  // namespace tarvic
