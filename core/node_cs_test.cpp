/*
 * Recomputes the pair sums, measures and child sums of cost-sensitive nodes with plain loops and
 * compares them with what the node gives, mostly bit for bit. In each node test the value rows get
 * their pair-cost table first, then a fixture builds a root over them. A trial only partitions the
 * samples; splitGain then gives it its pair sums and both measures, and apply hands those sums on
 * to the children, so that order has to be kept. Small helpers translate between a slot's four
 * lists and one entry per ordered class pair, so that expected values can be written by hand.
 */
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

// The ordered class pairs row by row without the diagonal: for C = 3, (0,1) (0,2) (1,0)
// (1,2) (2,0) (2,1).
std::vector<std::pair<int32_t, int32_t>> orderedPairs(int32_t classes) {
  // A pair's place in this list is the index k that sums and square sums share below; orderedSums
  // and pairSumsFrom undo each other only because both walk this one order.
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (int32_t a = 0; a < classes; ++a) {
    for (int32_t b = 0; b < classes; ++b) {
      if (a != b) pairs.emplace_back(a, b);
    }
  }
  return pairs;
}

// Pair sums (see pairSumStride) as per ordered pair (a, b) sums and square sums.
std::pair<std::vector<double>, std::vector<double>> orderedSums(const double* sums,
                                                                int32_t classes) {
  // A slot holds four lists of stride doubles: costs towards the higher class, costs towards the
  // lower class, then the squares of each. For C = 3 the pair (2, 0) has pair index 1, so its sum
  // is at stride + 1 and its square sum at 3 * stride + 1.
  const std::ptrdiff_t stride = pairSumStride(classes);
  std::pair<std::vector<double>, std::vector<double>> ordered;
  for (const auto& [a, b] : orderedPairs(classes)) {
    // Towards the higher class of the pair, or towards the lower one.
    const std::ptrdiff_t at = a < b ? pairIndex(a, b, classes) : stride + pairIndex(b, a, classes);
    ordered.first.push_back(sums[at]);
    ordered.second.push_back(sums[2 * stride + at]);
  }
  return ordered;
}

// The reverse: pair sums from per ordered pair sums and square sums.
std::vector<double> pairSumsFrom(const std::vector<double>& sums,
                                 const std::vector<double>& squareSums, int32_t classes) {
  const std::ptrdiff_t stride = pairSumStride(classes);
  // Entries past the last real pair stay 0, such as the last 3 of each list of 48 for the 45 pairs
  // of 10 classes; a pair whose sums are all 0 adds nothing to the measure.
  std::vector<double> pairSums(static_cast<size_t>(4 * stride), 0.0);
  const auto pairs = orderedPairs(classes);
  for (size_t k = 0; k < pairs.size(); ++k) {
    const auto [a, b] = pairs[k];
    const std::ptrdiff_t at = a < b ? pairIndex(a, b, classes) : stride + pairIndex(b, a, classes);
    pairSums[static_cast<size_t>(at)] = sums[k];
    pairSums[static_cast<size_t>(2 * stride + at)] = squareSums[k];
  }
  return pairSums;
}

// The cast is not checked at run time, so the fixture must have been made with "costsensitive".
const NodeCS& cs(RootFixture& f) { return static_cast<const NodeCS&>(*f.node); }

// A node's pair sums as per ordered pair sums and square sums.
std::pair<std::vector<double>, std::vector<double>> pairSumsOf(RootFixture& f, int32_t slot) {
  return orderedSums(cs(f).pairSums(f.w, slot), f.node->numClasses());
}

