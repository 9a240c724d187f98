/*
 * Checks predictQuantiles against answers obtained without its leaf lists. One test has shares
 * simple enough to work by hand, one compares small forests with a dense recomputation of the
 * weights, and one asks a forest that was never trained. The comparison is exact, so
 * bruteForceQuantiles has to add the same doubles in the same order as the code under test. It
 * also relies on redrawing each tree's samples from the tree's seed.
 */
#include "core/quantiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/random.h"
#include "core/root_samples.h"
#include "core/testing/fixtures.h"

namespace tarvic {
namespace {

using testing::makeParams;
using testing::Matrix;

// The quantiles of one row by the definition, over every training row: a dense weight per
// training row summed tree by tree, then the running sum in (response, row) order.
std::vector<float> bruteForceQuantiles(const Ensemble& forest, const MatrixView& X, int32_t row,
                                       const std::vector<double>& p, const MatrixView& trainX,
                                       const MatrixView& trainY) {
  const int32_t n = trainX.rows();
  std::vector<double> weight(static_cast<size_t>(n), 0.0);
  for (const auto& tree : forest.trees()) {
    std::vector<int32_t> samples;
    std::vector<int32_t> sortCounts;
    // Reseeding with the tree's own seed directly before the draw makes drawRootSamples repeat the
    // list that predictQuantiles draws for this tree. The class lists can be empty because only
    // the balanced bootstrap reads them, and the tests here do not use that mode.
    srand(tree->seed());
    drawRootSamples(forest.params(), n, {}, samples, sortCounts);
    std::vector<int32_t> repeats(static_cast<size_t>(n), 0);
    for (const int32_t s : samples) ++repeats[static_cast<size_t>(s)];
    const int32_t leaf = tree->reach(X, row, INT32_MAX);
    // The leaf's size counts repeats: a row drawn three times adds 3. The second loop divides by
    // it, so it must be complete before any weight is added.
    int32_t inLeaf = 0;
    for (int32_t s = 0; s < n; ++s) {
      if (tree->reach(trainX, s, INT32_MAX) == leaf) inLeaf += repeats[static_cast<size_t>(s)];
    }
    for (int32_t s = 0; s < n; ++s) {
      // A row outside the sample gets nothing, even if it would land in this leaf. With 2 repeats
      // in a leaf of 5 the row gains 2 / 5 from this tree. Trees are added in forest order, in
      // double, as predictQuantiles does, so both sums round alike.
      if (repeats[static_cast<size_t>(s)] > 0 && tree->reach(trainX, s, INT32_MAX) == leaf) {
        weight[static_cast<size_t>(s)] +=
            static_cast<double>(repeats[static_cast<size_t>(s)]) / static_cast<double>(inLeaf);
      }
    }
  }
  // The key orders equal responses by row number and keeps them as separate entries. Merging ties
  // would change the order of the additions and could change the rounding.
  std::map<std::pair<float, int32_t>, double> ordered;
  for (int32_t s = 0; s < n; ++s) {
    if (weight[static_cast<size_t>(s)] > 0.0)
      ordered[{trainY(s, 0), s}] = weight[static_cast<size_t>(s)];
  }
  // The total is summed in map order, like the running sum below, so the last running sum equals
  // it exactly and p = 1 finds an entry.
  double total = 0.0;
  for (const auto& entry : ordered) total += entry.second;
  std::vector<float> q;
  for (const double probability : p) {
    double running = 0.0;
    float value = NAN;
    for (const auto& entry : ordered) {
      running += entry.second;
      // Reaching the target exactly is enough, which matches the lower_bound in predictQuantiles.
      // For p = 0 the target is 0 and the first entry is taken.
      if (running >= probability * total) {
        value = entry.first.first;
        break;
      }
    }
    q.push_back(value);
  }
  return q;
}

TEST(Quantiles, OneLeafPerTreeGivesTheWeightedQuantilesOfTheSample) {
  // All samples, roots that never split: every weight 1 / 4 per tree.
  const Matrix X = Matrix::column({0, 1, 2, 3});
  const Matrix Y = Matrix::column({4.0f, 1.0f, 3.0f, 2.0f});
  Params p = makeParams("regression", 1, 1);
  p.numTrees = 3;
  p.maxDepth = 0;
  p.samplingMode = kAllSamples;
  Ensemble forest(p);
  // The cast is there because train takes the responses by non-const reference while Y is const
  // here.
  forest.train(X.view, const_cast<MatrixView&>(Y.view), 1u);
  // Three trees give each response the weight 3/4, total 3. For p = 0.25 the target 0.75 is met
  // exactly by response 1; for 0.26 the target 0.78 needs the second sum, 1.5, so the answer is
  // response 2.
  const std::vector<double> probabilities = {0.0, 0.25, 0.26, 0.5, 0.75, 0.99, 1.0};
  Matrix out(4, static_cast<int32_t>(probabilities.size()));
  predictQuantiles(forest, X.view, probabilities, X.view, Y.view, out.view);
  // The running shares 1/4, 1/2, 3/4, 1 of responses 1, 2, 3, 4.
  const std::vector<float> expected = {1, 1, 2, 2, 3, 4, 4};
  for (int32_t r = 0; r < 4; ++r) {
    for (size_t q = 0; q < probabilities.size(); ++q) {
      EXPECT_EQ(out.view(r, static_cast<int32_t>(q)), expected[q]) << probabilities[q];
    }
  }
}

TEST(Quantiles, SmallForestsAgainstBruteForce) {
  constexpr int32_t rows = 120;
  Matrix X(rows, 2);
  Matrix Y(rows, 1);
  // A fixed seed makes the data the same on every run.
  srand(13);
  for (int32_t s = 0; s < rows; ++s) {
    X.view(s, 0) = static_cast<float>(rand() % 40);
    X.view(s, 1) = static_cast<float>(rand() % 40);
    // Ties of responses across rows and leaves.
    Y.view(s, 0) = static_cast<float>(static_cast<int32_t>(X.view(s, 0)) / 8 + rand() % 4);
  }
  Matrix query(30, 2);
  for (int32_t r = 0; r < 30; ++r) {
    // Query values run from -2 to 42 while the training features lie in 0 to 39, so rows beyond
    // both ends of the training range can occur.
    query.view(r, 0) = static_cast<float>(rand() % 45) - 2.0f;
    query.view(r, 1) = static_cast<float>(rand() % 45) - 2.0f;
  }
  const std::vector<double> probabilities = {0.0, 0.1, 1.0 / 3.0, 0.5, 0.9, 1.0};
  // The balanced bootstrap is left out because bruteForceQuantiles passes no class lists. The
  // sampling rate set below affects the draw in the subsample mode only.
  for (const int32_t mode : {kBootstrap, kSubsample, kAllSamples}) {
    for (const int32_t minLeaf : {1, 5}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", smallest leaf " + std::to_string(minLeaf));
      Params p = makeParams("regression", 1, 2);
      p.numTrees = 7;
      p.maxDepth = 10;
      p.numFeatureTrials = 2;
      p.minLeafSamples = minLeaf;
      p.samplingMode = mode;
      p.samplingRate = 0.5f;
      Ensemble forest(p);
      forest.train(X.view, Y.view, 3u);
      Matrix out(30, static_cast<int32_t>(probabilities.size()));
      predictQuantiles(forest, query.view, probabilities, X.view, Y.view, out.view);
      for (int32_t r = 0; r < 30; ++r) {
        const std::vector<float> expected =
            bruteForceQuantiles(forest, query.view, r, probabilities, X.view, Y.view);
        for (size_t q = 0; q < probabilities.size(); ++q) {
          EXPECT_EQ(out.view(r, static_cast<int32_t>(q)), expected[q])
              << "row " << r << ", p " << probabilities[q];
        }
      }
    }
  }
}

TEST(Quantiles, NoTreesGiveNaN) {
  const Matrix X = Matrix::column({0, 1});
  const Matrix Y = Matrix::column({1, 2});
  Params p = makeParams("regression", 1, 1);
  p.numTrees = 2;
  // Two trees are asked for, but train is never called. No row gathers any weight, and the
  // quantiles must come out as NaN.
  const Ensemble forest(p);
  Matrix out(2, 1);
  predictQuantiles(forest, X.view, {0.5}, X.view, Y.view, out.view);
  EXPECT_TRUE(std::isnan(out.view(0, 0)));
  EXPECT_TRUE(std::isnan(out.view(1, 0)));
}

}  // namespace
}  // namespace tarvic
