// The best-threshold rule: each drawn feature's split is the best of every threshold that
// separates its distinct values, tried here one by one through the node type's own trial.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/growth.h"
#include "core/node_cs.h"
#include "core/node_types.h"
#include "core/testing/fixtures.h"
#include "core/testing/node_fixture.h"
#include "core/testing/random_steps.h"
#include "core/testing/tree_compare.h"
#include "core/tree.h"
#include "core/value_order.h"

namespace tarvic {
namespace {

using testing::Matrix;
using testing::nodesOf;
using testing::RootFixture;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(SeparatingThreshold, LiesFromTheLowerValueUpToButBelowTheHigherOne) {
  const float one = 1.0f;
  const float next = std::nextafter(one, 2.0f);
  const float after = std::nextafter(next, 2.0f);
  struct Case {
    float a, b, expected;
  };
  const Case cases[] = {
      {1.0f, 2.0f, 1.5f},
      {-3.0f, 5.0f, 1.0f},
      {one, next, one},     // half an ulp rounds to the even 1
      {next, after, next},  // and here up to `after`: the lower value instead
      {-0.0f, FLT_TRUE_MIN, 0.0f},
      {-FLT_MAX, FLT_MAX, -FLT_MAX},  // the difference overflows
      {-kInf, 0.0f, -kInf},           // inf - inf in the middle
      {1.0f, kInf, 1.0f},
      {-kInf, kInf, -kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
    const float t = separatingThreshold(c.a, c.b);
    EXPECT_EQ(t, c.expected);
    EXPECT_FALSE(goesRight(c.a, t));
    EXPECT_TRUE(goesRight(c.b, t));
  }
}

TEST(ValueOrder, NaNFirstThenByValueAndEqualValuesByPositionAtEverySizeAndByRanks) {
  // Small counts sort by comparison, large ones by digits: the same order.
  for (const int32_t count : {7, 600, 5000}) {
    std::vector<float> values(static_cast<size_t>(count));
    srand(3);
    for (float& v : values) {
      const int r = rand() % 100;
      v = r < 5 ? kNaN : r < 10 ? -0.0f : static_cast<float>(rand() % 61 - 30) / 4.0f;
    }
    values[1] = -kInf;
    values[2] = kInf;
    ValueOrderBuffers buffers;
    buffers.reserve(count);
    const ValueOrder order = buffers.orderValues(values.data(), count);
    // By the ranks of a column that holds them among other rows: the same order.
    Matrix X(2 * count, 1);
    std::vector<int32_t> samples;
    for (int32_t i = 0; i < count; ++i) {
      X.view(2 * i + 1, 0) = values[static_cast<size_t>(i)];
      X.view(2 * i, 0) = static_cast<float>(i % 13) - 6.5f;
      samples.push_back(2 * i + 1);
    }
    const FeatureRanks ranks(X.view);
    ValueOrderBuffers rankBuffers;
    rankBuffers.reserve(count);
    const ValueOrder byRanks =
        rankBuffers.orderByRanks(values.data(), samples.data(), count, ranks, 0);
    EXPECT_EQ(byRanks.nanCount, order.nanCount);
    for (int32_t k = 0; k < count; ++k) {
      ASSERT_EQ(byRanks.position(k), order.position(k));
      ASSERT_EQ(byRanks.boundaryAt(k), order.boundaryAt(k));
    }
    std::vector<int32_t> expected;
    for (int32_t i = 0; i < count; ++i) {
      if (std::isnan(values[static_cast<size_t>(i)])) expected.push_back(i);
    }
    const auto nanCount = static_cast<int32_t>(expected.size());
    for (int32_t i = 0; i < count; ++i) {
      if (!std::isnan(values[static_cast<size_t>(i)])) expected.push_back(i);
    }
    std::stable_sort(expected.begin() + nanCount, expected.end(), [&](int32_t x, int32_t y) {
      return values[static_cast<size_t>(x)] < values[static_cast<size_t>(y)];
    });
    EXPECT_EQ(order.nanCount, nanCount);
    ASSERT_EQ(order.count, count);
    std::vector<int32_t> positions;
    for (int32_t k = 0; k < count; ++k) positions.push_back(order.position(k));
    EXPECT_EQ(positions, expected);
    // Boundaries between distinct values only: -0 and 0 are one value.
    for (int32_t k = 1; k < count; ++k) {
      const float low = values[static_cast<size_t>(expected[static_cast<size_t>(k - 1)])];
      const float high = values[static_cast<size_t>(expected[static_cast<size_t>(k)])];
      ASSERT_EQ(order.boundaryAt(k), k > nanCount && low < high) << k;
    }
  }
}

// A node of one feature's values, a class per sample (and for the value types a row of
// exact eighths leaning towards it).
struct SmallNode {
  const char* name;
  std::vector<float> x;
  std::vector<int32_t> classes;
  int32_t minLeaf;
};

const SmallNode kSmallNodes[] = {
    {"distinct values",
     {3.0f, 1.0f, 4.0f, 1.5f, 9.0f, 2.0f, 6.0f, 5.0f},
     {0, 0, 1, 0, 2, 1, 2, 1},
     1},
    {"duplicated values",
     {2.0f, 1.0f, 2.0f, 3.0f, 1.0f, 3.0f, 2.0f, 1.0f, 3.0f},
     {0, 1, 1, 2, 0, 2, 0, 1, 1},
     1},
    {"NaN values go left",
     {kNaN, 1.0f, 2.0f, kNaN, 3.0f, 4.0f, 5.0f, 6.0f},
     {2, 0, 0, 2, 1, 1, 1, 2},
     1},
    // Symmetric classes: the first and the last boundary tie; the lower threshold wins.
    {"a tie", {1.0f, 2.0f, 3.0f, 4.0f}, {0, 1, 1, 0}, 1},
    {"one distinct value", {7.0f, 7.0f, 7.0f, 7.0f}, {0, 1, 0, 1}, 1},
    {"one distinct value and NaN", {kNaN, 7.0f, kNaN, 7.0f}, {0, 1, 0, 1}, 1},
    // The best boundary of all lies at an end, within the smallest leaf's reach.
    {"the smallest leaf at the ends",
     {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f},
     {1, 0, 0, 0, 0, 0, 0, 0, 2},
     3},
    {"no boundary leaves the smallest leaf", {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}, {0, 1, 0, 1, 0}, 3},
    {"two samples", {5.0f, -5.0f}, {1, 0}, 1},
    {"infinities and zeros",
     {-kInf, -0.0f, 0.0f, kInf, 1.0f, -0.0f, kInf},
     {0, 1, 1, 2, 1, 0, 2},
     1},
};

struct Labels {
  Matrix indices;
  Matrix values;
};

Labels labelsOf(const SmallNode& c) {
  const auto n = static_cast<int32_t>(c.x.size());
  Labels labels{Matrix(n, 1), Matrix(n, 3)};
  for (int32_t s = 0; s < n; ++s) {
    const int32_t cls = c.classes[static_cast<size_t>(s)];
    labels.indices.view(s, 0) = static_cast<float>(cls);
    for (int32_t k = 0; k < 3; ++k) {
      labels.values.view(s, k) =
          (k == cls ? 1.0f : 0.0f) + static_cast<float>((s * (k + 2)) % 5) / 8.0f;
    }
  }
  buildPairCosts(labels.values.view);
  return labels;
}

// The best admissible separating threshold and its gain, every one tried by hand: NaN
// when none is admissible.
struct HandBest {
  float threshold = kNaN;
  double gain = kNoGain;
};

HandBest bestByHand(const char* nodeType, const Matrix& X, const MatrixView& Y, int32_t minLeaf) {
  std::vector<float> distinct;
  for (const float v : X.values) {
    if (!std::isnan(v)) distinct.push_back(v);
  }
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  HandBest best;
  for (size_t k = 0; k + 1 < distinct.size(); ++k) {
    const float threshold = separatingThreshold(distinct[k], distinct[k + 1]);
    RootFixture fx(nodeType, X.view, Y, 3);
    Trial trial = fx.trial(0, threshold);
    if (trial.leftCount < minLeaf || trial.rightCount < minLeaf) continue;
    const double gain = fx.node->splitGain(fx.w, fx.root, trial);
    if (gain > best.gain) best = {threshold, gain};
  }
  return best;
}

TEST(BestSplit, TheSplitIsTheBestOfEveryThresholdTriedByHandForEveryNodeType) {
  for (const char* nodeType :
       {"classification", "costsensitive", "costsensitivenaive", "regression"}) {
    for (const SmallNode& c : kSmallNodes) {
      SCOPED_TRACE(std::string(nodeType) + ": " + c.name);
      const Matrix X = Matrix::column(c.x);
      const Labels labels = labelsOf(c);
      const bool indices = std::string(nodeType) == "classification";
      const MatrixView& Y = indices ? labels.indices.view : labels.values.view;
      const HandBest hand = bestByHand(nodeType, X, Y, c.minLeaf);
      Params p = testing::makeParams(nodeType, 3, 1);
      p.thresholdRule = "best";
      p.numThresholdTrials = 0;  // not used
      p.maxDepth = 1;
      p.minLeafSamples = c.minLeaf;
      Tree tree(p);
      std::vector<double> gains;
      srand(11);
      tree.grow(X.view, Y, {}, &gains);
      if (std::isnan(hand.threshold)) {
        EXPECT_EQ(tree.numNodes(), 1);
        continue;
      }
      ASSERT_EQ(tree.numNodes(), 3);
      EXPECT_EQ(nodesOf(tree)[0].threshold, hand.threshold);
      EXPECT_EQ(gains, std::vector<double>{hand.gain});
    }
  }
}

TEST(BestSplit, OfEqualFeaturesTheFirstDrawnWinsAndASearchDrawsItsFeaturesAlone) {
  // Two copies of one column, the second shifted: the same partitions and gains.
  const SmallNode& c = kSmallNodes[0];
  const auto n = static_cast<int32_t>(c.x.size());
  Matrix X(n, 2);
  for (int32_t s = 0; s < n; ++s) {
    X.view(s, 0) = c.x[static_cast<size_t>(s)];
    X.view(s, 1) = c.x[static_cast<size_t>(s)] + 100.0f;
  }
  const Labels labels = labelsOf(c);
  std::vector<float> shifted;
  for (const float v : c.x) shifted.push_back(v + 100.0f);
  const HandBest hands[2] = {
      bestByHand("classification", Matrix::column(c.x), labels.indices.view, 1),
      bestByHand("classification", Matrix::column(shifted), labels.indices.view, 1)};
  ASSERT_EQ(hands[0].gain, hands[1].gain);
  std::vector<int32_t> winners;
  for (uint32_t seed = 0; seed < 8; ++seed) {
    Params p = testing::makeParams("classification", 3, 2);
    p.thresholdRule = "best";
    p.numFeatureTrials = 2;
    p.numThresholdTrials = 5;  // not used, nor drawn
    p.maxDepth = 1;
    Tree tree(p);
    srand(seed);
    tree.grow(X.view, labels.indices.view, {});
    EXPECT_EQ(testing::stepsSince(seed), 2u);  // the root's search: two features
    ASSERT_EQ(tree.numNodes(), 3);
    const int32_t first = indexOf(randomStepAt(seed, 0), 2);
    EXPECT_EQ(nodesOf(tree)[0].feature, first);
    EXPECT_EQ(nodesOf(tree)[0].threshold, hands[first].threshold);
    winners.push_back(first);
  }
  EXPECT_NE(std::count(winners.begin(), winners.end(), 1), 0);  // both features drawn first
  EXPECT_NE(std::count(winners.begin(), winners.end(), 0), 0);
}

// Each node type's sweep against every boundary's own trial (the base's search) on nodes
// of hundreds of samples: ties, duplicates and NaN, exact eighths so that every order of
// summing gives the same sums.
TEST(BestSplit, EachNodeTypesSweepFindsTheBoundaryOfTheTrialsOwnGains) {
  constexpr int32_t kRows = 300;
  Matrix X(kRows, 3);
  SmallNode c{"large", {}, {}, 1};
  srand(9);
  for (int32_t s = 0; s < kRows; ++s) {
    for (int32_t f = 0; f < 3; ++f) {
      const int spread = f == 0 ? 7 : f == 1 ? 40 : 1000;  // few values to nearly distinct
      X.view(s, f) = rand() % 23 == 0 ? kNaN : static_cast<float>(rand() % spread) / 8.0f;
    }
    c.x.push_back(X.view(s, 0));
    c.classes.push_back(X.view(s, 1) > 2.0f ? rand() % 2 : rand() % 3);
  }
  const Labels labels = labelsOf(c);
  for (const char* nodeType :
       {"classification", "costsensitive", "costsensitivenaive", "regression"}) {
    const bool indices = std::string(nodeType) == "classification";
    const MatrixView& Y = indices ? labels.indices.view : labels.values.view;
    for (const int32_t minLeaf : {1, 5, 140}) {
      Params p = testing::makeParams(nodeType, 3, 3);
      p.thresholdRule = "best";
      const TrainingData data(X.view, TrainingData::kRowCopyLimit, true);
      const std::unique_ptr<Node> node = createNode(p, Y, kRows);
      Workspace w(*node);
      NodeRecord root = drawRoot(*node, data, {}, w);
      node->computeStatistics(w, root);
      NodeRecord left{};
      NodeRecord right{};
      createChildren(*node, w, root, left, right);
      for (int32_t feature = 0; feature < 3; ++feature) {
        SCOPED_TRACE(std::string(nodeType) + " feature " + std::to_string(feature) +
                     " smallest leaf " + std::to_string(minLeaf));
        float* values = w.growth.values[0].data();
        data.scanFeature(w.growth.samples[0].data(), root.count(), feature, values);
        const int32_t leaf = minLeaf;
        // By the values (a bound of distinct values: the count) and by the ranks (their
        // number: few boundaries take another sweep).
        const ValueOrder order = w.growth.order.orderValues(values, root.count());
        const int32_t byHand = node->Node::bestBoundary(w, root, values, order, leaf);
        EXPECT_NE(byHand, 0);
        EXPECT_EQ(node->bestBoundary(w, root, values, order, leaf), byHand);
        const ValueOrder byRanks = w.growth.order.orderByRanks(
            values, w.growth.samples[0].data(), root.count(), *data.ranks(), feature);
        EXPECT_EQ(node->bestBoundary(w, root, values, byRanks, leaf), byHand);
      }
    }
  }
}

}  // namespace
}  // namespace tarvic