TEST(PairIndex, ListsClassPairsLowerClassFirst) {
  const int32_t pairs[][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  for (int32_t index = 0; index < 6; ++index) {
    EXPECT_EQ(pairIndex(pairs[index][0], pairs[index][1], 4), index);
  }
  // The last pair of 26 classes: 24 * (52 - 24 - 1) / 2 + 0 = 324, the last of 325 indices.
  EXPECT_EQ(pairIndex(24, 25, 26), 26 * 25 / 2 - 1);
  // Both strides are the pair count rounded up to a multiple of four: 1 pair gives 4, 45 pairs
  // give 48.
  EXPECT_EQ(pairSumStride(2), 4);
  EXPECT_EQ(pairSumStride(10), 48);
}

TEST(BuildPairCosts, HoldsHowFarEachClassExceedsTheOther) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  Matrix Y = {{1, 3, 2}, {5, 5, 5}, {0.1f, kNaN, 0.35f}};
  buildPairCosts(Y.view);
  ASSERT_TRUE(Y.view.ownsPairCosts());
  EXPECT_EQ(Y.view.pairCount(), 3);
  const auto costs = [&Y](int32_t row) {
    std::vector<float> ordered;
    for (const auto& [a, b] : orderedPairs(3)) {
      // A table row is as long as the pair count, not the class count; for 3 classes both are 3.
      ordered.push_back(pairCostOf(Y.view.pairCosts() + row * 3, a, b, 3));
    }
    return ordered;
  };
  // Row (1, 3, 2), pairs (0,1) (0,2) (1,0) (1,2) (2,0) (2,1).
  EXPECT_EQ(costs(0), (std::vector<float>{2, 1, 0, 0, 0, 1}));
  EXPECT_EQ(costs(1), std::vector<float>(6, 0.0f));
  const std::vector<float> third = costs(2);
  // The one pair of this row without a NaN; the expected value is widened before subtracting and
  // rounded once, as the table is built.
  EXPECT_EQ(third[1], static_cast<float>(double{0.35f} - double{0.1f}));  // (0,2)
  EXPECT_EQ(third[4], 0.0f);                                              // (2,0)
  // A NaN is the cost of the lower class towards the higher one, the other is 0.
  EXPECT_TRUE(std::isnan(third[0]));  // (0,1)
  EXPECT_EQ(third[2], 0.0f);          // (1,0)
  EXPECT_TRUE(std::isnan(third[3]));  // (1,2)
  EXPECT_EQ(third[5], 0.0f);          // (2,1)
  EXPECT_TRUE(Y.view.borrowed());     // the view keeps borrowing its data
}

TEST(NodeCS, PairwiseMeasureWorkedValues) {
  // Both lists are in orderedPairs order: for two classes {2, 0} means 2 for (0, 1) and 0 for (1,
  // 0).
  struct Case {
    Matrix rows;
    std::vector<double> sums;
    std::vector<double> squareSums;
    double impurity;
  };
  // In the first case each direction has sum 1 and square sum 1, so the pair's weight is 2 and
  // both ratios are 0.5; each adds 0.5 - 0.25, and 0.5 over 2 ordered pairs is 0.25. In the third,
  // 0.25 / 0.5 = 0.5 adds 0.25, halved to 0.125. With three classes, three pairs add 0.5 each, and
  // 1.5 / 6 is 0.25 again.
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
    // The value rows serve as features too, since no split is tried here.
    RootFixture f("costsensitive", c.rows.view, c.rows.view, c.rows.view.cols());
    const auto sums = pairSumsOf(f, f.root.slot);
    EXPECT_EQ(sums.first, c.sums);
    EXPECT_EQ(sums.second, c.squareSums);
    EXPECT_EQ(f.root.impurity, c.impurity);
    const int32_t classes = c.rows.view.cols();
    // The measure again from the sums written by hand, so that pairImpurity is also checked apart
    // from the node's own summing.
    EXPECT_EQ(pairImpurity(pairSumsFrom(c.sums, c.squareSums, classes).data(), classes,
                           f.root.sampleCount()),
              c.impurity);
  }
}

TEST(NodeCS, EmptyNodeHasTheLargestImpurity) {
  // Zero sums alone give the measure 0, as two equal-valued rows do above; here the sample count
  // of 0 decides.
  const std::vector<double> zeros(static_cast<size_t>(4 * pairSumStride(2)), 0.0);
  EXPECT_EQ(pairImpurity(zeros.data(), 2, 0.0f), 3.4028234663852886e38);
}

TEST(NodeCS, ZeroSumsGiveUniformShares) {
  Matrix Y = {{0, 0}, {0, 0}};
  buildPairCosts(Y.view);
  RootFixture f("costsensitive", Y.view, Y.view, 2);
  EXPECT_EQ(f.leafShares(), (std::vector<float>{0.5f, 0.5f}));
}

