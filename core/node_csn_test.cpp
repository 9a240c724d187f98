/*
 * Tests the value-row node type against worked numbers and against plain scalar sums written out
 * here. RootFixture supplies a root whose statistics are ready, and its trial() leaves the
 * children's sums in the workspace's trial slots. The next trial overwrites those slots, so a test
 * that compares two trials copies the first one's sums. Many checks compare bits rather than
 * values, because the sums have to agree in rounding, in the sign of zero and in NaN.
 */
#include "core/node_csn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/node_cl.h"
#include "core/testing/allocation_hooks.h"
#include "core/testing/fixtures.h"
#include "core/testing/node_fixture.h"

namespace tarvic {
namespace {

using testing::Matrix;
using testing::RootFixture;

// Floats as their bits: NaN compares equal to itself.
std::vector<uint32_t> bitsOf(const std::vector<float>& values) {
  std::vector<uint32_t> bits(values.size());
  // An empty vector may return a null data pointer, which memcpy does not accept even for zero
  // bytes.
  if (!values.empty()) std::memcpy(bits.data(), values.data(), values.size() * sizeof(float));
  return bits;
}

TEST(NodeCSN, GiniOfTheSummedValuesWorkedValues) {
  struct Case {
    Matrix rows;
    double impurity;
  };
  // In the fourth case the sums 0.8 and 1.2 over the total 2 give shares 0.4 and 0.6, so 1 - (0.16
  // + 0.36) = 0.48. The totals 0 and -1 are not positive and give 1 - 1/2.
  const Case cases[] = {
      {{{0, 1}, {1, 0}}, 0.5},
      {{{0, 1}, {0, 1}}, 0.0},
      {{{0, 2}}, 0.0},
      {{{0.2f, 0.8f}, {0.6f, 0.4f}}, 0.48},
      {{{0, 0}, {0, 0}}, 0.5},
      {{{-1, 0}}, 0.5},
      {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 2.0 / 3.0},
  };
  for (const Case& c : cases) {
    // The value rows double as X, since feature values play no part in a root's impurity.
    RootFixture f("costsensitivenaive", c.rows.view, c.rows.view, c.rows.view.cols());
    EXPECT_NEAR(f.root.impurity, c.impurity, 1e-7);
  }
}

TEST(NodeCSN, ExtraLabelColumnsAreIgnoredAndZeroSumsGiveUniformShares) {
  // If the third column were read, the 9s would make the total 18 instead of 0, and neither result
  // below would hold.
  const Matrix Y = {{0, 0, 9}, {0, 0, 9}};
  RootFixture f("costsensitivenaive", Y.view, Y.view, 2);
  EXPECT_DOUBLE_EQ(f.root.impurity, 0.5);
  EXPECT_EQ(f.leafShares(), (std::vector<float>{0.5f, 0.5f}));
}

TEST(NodeCSN, TheDivisorIsTheTotalNotTheCount) {
  // Two samples whose values sum to 4: shares 1/4 and 3/4 whatever the count.
  const std::vector<float> sums = {1.0f, 3.0f};
  // These fractions are exact in binary, so the result can be compared without a tolerance.
  EXPECT_EQ(giniOfValueSums(sums.data(), 2, 2.0f), 1.0 - (0.0625 + 0.5625));
  EXPECT_EQ(giniOfValueSums(sums.data(), 2, 0.0f), 3.4028234663852886e38);
}

TEST(NodeCSN, ManyNodesFinishAsOneAtATime) {
  // A tree finishes its nodes eight at a time, then the rest: every node's shares as its
  // own chain of adds gives them, a zero total uniform, a NaN total kept as it is.
  constexpr int32_t kClasses = 5;
  constexpr int32_t kNodes = 11;
  const Matrix Y = {{0, 1, 2, 3, 4}};
  RootFixture f("costsensitivenaive", Y.view, Y.view, kClasses);
  std::vector<float> sums(kNodes * kClasses);
  for (size_t k = 0; k < sums.size(); ++k) sums[k] = static_cast<float>(k % 7) * 0.3f + 1e-3f;
  // Node 2 gets a zero total and node 6 a NaN. Node 9 gets a negative zero whose sign has to
  // survive the division, which only the comparison of bits can tell.
  std::fill_n(sums.begin() + 2 * kClasses, kClasses, 0.0f);
  sums[6 * kClasses + 2] = NAN;
  sums[9 * kClasses + 1] = -0.0f;
  std::vector<float> expected = sums;
  for (int32_t n = 0; n < kNodes; ++n) {
    float* row = expected.data() + n * kClasses;
    float total = row[0];
    // Once the total is NaN nothing more is added, so that very NaN reaches the division.
    for (int32_t c = 1; c < kClasses; ++c) total = total != total ? total : total + row[c];
    for (int32_t c = 0; c < kClasses; ++c) {
      row[c] = total == 0.0f ? static_cast<float>(1.0 / kClasses) : row[c] / total;
    }
  }
  f.node->finalizeDistributions(sums.data(), kNodes);
  EXPECT_EQ(bitsOf(sums), bitsOf(expected));
}

// The classes occur 2, 2 and 4 times among 8 samples, so both node types should reach shares 0.25,
// 0.25, 0.5 and impurity 0.625. Whole-number sums make exact equality fair.
TEST(NodeCSN, OneHotRowsBehaveAsClassIndices) {
  const std::vector<int32_t> classes = {0, 2, 2, 1, 0, 2, 1, 2};
  Matrix oneHot(8, 3);
  std::vector<float> indices;
  for (int32_t s = 0; s < 8; ++s) {
    oneHot.view(s, classes[static_cast<size_t>(s)]) = 1.0f;
    indices.push_back(static_cast<float>(classes[static_cast<size_t>(s)]));
  }
  const Matrix labels = Matrix::column(indices);
  RootFixture naive("costsensitivenaive", oneHot.view, oneHot.view, 3);
  RootFixture plain("classification", labels.view, labels.view, 3);
  EXPECT_EQ(naive.root.impurity, plain.root.impurity);
  EXPECT_EQ(naive.leafShares(), plain.leafShares());
}

TEST(NodeCSN, TrialSumsValueRowsWithoutListingSamples) {
  const Matrix X = Matrix::column({1, 2, 3, 4});
  const Matrix Y = {{1, 0}, {0.5f, 0.5f}, {0, 2}, {0.25f, 0}};
  RootFixture f("costsensitivenaive", X.view, Y.view, 2);
  // The value 2 equals the threshold and goes left with 1, which gives left sums 1 + 0.5 and 0 +
  // 0.5.
  const Trial trial = f.trial(0, 2.0f);
  EXPECT_EQ(trial.leftCount, 2);
  EXPECT_EQ(f.distribution(f.trialLeft()), (std::vector<float>{1.5f, 0.5f}));
  EXPECT_EQ(f.distribution(f.trialRight()), (std::vector<float>{0.25f, 2.0f}));

  const uint64_t before = testing::allocationsOnThisThread();
  // Thresholds run from 0 to 4.5 in halves, so the trials include an empty left child (at 0) and
  // an empty right child (from 4 on).
  for (int t = 0; t < 10; ++t) {
    Trial again;
    f.node->evaluateSplit(f.w, f.root, f.values, static_cast<float>(t) / 2.0f, again);
    f.node->splitGain(f.w, f.root, again);
  }
  EXPECT_EQ(testing::allocationsOnThisThread(), before);
}

TEST(NodeCSN, TrialsTogetherMatchTrialsOneByOne) {
  // Counts around the four-sample steps, up to 13 trials (two groups), values with ties,
  // NaN and signed zeros, thresholds at them and beyond them, value rows with NaN.
  for (const int32_t count : {1, 3, 4, 5, 11, 37}) {
    for (const int32_t trials : {1, 2, 7, 8, 9, 13}) {
      Matrix X(count, trials);
      Matrix Y(count, 2);
      uint32_t state = static_cast<uint32_t>(count * 131 + trials);
      // A small generator in wrapping 32-bit arithmetic: state keeps all its bits and the caller
      // gets the upper 16. The seed depends on count and trials alone, so a failure repeats.
      const auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 16; };
      for (int32_t s = 0; s < count; ++s) {
        for (int32_t f = 0; f < trials; ++f) {
          const uint32_t r = next() % 8;
          // r from 2 to 7 gives 2, 3, 0, 1, 2, 3, hence the ties and the positive zero beside the
          // negative one.
          X.view(s, f) = r == 0 ? NAN : r == 1 ? -0.0f : static_cast<float>(r % 4);
        }
        Y.view(s, 0) = next() % 9 == 0 ? NAN : static_cast<float>(next() % 7) / 3.0f;
        Y.view(s, 1) = static_cast<float>(next() % 5) * 0.1f;
      }
      RootFixture f("costsensitivenaive", X.view, Y.view, 2);
      ASSERT_TRUE(f.node->batchEvaluation()->evaluatesTogether(f.root));
      const std::vector<float> scans = f.scanForTrials(trials);
      std::vector<float> thresholds;
      // Thresholds cycle through -1, 0, 1, 2, 3. At -1 only NaN goes left, and at 3 everything
      // does.
      for (int32_t k = 0; k < trials; ++k) thresholds.push_back(static_cast<float>(k % 5) - 1.0f);
      f.node->batchEvaluation()->evaluateSplits(f.w, f.root, scans.data(), trials,
                                                thresholds.data());
      for (int32_t k = 0; k < trials; ++k) {
        Trial together;
        f.node->batchEvaluation()->takeSplit(f.w, f.root, k, together);
        const std::vector<float> left = f.distribution(f.trialLeft());
        const std::vector<float> right = f.distribution(f.trialRight());
        Trial alone;
        // The scanned values lie feature after feature, count floats apiece, so trial k starts at
        // k * count.
        f.node->evaluateSplit(f.w, f.root, scans.data() + k * count,
                              thresholds[static_cast<size_t>(k)], alone);
        EXPECT_EQ(together.leftCount, alone.leftCount) << count << " " << k;
        EXPECT_EQ(together.rightCount, alone.rightCount) << count << " " << k;
        EXPECT_EQ(bitsOf(left), bitsOf(f.distribution(f.trialLeft())));
        EXPECT_EQ(bitsOf(right), bitsOf(f.distribution(f.trialRight())));
      }
    }
  }
}

// The gini of value sums, one class at a time.
double referenceGini(const std::vector<float>& sums) {
  double total = 0.0;
  for (const float v : sums) total += v;
  // Written as a negation so that a NaN total also takes this branch.
  if (!(total > 0.0)) return 1.0 - 1.0 / static_cast<double>(sums.size());
  double squares = 0.0;
  for (const float v : sums) squares += (v / total) * (v / total);
  return 1.0 - squares;
}

TEST(NodeCSN, TrialSumsAndGinisOfAnyClassCountMatchOneSampleAtATime) {
  // The kernels take 4, 8 or 16 classes at a time (and above 32 classes keep their sums
  // in memory); every sum must come out bit for bit as one sample and class at a time.
  for (const int32_t classes : {3, 5, 8, 9, 12, 16, 17, 26, 32, 33}) {
    for (const int32_t rows : {1, 3, 9, 40}) {
      const testing::ValueRowData data(rows, classes, static_cast<uint32_t>(100 * classes + rows));
      const Matrix& X = data.X;
      const Matrix& Y = data.Y;
      RootFixture f("costsensitivenaive", X.view, Y.view, classes);
      Trial trial = f.trial(0, 2.5f);
      f.node->splitGain(f.w, f.root, trial);
      std::vector<float> left(static_cast<size_t>(classes), 0.0f);
      std::vector<float> right(static_cast<size_t>(classes), 0.0f);
      for (int32_t s = 0; s < rows; ++s) {
        // The comparison is false for NaN and for equality, which sends both to the left.
        std::vector<float>& side = X.view(s, 0) > 2.5f ? right : left;
        for (int32_t c = 0; c < classes; ++c) side[static_cast<size_t>(c)] += Y.view(s, c);
      }
      SCOPED_TRACE(::testing::Message() << classes << " classes, " << rows << " rows");
      EXPECT_EQ(bitsOf(f.distribution(f.trialLeft())), bitsOf(left));
      EXPECT_EQ(bitsOf(f.distribution(f.trialRight())), bitsOf(right));
      // splitGain computes no impurities when the right child is empty, so there would be nothing
      // to compare.
      if (trial.rightCount > 0) {
        EXPECT_EQ(trial.leftImpurity, referenceGini(left));
        EXPECT_EQ(trial.rightImpurity, referenceGini(right));
      }
    }
  }
}

TEST(NodeCSN, AppliedSplitMovesTheValueRowsWithTheirSamples) {
  const Matrix X = Matrix::column({4, 1, 3, 2});
  const Matrix Y = {{1, 0}, {0.5f, 0.5f}, {0, 2}, {0.25f, 0}};
  RootFixture f("costsensitivenaive", X.view, Y.view, 2);
  // Samples 1 and 3 have the values 1 and 2 and go left, in their old order. Their rows add up to
  // {0.75, 0.5}.
  const Trial trial = f.trial(0, 2.5f);
  f.apply(trial, 2.5f);
  EXPECT_EQ(f.samplesOf(f.left), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(f.samplesOf(f.right), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(f.distribution(f.left.slot), (std::vector<float>{0.75f, 0.5f}));
  EXPECT_EQ(f.distribution(f.right.slot), (std::vector<float>{1.0f, 2.0f}));
  const std::vector<float>& rows = f.scratch<NodeCSN::Scratch>().rows[f.left.buffer];
  // Four samples of two classes take 8 floats, left child first. The buffer is longer than that
  // because of its padding.
  EXPECT_EQ(std::vector<float>(rows.begin(), rows.begin() + 8),
            (std::vector<float>{0.5f, 0.5f, 0.25f, 0, 1, 0, 0, 2}));
}

}  // namespace
}  // namespace tarvic
