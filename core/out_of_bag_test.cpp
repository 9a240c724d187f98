// Out-of-bag predictions and importances: worked out by hand on a small forest, their
// edge cases, and what they tell of a feature that decides the class and of noise.
#include "core/out_of_bag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/node.h"
#include "core/testing/fixtures.h"
#include "core/threads.h"

namespace tarvic {
namespace {

using testing::kSearchRules;
using testing::makeParams;
using testing::Matrix;
using testing::SearchRules;

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Three trees of root leaves over five rows, bootstrap, seed 42. Their root samples, as
// the pinned generator draws them (checked below): tree 0 rows 1 2 3 4 4, tree 1 rows
// 1 1 1 2 3, tree 2 rows 1 1 1 1 3. With classes 1 1 0 1 1 their shares are tree 0
// (1/5, 4/5), tree 1 (1/5, 4/5), tree 2 (0, 1).
TEST(OutOfBag, SharesErrorAndCurveOfAForestWorkedOutByHand) {
  Params p = makeParams("classification", 2, 1);
  p.numTrees = 3;
  p.maxDepth = 0;
  p.samplingMode = kBootstrap;
  const Matrix X = Matrix::column({0, 1, 2, 3, 4});
  Matrix labels = Matrix::column({1, 1, 0, 1, 1});
  const std::vector<std::vector<int32_t>> bags = {
      {1, 2, 3, 4, 4}, {1, 1, 1, 2, 3}, {1, 1, 1, 1, 3}};
  for (int32_t t = 0; t < 3; ++t) {
    std::vector<int32_t> samples;
    std::vector<int32_t> counts;
    srand(treeSeedOf(42, t));
    drawRootSamples(p, 5, {}, samples, counts);
    ASSERT_EQ(samples, bags[static_cast<size_t>(t)]) << "tree " << t;
  }
  Ensemble forest(p);
  forest.train(X.view, labels.view, 42u);
  const OutOfBag oob = outOfBag(forest, X.view, labels.view);
  const float nan = std::nanf("");
  // Row 0 is in no bag, row 2 only out of tree 2's, row 4 out of trees 1 and 2'; rows 1 and
  // 3 are in every bag. Sums go in tree order, from 0.
  const float row0[2] = {((0.0f + 0.2f) + 0.2f) + 0.0f, ((0.0f + 0.8f) + 0.8f) + 1.0f};
  const std::vector<float> expected = {
      row0[0] / 3.0f, nan, 0.0f, nan, (0.2f + 0.0f) / 2.0f,  // class 0
      row0[1] / 3.0f, nan, 1.0f, nan, (0.8f + 1.0f) / 2.0f,  // class 1
  };
  ASSERT_EQ(oob.shares.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    if (std::isnan(expected[k])) {
      EXPECT_TRUE(std::isnan(oob.shares[k])) << k;
    } else {
      EXPECT_EQ(oob.shares[k], expected[k]) << k;
    }
  }
  // Row 0 (class 1) and row 4 (class 1) are predicted right, row 2 (class 0) wrong.
  EXPECT_EQ(oob.error, 1.0 / 3.0);
  // Tree 0 alone predicts row 0 right; with tree 1 also row 4; tree 2 adds row 2, wrong.
  EXPECT_EQ(oob.curve, (std::vector<double>{0.0, 0.0, 1.0 / 3.0}));
}

TEST(OutOfBag, WithAllSamplesNoSampleIsOutOfBag) {
  Params p = makeParams("costsensitivenaive", 2, 1);
  p.numTrees = 4;
  const Matrix X = Matrix::column({0, 1, 2, 3});
  Matrix values = {{1, 0}, {0, 1}, {1, 0}, {0, 1}};
  Ensemble forest(p);
  forest.train(X.view, values.view, 1u);
  const OutOfBag oob = outOfBag(forest, X.view, values.view);
  for (const float share : oob.shares) EXPECT_TRUE(std::isnan(share));
  EXPECT_TRUE(std::isnan(oob.error));
  ASSERT_EQ(oob.curve.size(), 4u);
  for (const double error : oob.curve) EXPECT_TRUE(std::isnan(error));
  for (const double drop : permutationImportance(forest, X.view, values.view).mean) {
    EXPECT_TRUE(std::isnan(drop));
  }
}

// A cost-sensitive prediction is right where its class holds the row's largest value; a
// wrong one loses 1, a right one 0; a regression's loss is its mean squared error.
TEST(OutOfBag, TheLossesOfEveryNodeType) {
  const Matrix values = {{0.5f, 0.5f, 0.0f}, {0.0f, 1.0f, 2.0f}, {0.5f, std::nanf(""), 0.0f}};
  const float first[3] = {0.6f, 0.3f, 0.1f};
  const float nan[3] = {std::nanf(""), 0.5f, 0.5f};
  for (const char* name : {"costsensitive", "costsensitivenaive"}) {
    const NodeType& type = *findNodeType(name);
    EXPECT_EQ(predictionLoss(type, values.view, 0, first, 3), 0.0) << name;  // class 0 ties
    EXPECT_EQ(predictionLoss(type, values.view, 1, first, 3), 1.0) << name;
    EXPECT_EQ(predictionLoss(type, values.view, 2, first, 3), 1.0) << name;  // a NaN value
    EXPECT_EQ(predictionLoss(type, values.view, 0, nan, 3), 1.0) << name;
  }
  const Matrix classes = Matrix::column({1, 0, 1.9f});
  const NodeType& cl = *findNodeType("classification");
  const float even[3] = {0.4f, 0.4f, 0.2f};  // the first of equal shares is the prediction
  EXPECT_EQ(predictionLoss(cl, classes.view, 0, even, 3), 1.0);
  EXPECT_EQ(predictionLoss(cl, classes.view, 1, even, 3), 0.0);
  EXPECT_EQ(predictionLoss(cl, classes.view, 2, even, 3), 1.0);  // class 1: the label truncates
  EXPECT_EQ(predictionLoss(cl, classes.view, 1, nan, 3), 1.0);
  const Matrix weighted = {{1, 2.5f}, {0, 4}};  // a class index and a weight
  EXPECT_EQ(predictionLoss(cl, weighted.view, 0, even, 3), 2.5);
  EXPECT_EQ(predictionLoss(cl, weighted.view, 1, even, 3), 0.0);
  const Matrix responses = {{1.0f, 2.0f}, {-3.0f, 0.5f}};
  const NodeType& regression = *findNodeType("regression");
  const float means[2] = {2.0f, 4.0f};
  EXPECT_EQ(predictionLoss(regression, responses.view, 0, means, 2), (1.0 + 4.0) / 2);
  EXPECT_EQ(predictionLoss(regression, responses.view, 1, means, 2), (25.0 + 12.25) / 2);
  EXPECT_EQ(predictionLoss(regression, responses.view, 1, means, 1), 25.0);
}

// Over weighted samples the error and its curve are the weights of the wrong predictions
// over those of all predicted samples; weights of 1 give the unweighted figures.
TEST(OutOfBag, TheErrorOfWeightedSamplesWeighsThem) {
  Params p = makeParams("classification", 3, 2);
  p.numTrees = 6;
  p.maxDepth = 2;
  p.samplingMode = kBootstrap;
  Matrix X(200, 2);
  Matrix labels(200, 1);
  Matrix weighted(200, 2);
  Matrix ones(200, 2);
  srand(8);
  for (int32_t s = 0; s < 200; ++s) {
    X.view(s, 0) = static_cast<float>(rand() % 100);
    X.view(s, 1) = static_cast<float>(rand() % 100);
    labels.view(s, 0) = weighted.view(s, 0) = ones.view(s, 0) = static_cast<float>(rand() % 3);
    weighted.view(s, 1) = 0.5f + static_cast<float>(s % 4);
    ones.view(s, 1) = 1.0f;
  }
  Ensemble plain(p);
  plain.train(X.view, labels.view, 3u);
  Ensemble unit(p);
  unit.train(X.view, ones.view, 3u);
  const OutOfBag a = outOfBag(plain, X.view, labels.view);
  const OutOfBag b = outOfBag(unit, X.view, ones.view);
  EXPECT_EQ(a.error, b.error);
  EXPECT_EQ(a.curve, b.curve);
  EXPECT_EQ(std::memcmp(a.shares.data(), b.shares.data(), a.shares.size() * 4), 0);
  Ensemble forest(p);
  forest.train(X.view, weighted.view, 3u);
  const OutOfBag oob = outOfBag(forest, X.view, weighted.view);
  double wrong = 0.0;
  double all = 0.0;
  for (int32_t s = 0; s < 200; ++s) {
    const float shares[3] = {oob.shares[s], oob.shares[200 + s], oob.shares[400 + s]};
    if (std::isnan(shares[0])) continue;
    const int32_t predicted = predictedClass(shares, 3);
    all += weighted.view(s, 1);
    wrong += predicted == static_cast<int32_t>(labels.view(s, 0)) ? 0.0 : weighted.view(s, 1);
  }
  EXPECT_NEAR(oob.error, wrong / all, 1e-12);
  EXPECT_EQ(oob.curve.back(), oob.error);
  EXPECT_NE(oob.error, outOfBag(forest, X.view, labels.view).error);
}

TEST(OutOfBag, TheClassOfLeastExpectedCost) {
  const float shares[3] = {0.5f, 0.3f, 0.2f};
  const float nan[3] = {0.5f, std::nanf(""), 0.5f};
  // costs(i, j) at i + 3j: the cost of predicting j for class i.
  const Costs zeroOne = {0, 1, 1, 1, 0, 1, 1, 1, 0};
  const Costs missClassOne = {0, 5, 1, 1, 0, 1, 1, 5, 0};  // class 1 taken for another: 5
  const Costs flat = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(leastCostClass(shares, 3, zeroOne), 0);
  EXPECT_EQ(leastCostClass(shares, 3, missClassOne), 1);  // 0.5 + 0.2 against 1.5 + 0.2
  EXPECT_EQ(leastCostClass(shares, 3, flat), 0);          // equal costs: the first
  EXPECT_EQ(leastCostClass(nan, 3, zeroOne), -1);
}

// With costs an out-of-bag prediction is right where its class of least cost is the label's:
// 0-1 costs of two classes are the largest share's, and costs that make one class dear to
// miss move the predictions to it.
TEST(OutOfBag, CostsDecideTheErrorCurveAndImportance) {
  Params p = makeParams("classification", 2, 2);
  p.numTrees = 8;
  p.maxDepth = 3;
  p.samplingMode = kBootstrap;
  Matrix X(300, 2);
  Matrix labels(300, 1);
  srand(12);
  for (int32_t s = 0; s < 300; ++s) {
    X.view(s, 0) = static_cast<float>(rand() % 100);
    X.view(s, 1) = static_cast<float>(rand() % 100);
    labels.view(s, 0) = X.view(s, 0) + static_cast<float>(rand() % 60) > 80.0f ? 1.0f : 0.0f;
  }
  Ensemble forest(p);
  forest.train(X.view, labels.view, 4u);
  const OutOfBag plain = outOfBag(forest, X.view, labels.view);
  const OutOfBag zeroOne = outOfBag(forest, X.view, labels.view, true, {0, 1, 1, 0});
  EXPECT_EQ(zeroOne.error, plain.error);
  EXPECT_EQ(zeroOne.curve, plain.curve);
  const Costs dearOne = {0, 20, 1, 0};  // class 1 taken for class 0 costs 20
  const OutOfBag dear = outOfBag(forest, X.view, labels.view, true, dearOne);
  double wrong = 0.0;
  double made = 0.0;
  for (int32_t s = 0; s < 300; ++s) {
    const float shares[2] = {dear.shares[s], dear.shares[300 + s]};
    if (std::isnan(shares[0])) continue;
    made += 1.0;
    const bool one = shares[1] * 20.0f > shares[0];
    wrong += one == (labels.view(s, 0) == 1.0f) ? 0.0 : 1.0;
  }
  EXPECT_EQ(dear.error, wrong / made);
  EXPECT_NE(dear.error, plain.error);
  EXPECT_EQ(predictionError(forest, X.view, labels.view, true, {0, 1, 1, 0}).curve,
            predictionError(forest, X.view, labels.view).curve);
  const PermutationImportance a = permutationImportance(forest, X.view, labels.view);
  const PermutationImportance b = permutationImportance(forest, X.view, labels.view, {0, 1, 1, 0});
  EXPECT_EQ(a.mean, b.mean);
  EXPECT_NE(permutationImportance(forest, X.view, labels.view, dearOne).mean, a.mean);
}

// Feature 0 decides the class; features 1 and 2 are noise.
struct DecidedData {
  explicit DecidedData(int32_t rows) : X(rows, 3), labels(rows, 1), values(rows, 2) {
    srand(31);
    for (int32_t s = 0; s < rows; ++s) {
      for (int32_t f = 0; f < 3; ++f) X.view(s, f) = static_cast<float>(rand()) / 32767.0f;
      const bool one = X.view(s, 0) > 0.5f;
      labels.view(s, 0) = one ? 1.0f : 0.0f;
      values.view(s, 0) = one ? 0.0f : 1.0f;
      values.view(s, 1) = one ? 1.0f : 0.0f;
    }
  }
  Matrix X;
  Matrix labels;
  Matrix values;
};

TEST(Importance, TheDecidingFeatureRanksFirstAndNoiseNearZero) {
  DecidedData data(600);
  for (const char* rule : {"random", "best"})
    for (const char* nodeType : {"classification", "costsensitive", "costsensitivenaive"}) {
      SCOPED_TRACE(std::string(nodeType) + ", " + rule);
      const bool classification = std::string(nodeType) == "classification";
      Params p = makeParams(nodeType, 2, 3);
      p.thresholdRule = rule;
      p.numTrees = 40;
      p.maxDepth = 20;
      p.numFeatureTrials = 2;
      p.samplingMode = kBootstrap;
      Ensemble forest(p);
      MatrixView& labels = classification ? data.labels.view : data.values.view;
      forest.train(data.X.view, labels, 8u);
      const std::vector<double> impurity = impurityImportance(forest);
      ASSERT_EQ(impurity.size(), 3u);
      EXPECT_NEAR(impurity[0] + impurity[1] + impurity[2], 1.0, 1e-12);
      EXPECT_GT(impurity[0], 0.8);
      EXPECT_LT(impurity[1], 0.1);
      EXPECT_LT(impurity[2], 0.1);
      const PermutationImportance permuted = permutationImportance(forest, data.X.view, labels);
      EXPECT_GT(permuted.mean[0], 0.3);
      for (const size_t noise : {size_t{1}, size_t{2}}) {
        EXPECT_LT(std::fabs(permuted.mean[noise]), 0.02);
        EXPECT_LT(std::fabs(permuted.mean[noise]), 4 * permuted.standardError[noise] + 1e-12);
      }
      EXPECT_GT(permuted.standardError[0], 0.0);
    }
}

// A tree's out-of-bag samples, its permutations and its importance are its own: the same
// for any number of threads, and for a forest merged from parts grown apart.
TEST(Importance, TheSameOnAnyThreadsAndForAnyCutIntoParts) {
  DecidedData data(3000);
  for (const SearchRules& rules : kSearchRules) {
    SCOPED_TRACE(rules.name());
    Params p = makeParams("classification", 2, 3);
    rules.applyTo(p);
    p.numTrees = 24;
    p.maxDepth = 20;
    p.numFeatureTrials = 2;
    p.samplingMode = kSubsample;
    p.samplingRate = 0.5f;
    Ensemble whole(p);
    whole.train(data.X.view, data.labels.view, 77u);
    const OutOfBag oob = outOfBag(whole, data.X.view, data.labels.view);
    const PermutationImportance permuted =
        permutationImportance(whole, data.X.view, data.labels.view);
    const std::vector<double> impurity = impurityImportance(whole);
    for (const int32_t threads : {1, 4}) {
      setThreadCount(threads);
      Ensemble first(p);
      first.train(data.X.view, data.labels.view, 77u, 0, 7);
      Ensemble second(p);
      second.train(data.X.view, data.labels.view, 77u, 7, 17);
      const std::unique_ptr<Ensemble> merged = Ensemble::merge({&second, &first});
      const OutOfBag again = outOfBag(*merged, data.X.view, data.labels.view);
      EXPECT_EQ(std::memcmp(again.shares.data(), oob.shares.data(), oob.shares.size() * 4), 0);
      EXPECT_TRUE(sameBits(again.curve, oob.curve));
      const PermutationImportance parts =
          permutationImportance(*merged, data.X.view, data.labels.view);
      EXPECT_TRUE(sameBits(parts.mean, permuted.mean)) << threads << " threads";
      EXPECT_TRUE(sameBits(parts.standardError, permuted.standardError));
      EXPECT_TRUE(sameBits(impurityImportance(*merged), impurity));
    }
    setThreadCount(0);
  }
}

// Runs of consecutive trees, each going on from the sums of the one before, give the bits
// of one pass: shares, error and curve of "oob", and the importance of their increases put
// side by side. Rows over several blocks, regression's losses (not whole numbers), and a
// tree list that starts past the forest's first tree; weighted samples, whose weights
// predicted per block add in the order the one pass adds them.
TEST(OutOfBag, RunsOfTreesGiveTheBitsOfOnePass) {
  DecidedData data(3000);
  Matrix responses(3000, 1);
  Matrix weighted(3000, 2);
  for (int32_t s = 0; s < 3000; ++s) {
    responses.view(s, 0) = data.X.view(s, 0) * 2.0f + data.X.view(s, 1) * data.X.view(s, 2);
    weighted.view(s, 0) = data.labels.view(s, 0);
    weighted.view(s, 1) = 0.1f + static_cast<float>(s % 97) * 0.37f;
  }
  for (const char* nodeType : {"classification", "regression", "weighted"}) {
    SCOPED_TRACE(nodeType);
    const bool regression = std::string(nodeType) == "regression";
    Params p = makeParams(regression ? "regression" : "classification", regression ? 1 : 2, 3);
    p.numTrees = 11;
    p.maxDepth = 12;
    p.samplingMode = kBootstrap;
    Ensemble forest(p);
    MatrixView& labels = regression                            ? responses.view
                         : std::string(nodeType) == "weighted" ? weighted.view
                                                               : data.labels.view;
    forest.train(data.X.view, labels, 5u);
    const PermutationImportance permuted = permutationImportance(forest, data.X.view, labels);
    for (const bool withCurve : {true, false}) {
      const OutOfBag whole = outOfBag(forest, data.X.view, labels, withCurve);
      OutOfBagSums running;
      std::vector<double> curve;
      std::vector<double> increases;
      OutOfBag last;
      for (const std::vector<int32_t>& run :
           {std::vector<int32_t>{0, 1, 2, 3}, {4}, {5, 6, 7, 8, 9, 10}}) {
        last = outOfBagOfTrees(forest, data.X.view, labels, withCurve, {}, run, running);
        curve.insert(curve.end(), last.curve.begin(), last.curve.end());
        const std::vector<double> own = permutationIncreases(forest, data.X.view, labels, {}, run);
        increases.insert(increases.end(), own.begin(), own.end());
      }
      EXPECT_EQ(std::memcmp(last.shares.data(), whole.shares.data(), whole.shares.size() * 4), 0);
      EXPECT_TRUE(sameBits({last.error}, {whole.error}));
      EXPECT_TRUE(sameBits(curve, whole.curve));
      const PermutationImportance joined = importanceOfIncreases(increases, 3);
      EXPECT_TRUE(sameBits(joined.mean, permuted.mean));
      EXPECT_TRUE(sameBits(joined.standardError, permuted.standardError));
    }
    // Trees past the first, from no sums, are the forest of just those trees (a part).
    Ensemble part(p);
    part.train(data.X.view, labels, 5u, 8, 3);
    const OutOfBag partOob = outOfBag(part, data.X.view, labels);
    OutOfBagSums fresh;
    const OutOfBag tail = outOfBagOfTrees(forest, data.X.view, labels, true, {}, {8, 9, 10}, fresh);
    EXPECT_EQ(std::memcmp(tail.shares.data(), partOob.shares.data(), partOob.shares.size() * 4), 0);
    EXPECT_TRUE(sameBits(tail.curve, partOob.curve));
  }
}

}  // namespace
}  // namespace tarvic