// A root over 40 random value rows of 3 classes, after one trial.
struct TrialFixture {
  TrialFixture() : X(40, 1), Y(40, 3) {
    // Seeded before each fixture is filled, so every test that uses it sees the same rows.
    srand(11);
    for (int32_t s = 0; s < 40; ++s) {
      // Whole numbers from 0 to 99, so none equals the threshold 41.5 and none is NaN.
      X.view(s, 0) = static_cast<float>(rand() % 100);
      for (int32_t c = 0; c < 3; ++c) Y.view(s, c) = static_cast<float>(rand() % 1000) / 7.0f;
    }
    // The table has to be there before the root is made, because the root's statistics are summed
    // from it.
    buildPairCosts(Y.view);
    root = std::make_unique<RootFixture>("costsensitive", X.view, Y.view, 3);
    trial = root->trial(0, 41.5f);
  }
  // The matrices are declared before the root and so destroyed after it: the node keeps a pointer
  // into Y's pair-cost table.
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
  // The list lies in the thread's scratch memory, which the next trial writes again, so it is read
  // at once.
  const int32_t* listed = f.trial.leftSamples;
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(std::vector<int32_t>(listed, listed + f.trial.leftCount), expectLeft);
}

TEST(NodeCS, RightChildSumsBySubtractionMatchTheDirectSums) {
  TrialFixture f;
  RootFixture& r = *f.root;
  // The trial has only listed its left samples so far; this call sums their pair costs, which
  // apply then gives to the left child and subtracts for the right one.
  r.node->splitGain(r.w, r.root, f.trial);
  r.apply(f.trial, 41.5f);
  const auto right = pairSumsOf(r, r.right.slot);
  // Exactly the node's sums minus its left child's.
  const auto own = pairSumsOf(r, r.root.slot);
  const auto left = pairSumsOf(r, r.left.slot);
  for (size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(right.first[k], own.first[k] - left.first[k]);
    EXPECT_EQ(right.second[k], own.second[k] - left.second[k]);
  }

  // The same samples summed directly.
  std::vector<double> sums(6, 0.0);
  std::vector<double> squares(6, 0.0);
  for (int32_t s = 0; s < 40; ++s) {
    if (!(f.X.view(s, 0) > 41.5f)) continue;
    const auto pairs = orderedPairs(3);
    for (size_t k = 0; k < 6; ++k) {
      const double v = pairCostOf(f.Y.view.pairCosts() + s * 3, pairs[k].first, pairs[k].second, 3);
      sums[k] += v;
      squares[k] += v * v;
    }
  }
  for (size_t k = 0; k < 6; ++k) {
    // Subtraction rounds differently from adding the right samples one by one, so this comparison
    // allows a relative error where the one above is exact.
    EXPECT_NEAR(right.first[k], sums[k], 1e-9 * sums[k]);
    EXPECT_NEAR(right.second[k], squares[k], 1e-9 * squares[k]);
  }
  EXPECT_NEAR(f.trial.rightImpurity,
              pairImpurity(pairSumsFrom(sums, squares, 3).data(), 3,
                           static_cast<float>(f.trial.rightCount)),
              1e-12);
}

// A node's pair sums and measure computed one pair and one sample at a time, in sample
// and pair order: the kernels take several pairs (and samples) at once, but every sum must
// come out bit for bit as here.
struct ReferencePairs {
  ReferencePairs(const MatrixView& Y, const std::vector<int32_t>& samples)
      : classes(Y.cols()),
        stride(pairSumStride(classes)),
        sums(static_cast<size_t>(4 * stride), 0.0) {
    const int32_t pairs = classes * (classes - 1) / 2;
    for (const int32_t s : samples) {
      for (int32_t p = 0; p < pairs; ++p) {
        const double difference = Y.pairCosts()[s * pairs + p];
        // Both tests are written so that a NaN difference fails them: the NaN goes to the upward
        // sums and 0 to the downward ones, as in the table's rule. A difference of -0.5 adds 0
        // upwards, 0.5 downwards and 0.25 to the downward squares.
        const double up = difference < 0.0 ? 0.0 : difference;
        const double down = difference < 0.0 ? -difference : 0.0;
        sums[p] += up;
        sums[stride + p] += down;
        sums[2 * stride + p] += up * up;
        sums[3 * stride + p] += down * down;
      }
    }
  }
  // The right child's sums as the node gets them, by subtraction; summing its samples directly
  // could differ in the last bits. The samples of less must be among those of own.
  ReferencePairs(const ReferencePairs& own, const ReferencePairs& less) : ReferencePairs(own) {
    for (size_t k = 0; k < sums.size(); ++k) sums[k] = own.sums[k] - less.sums[k];
  }
  double measure() const {
    double impurity = 0.0;
    for (int32_t p = 0; p < classes * (classes - 1) / 2; ++p) {
      const double w = sums[stride + p] + sums[p];
      // A pair without any cost would divide 0 by 0 and turn the whole measure into NaN.
      if (w == 0.0) continue;
      const double a = sums[3 * stride + p] / w;
      const double b = sums[2 * stride + p] / w;
      // The downward term joins the running total before the upward one; another grouping of these
      // additions could change the last bits and break the exact comparisons.
      impurity = ((a - a * a) + impurity) + (b - b * b);
    }
    // Costs above 1 can make a ratio exceed 1 and its term negative; a total clearly below 0
    // counts as no measure. Totals within 1e-11 of 0 are returned without the division.
    if (impurity < -1e-11) return kEmptyImpurity;
    if (impurity > 1e-11) impurity /= static_cast<double>(classes * (classes - 1));
    return impurity;
  }
  std::vector<double> used(const double* kernelSums) const {  // the lanes of real pairs
    std::vector<double> out;
    for (int32_t list = 0; list < 4; ++list) {
      for (int32_t p = 0; p < classes * (classes - 1) / 2; ++p)
        out.push_back(kernelSums[list * stride + p]);
    }
    return out;
  }
  int32_t classes;
  std::ptrdiff_t stride;
  std::vector<double> sums;
};

TEST(NodeCS, PairSumsAndMeasuresOfAnyClassCountMatchOnePairAtATime) {
  // These class counts have 1, 3, 10, 45, 66 and 325 pairs, none a multiple of four, so each
  // leaves a partly filled group; the row counts do the same for samples taken in groups.
  for (const int32_t classes : {2, 3, 5, 10, 12, 26}) {
    for (const int32_t rows : {1, 3, 4, 6, 9, 40}) {
      // Row counts stay below 100, so each combination has a seed of its own.
      testing::ValueRowData data(rows, classes, static_cast<uint32_t>(100 * classes + rows));
      const Matrix& X = data.X;
      Matrix& Y = data.Y;  // costs in [0, 1]
      buildPairCosts(Y.view);
      RootFixture r("costsensitive", X.view, Y.view, classes);
      std::vector<int32_t> all, left;
      for (int32_t s = 0; s < rows; ++s) {
        all.push_back(s);
        if (!(X.view(s, 0) > 2.5f)) left.push_back(s);
      }
      const ReferencePairs own(Y.view, all);
      SCOPED_TRACE(::testing::Message() << classes << " classes, " << rows << " rows");
      EXPECT_EQ(own.used(cs(r).pairSums(r.w, r.root.slot)), own.used(own.sums.data()));
      EXPECT_EQ(r.root.impurity, own.measure());
      EXPECT_LT(own.measure(), kEmptyImpurity);  // costs in [0, 1] keep the measure finite

      Trial trial = r.trial(0, 2.5f);
      // All samples went left, which leaves no right child to compare.
      if (trial.rightCount == 0) continue;
      r.node->splitGain(r.w, r.root, trial);
      const ReferencePairs leftChild(Y.view, left);
      const ReferencePairs rightChild(own, leftChild);
      EXPECT_EQ(trial.leftImpurity, leftChild.measure());
      EXPECT_EQ(trial.rightImpurity, rightChild.measure());
      r.apply(trial, 2.5f);
      EXPECT_EQ(own.used(cs(r).pairSums(r.w, r.left.slot)), leftChild.used(leftChild.sums.data()));
      EXPECT_EQ(own.used(cs(r).pairSums(r.w, r.right.slot)),
                rightChild.used(rightChild.sums.data()));
    }
  }
}

TEST(NodeCS, TrialsTogetherMatchTrialsOneByOne) {
  // Nodes whose rows outgrow the first-level cache, of one to three whole blocks and a
  // part; values with ties, NaN and signed zeros; thresholds that send every value (but
  // NaN) right, some, or all left.
  for (const auto& [classes, rows] : {std::pair{3, 5500}, std::pair{10, 400}, std::pair{26, 300}}) {
    constexpr int32_t kTrials = 5;
    testing::ValueRowData data(rows, classes, static_cast<uint32_t>(classes));
    Matrix& Y = data.Y;
    buildPairCosts(Y.view);
    Matrix X(rows, kTrials);
    uint32_t state = static_cast<uint32_t>(rows);
    for (int32_t s = 0; s < rows; ++s) {
      for (int32_t k = 0; k < kTrials; ++k) {
        // The unsigned product wraps by definition; the draw uses higher bits because the lowest
        // bits of such a generator repeat after a few steps.
        state = state * 1664525u + 1013904223u;
        const uint32_t r = (state >> 16) % 8;
        // Of eight draws, 0 gives NaN, 1 gives -0.0, and 2 to 7 give 2, 3, 0, 1, 2, 3, so ties are
        // frequent and both zeros occur.
        X.view(s, k) = r == 0 ? NAN : r == 1 ? -0.0f : static_cast<float>(r % 4);
      }
    }
    RootFixture f("costsensitive", X.view, Y.view, classes);
    SCOPED_TRACE(::testing::Message() << classes << " classes, " << rows << " rows");
    // Stops the test here if the node would not be evaluated together, as evaluateSplits is meant
    // for nodes that are.
    ASSERT_TRUE(f.node->batchEvaluation()->evaluatesTogether(f.root));
    const std::vector<float> scans = f.scanForTrials(kTrials);
    std::vector<float> thresholds;
    // Thresholds -1, 0, 1, 2, 3: the first sends every number right, the last every number left.
    // At 0 both zeros go left, since neither is greater.
    for (int32_t k = 0; k < kTrials; ++k) thresholds.push_back(static_cast<float>(k) - 1.0f);
    f.node->batchEvaluation()->evaluateSplits(f.w, f.root, scans.data(), kTrials,
                                              thresholds.data());
    for (int32_t k = 0; k < kTrials; ++k) {
      const float threshold = thresholds[static_cast<size_t>(k)];
      Trial together;
      f.node->batchEvaluation()->takeSplit(f.w, f.root, k, together);
      const double gainTogether = f.node->splitGain(f.w, f.root, together);
      std::vector<int32_t> left;
      for (int32_t s = 0; s < rows; ++s) {
        if (!(X.view(s, k) > threshold)) left.push_back(s);
      }
      const ReferencePairs leftChild(Y.view, left);
      // Read before the lone trial below has its gain computed, which sums that trial's left child
      // into the trial slot anew.
      EXPECT_EQ(leftChild.used(cs(f).pairSums(f.w, f.trialLeft())),
                leftChild.used(leftChild.sums.data()));
      Trial alone;
      // Trial k's values are one run of `rows` floats within the scans.
      f.node->evaluateSplit(f.w, f.root, scans.data() + k * rows, threshold, alone);
      EXPECT_EQ(together.leftCount, alone.leftCount) << k;
      EXPECT_EQ(together.rightCount, alone.rightCount) << k;
      EXPECT_EQ(gainTogether, f.node->splitGain(f.w, f.root, alone)) << k;
      EXPECT_EQ(together.leftImpurity, alone.leftImpurity) << k;
      EXPECT_EQ(together.rightImpurity, alone.rightImpurity) << k;
    }
  }
}

TEST(NodeCS, EvaluateSplitAllocatesNothing) {
  TrialFixture f;
  RootFixture& r = *f.root;
  // Counted after the fixture is built and has run a trial, so only memory taken by the ten trials
  // below would show.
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
      // Added in the child's own sample order and in single precision; float sums depend on their
      // order, and the comparison below is exact.
      for (int32_t c = 0; c < 3; ++c) expected[static_cast<size_t>(c)] += f.Y.view(s, c);
    }
    EXPECT_EQ(r.distribution(child->slot), expected);
  }
  // The left child keeps the best trial's pair sums for its own search (the right one's
  // follow from them, see above).
  EXPECT_EQ(pairSumsOf(r, r.left.slot), pairSumsOf(r, r.bestLeft()));
}

}  // namespace
}  // namespace tarvic
