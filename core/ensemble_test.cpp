#include "core/ensemble.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "core/out_of_bag.h"
#include "core/random.h"
#include "core/sizes.h"
#include "core/testing/allocation_hooks.h"
#include "core/testing/fixtures.h"
#include "core/testing/tree_compare.h"

namespace tarvic {
namespace {

using testing::kSearchRules;
using testing::makeParams;
using testing::Matrix;
using testing::sameTree;
using testing::SearchRules;

// Random data: rows x features values in 0..99, class labels from the first two features
// with some noise, so trees have something to learn.
struct Data {
  Data(int32_t rows, int32_t features, int32_t classes, uint32_t seed = 1)
      : X(rows, features), labels(rows, 1), values(rows, classes) {
    srand(seed);
    for (int32_t s = 0; s < rows; ++s) {
      for (int32_t f = 0; f < features; ++f) X.view(s, f) = static_cast<float>(rand() % 100);
      const int32_t c = (static_cast<int32_t>(X.view(s, 0) + X.view(s, 1 % features)) / 10 +
                         (rand() % 3 == 0 ? 1 : 0)) %
                        classes;
      labels.view(s, 0) = static_cast<float>(c);
      for (int32_t k = 0; k < classes; ++k)
        values.view(s, k) = k == c ? 1.0f : 0.1f * static_cast<float>(rand() % 4);
    }
  }
  Matrix X;
  Matrix labels;  // class indices
  Matrix values;  // one value per class
};

Params forestParams(const char* nodeType, int32_t classes, int32_t features) {
  Params p = makeParams(nodeType, classes, features);
  p.numTrees = 9;
  p.maxDepth = 12;
  p.numFeatureTrials = 2;
  p.numThresholdTrials = 2;
  p.samplingMode = kBootstrap;
  return p;
}

std::vector<float> predict(const Ensemble& forest, const MatrixView& X, int32_t levels = -1) {
  Matrix out(X.rows(), forest.params().numClasses);
  if (levels < 0) {
    forest.test(X, out.view);
  } else {
    forest.testToDepth(X, out.view, levels);
  }
  return out.values;
}

TEST(Ensemble, WithoutTreesEveryOutputIsNaN) {
  Data data(20, 3, 2);
  Params p = forestParams("classification", 2, 3);
  const Ensemble untrained(p);
  EXPECT_EQ(untrained.nodeCount(), 0.0);
  for (const float v : predict(untrained, data.X.view)) EXPECT_TRUE(std::isnan(v));
  Matrix noRows(0, 3);
  EXPECT_TRUE(predict(untrained, noRows.view).empty());

  p.numTrees = 0;
  Ensemble empty(p);
  empty.train(data.X.view, data.labels.view, 3u);
  EXPECT_TRUE(empty.trees().empty());
  EXPECT_EQ(empty.nodeCount(), 0.0);
  for (const float v : predict(empty, data.X.view, 2)) EXPECT_TRUE(std::isnan(v));
}

TEST(Ensemble, TreeSeedsAreTheHighWordsOfTheTrainingSeedsSteps) {
  Data data(200, 4, 3);
  const Params p = forestParams("classification", 3, 4);
  Ensemble forest(p);
  forest.train(data.X.view, data.labels.view, 2024u);
  ASSERT_EQ(forest.trees().size(), 9u);

  srand(2024);
  std::vector<uint32_t> seeds;
  for (int i = 0; i < 9; ++i) seeds.push_back(static_cast<uint32_t>(randomStep() >> 32));
  for (size_t i = 0; i < seeds.size(); ++i) {
    srand(seeds[i]);
    Tree alone(p);
    alone.grow(data.X.view, data.labels.view, {});
    EXPECT_TRUE(sameTree(*forest.trees()[i], alone)) << "tree " << i;
  }
  EXPECT_FALSE(sameTree(*forest.trees()[0], *forest.trees()[1]));
}

TEST(Ensemble, NodeCountSumsTheTreesAndRetrainingReplacesThem) {
  Data data(300, 4, 3);
  Ensemble forest(forestParams("classification", 3, 4));
  forest.train(data.X.view, data.labels.view, 1u);
  double sum = 0;
  for (const auto& tree : forest.trees()) sum += tree->numNodes();
  EXPECT_EQ(forest.nodeCount(), sum);
  EXPECT_GT(sum, 9.0);

  Data other(40, 4, 3, 9);
  forest.train(other.X.view, other.labels.view, 2u);
  double again = 0;
  for (const auto& tree : forest.trees()) again += tree->numNodes();
  EXPECT_EQ(forest.trees().size(), 9u);
  EXPECT_EQ(forest.nodeCount(), again);
  EXPECT_LT(again, sum);
}

TEST(Ensemble, PredictionIsTheTreeOrderAverageOverRunsOfRows) {
  // 50,000 rows go in one run on one thread, and in runs of several sizes on more; 26
  // classes take the wide sums and their tails.
  for (const int32_t classes : {3, 26}) {
    Data data(50000, 4, classes);
    Params p = forestParams("classification", classes, 4);
    p.numTrees = 8;
    p.maxDepth = 6;
    Ensemble forest(p);
    forest.train(data.X.view, data.labels.view, 5u);
    for (const auto& [threads, levels] : {std::pair{1, -1}, std::pair{7, -1}, std::pair{40, 2}}) {
      omp_set_num_threads(threads);
      const std::vector<float> out = predict(forest, data.X.view, levels);
      omp_set_num_threads(omp_get_num_procs());
      std::vector<float> sum(out.size(), 0.0f);
      for (const auto& tree : forest.trees()) {
        Matrix one(50000, classes);
        if (levels < 0) {
          tree->predict(data.X.view, one.view);
        } else {
          tree->predictToDepth(data.X.view, one.view, levels);
        }
        for (size_t i = 0; i < sum.size(); ++i) sum[i] += one.values[i];
      }
      for (size_t i = 0; i < sum.size(); ++i)
        ASSERT_EQ(out[i], sum[i] / 8.0f) << classes << " " << i;
    }
  }
}

// However a prediction is cut (threads, rows per chunk, trees per block, chunks per window)
// every bit of its means and spread (shares, or the means of three outputs) is that of one
// piece on one thread, and that of testToDepth.
TEST(Ensemble, EveryCutGivesTheSameBits) {
  constexpr int32_t rows = 700;
  constexpr int32_t trees = 11;
  Data data(rows, 4, 3);
  for (const char* nodeType : {"classification", "costsensitivenaive", "regression"}) {
    SCOPED_TRACE(nodeType);
    Params p = forestParams(nodeType, 3, 4);
    p.numTrees = trees;
    Ensemble forest(p);
    forest.train(data.X.view,
                 std::string(nodeType) == "classification" ? data.labels.view : data.values.view,
                 4u);
    for (const int32_t levels : {INT32_MAX, 3}) {
      Matrix wholeOut(rows, 3);
      Matrix wholeSpread(rows, 3);
      forest.testCut(data.X.view, wholeOut.view, &wholeSpread.view, levels, {1, rows, trees});
      Matrix plain(rows, 3);
      forest.testToDepth(data.X.view, plain.view, levels);
      ASSERT_EQ(std::memcmp(plain.values.data(), wholeOut.values.data(), plain.values.size() * 4),
                0);
      for (const int32_t threads : {1, 3, 8})
        for (const int32_t chunkRows : {1, 7, 64, rows})
          for (const int32_t blockTrees : {1, 2, 5, trees})
            for (const int32_t windowChunks : {0, 1, 3})
              for (const bool withSpread : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << levels << " levels, " << threads << " threads, " << chunkRows
                             << " rows, " << blockTrees << " trees, windows of " << windowChunks
                             << ", spread " << withSpread);
                Matrix out(rows, 3);
                Matrix spread(rows, 3);
                forest.testCut(data.X.view, out.view, withSpread ? &spread.view : nullptr, levels,
                               {threads, chunkRows, blockTrees, windowChunks});
                ASSERT_EQ(
                    std::memcmp(out.values.data(), wholeOut.values.data(), out.values.size() * 4),
                    0);
                if (withSpread) {
                  ASSERT_EQ(std::memcmp(spread.values.data(), wholeSpread.values.data(),
                                        spread.values.size() * 4),
                            0);
                }
              }
    }
  }
}

TEST(Ensemble, ANaNOutputIsTheFirstTreesNaN) {
  // Class 0's values are NaN with a payload per row, so every root (a subsample, no
  // split) sums to the NaN of its first sample: the trees' NaN differ, and the forest's
  // output is the first tree's, whatever order an add takes its operands in. With 20
  // classes class 17 too, beyond the widest sums' lanes.
  constexpr int32_t rows = 40;
  for (const int32_t classes : {2, 20}) {
    Data data(rows, 2, classes);
    for (int32_t s = 0; s < rows; ++s) {
      const uint32_t bits = 0x7fc00000u | static_cast<uint32_t>(s + 1);
      float nan;
      std::memcpy(&nan, &bits, sizeof nan);
      for (int32_t c = 0; c < classes; ++c) data.values.view(s, c) = 1.0f;
      data.values.view(s, 0) = nan;
      if (classes > 17) data.values.view(s, 17) = nan;
    }
    Params p = forestParams("costsensitivenaive", classes, 2);
    p.numTrees = 5;
    p.maxDepth = 0;
    p.samplingMode = kSubsample;
    p.samplingRate = 0.3f;
    Ensemble forest(p);
    forest.train(data.X.view, data.values.view, 12u);
    const auto bitsOf = [](float v) {
      uint32_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      return bits;
    };
    std::vector<uint32_t> roots;
    for (const auto& tree : forest.trees()) roots.push_back(bitsOf(tree->shares(0)[0]));
    ASSERT_NE(roots[0], roots[1]);
    const std::vector<float> out = predict(forest, data.X.view);
    for (int32_t c = 0; c < classes; ++c) {
      EXPECT_EQ(bitsOf(out[static_cast<size_t>(c * rows)]),
                bitsOf(forest.trees()[0]->shares(0)[c] / 5.0f))
          << classes << " classes, class " << c;
    }
  }
}

TEST(Ensemble, OneTreePredictsItsOwnOutput) {
  Data data(100, 3, 2);
  Params p = forestParams("classification", 2, 3);
  p.numTrees = 1;
  Ensemble forest(p);
  forest.train(data.X.view, data.labels.view, 8u);
  Matrix own(100, 2);
  forest.trees()[0]->predict(data.X.view, own.view);
  EXPECT_EQ(predict(forest, data.X.view), own.values);
}

TEST(Ensemble, SameSeedSameForestOnAnyNumberOfThreads) {
  // Enough rows that training and prediction leave the calling thread.
  constexpr int32_t rows = 1300;
  static_assert(int64_t{rows} * 13 >= std::max(kSerialTrainingWork, kSerialPredictionWork));
  Data data(rows, 5, 3);
  for (const SearchRules& rules : kSearchRules)
    for (const char* nodeType : {"classification", "costsensitive", "costsensitivenaive"}) {
      SCOPED_TRACE(rules.name());
      const bool values = std::string(nodeType) != "classification";
      Params p = forestParams(nodeType, 3, 5);
      p.numTrees = 13;
      rules.applyTo(p);
      std::vector<std::unique_ptr<Ensemble>> forests;
      for (const int threads : {1, 4, 7}) {
        omp_set_num_threads(threads);
        forests.push_back(std::make_unique<Ensemble>(p));
        MatrixView& labels = values ? data.values.view : data.labels.view;
        forests.back()->train(data.X.view, labels, 77u);
      }
      omp_set_num_threads(omp_get_num_procs());
      for (size_t f = 1; f < forests.size(); ++f) {
        for (size_t t = 0; t < 13; ++t) {
          EXPECT_TRUE(sameTree(*forests[0]->trees()[t], *forests[f]->trees()[t]))
              << nodeType << " tree " << t;
        }
        EXPECT_EQ(predict(*forests[0], data.X.view), predict(*forests[f], data.X.view)) << nodeType;
      }
    }
}

// Drawn without replacement, a node's features are each tried once a round of as many
// trials as features: with the best thresholds and every sample in every tree, each node
// then takes the best split of all its features, so every tree, of any seed, is the same.
// Drawn with replacement, some node misses its best feature.
TEST(Ensemble, DistinctDrawsTryEveryFeatureOnceARound) {
  // Responses of no two equal sums, so that no two splits of a node have the same gain.
  Matrix X(600, 5);
  Matrix y(600, 1);
  srand(4);
  const auto fraction = [] { return static_cast<float>(rand()) / static_cast<float>(RAND_MAX); };
  for (int32_t s = 0; s < 600; ++s) {
    for (int32_t f = 0; f < 5; ++f) X.view(s, f) = fraction();
    y.view(s, 0) = X.view(s, 0) + 0.5f * X.view(s, 1) * X.view(s, 2) + 0.1f * fraction();
  }
  Params p = forestParams("regression", 1, 5);
  p.numTrees = 4;
  p.maxDepth = 5;
  p.minLeafSamples = 8;
  p.samplingMode = kAllSamples;
  p.thresholdRule = "best";
  p.featureRule = "distinct";
  const auto grown = [&](int32_t trials, uint32_t seed) {
    p.numFeatureTrials = trials;
    auto forest = std::make_unique<Ensemble>(p);
    forest->train(X.view, y.view, seed);
    return forest;
  };
  const std::unique_ptr<Ensemble> first = grown(5, 1u);
  ASSERT_GT(first->trees()[0]->numNodes(), 15);
  for (const int32_t trials : {5, 8, 10, 17})
    for (const uint32_t seed : {1u, 2u}) {
      const std::unique_ptr<Ensemble> forest = grown(trials, seed);
      for (const auto& tree : forest->trees()) {
        EXPECT_TRUE(sameTree(*first->trees()[0], *tree)) << trials << " trials, seed " << seed;
      }
    }
  p.featureRule = "replacement";
  const std::unique_ptr<Ensemble> repeats = grown(5, 1u);
  bool anyOther = false;
  for (const auto& tree : repeats->trees()) anyOther |= !sameTree(*first->trees()[0], *tree);
  EXPECT_TRUE(anyOther);
}

// A node of one feature trial draws it by the same step either way.
TEST(Ensemble, DistinctDrawsOfOneFeatureTrialAreTheDrawsWithReplacement) {
  Data data(500, 6, 3);
  for (const char* nodeType : {"classification", "costsensitive"}) {
    const bool values = std::string(nodeType) != "classification";
    Params p = forestParams(nodeType, 3, 6);
    p.numFeatureTrials = 1;
    Ensemble replacement(p);
    p.featureRule = "distinct";
    Ensemble distinct(p);
    for (Ensemble* forest : {&replacement, &distinct}) {
      forest->train(data.X.view, values ? data.values.view : data.labels.view, 3u);
    }
    for (size_t t = 0; t < replacement.trees().size(); ++t) {
      EXPECT_TRUE(sameTree(*replacement.trees()[t], *distinct.trees()[t])) << nodeType << t;
    }
  }
}

// Where memory holds the workspaces of fewer threads than asked, training runs on as many
// as it holds and grows the same trees; where it holds not even one's, it refuses.
TEST(Ensemble, TrainsOnTheThreadsThatMemoryHolds) {
  // Enough rows that one thread's workspace is asked of the system.
  constexpr int32_t rows = 1 << 22;
  Matrix X(rows, 1);
  Matrix labels(rows, 1);
  for (int32_t s = 0; s < rows; ++s) {
    X.view(s, 0) = static_cast<float>(s % 1000);
    labels.view(s, 0) = s % 1000 < 300 || s % 7 == 0 ? 1.0f : 0.0f;
  }
  Params p = forestParams("classification", 2, 1);
  p.numTrees = 4;
  p.maxDepth = 3;
  p.numFeatureTrials = 1;
  p.numThresholdTrials = 1;
  omp_set_num_threads(1);
  Ensemble reference(p);
  reference.train(X.view, labels.view, 3u);
  EXPECT_EQ(reference.lastTrainingThreads().used, 1);
  omp_set_num_threads(4);
  const auto bytes = [&](int32_t threads) {
    return reference.trainingBytes(rows, 1, threads, Ensemble::rowCopyLimitOf(threads, rows), 4);
  };
  ASSERT_GE(bytes(1), kMemoryAskedFrom);
  EXPECT_EQ(reference.threadsWithinMemory(rows, 1, 4, 4, bytes(4)), 4);
  EXPECT_EQ(reference.threadsWithinMemory(rows, 1, 4, 4, bytes(3) - 1), 2);
  EXPECT_EQ(reference.threadsWithinMemory(rows, 1, 4, 4, bytes(1) - 1), 0);

  capAvailableMemory(bytes(2));
  Ensemble limited(p);
  limited.train(X.view, labels.view, 3u);
  EXPECT_EQ(limited.lastTrainingThreads().used, 2);
  EXPECT_EQ(limited.lastTrainingThreads().wanted, 4);
  for (size_t t = 0; t < 4; ++t) {
    EXPECT_TRUE(sameTree(*reference.trees()[t], *limited.trees()[t])) << "tree " << t;
  }
  capAvailableMemory(bytes(1) - 1);
  EXPECT_THROW(limited.train(X.view, labels.view, 4u), std::bad_alloc);
  EXPECT_TRUE(sameTree(*reference.trees()[0], *limited.trees()[0]));
  capAvailableMemory(kSizeOverflow);
  omp_set_num_threads(omp_get_num_procs());
}

// Few samples of many draws are work for the team all the same, and grow the same trees.
TEST(Ensemble, FewSamplesOfManyDrawsGrowTheSameTreesOnATeam) {
  Data data(60, 5, 3);
  Params p = forestParams("classification", 3, 5);
  p.numTrees = 3;
  p.numFeatureTrials = 5;
  p.numThresholdTrials = 20000;
  ASSERT_LT(60 * 3, kSerialTrainingWork);
  ASSERT_FALSE(smallTraining(p, 60, 3));
  std::vector<std::unique_ptr<Ensemble>> forests;
  for (const int threads : {1, 3}) {
    omp_set_num_threads(threads);
    forests.push_back(std::make_unique<Ensemble>(p));
    forests.back()->train(data.X.view, data.labels.view, 5u);
  }
  omp_set_num_threads(omp_get_num_procs());
  for (size_t t = 0; t < 3; ++t) {
    EXPECT_TRUE(sameTree(*forests[0]->trees()[t], *forests[1]->trees()[t])) << "tree " << t;
  }
}

TEST(Ensemble, NaiveForestOnOneHotRowsEqualsTheClassificationForest) {
  // Two classes with one threshold per feature take the naive type's trials of all
  // features at once, in dense and in sparse nodes.
  for (const int32_t classes : {3, 2}) {
    Data data(400, 4, classes);
    Matrix oneHot(400, classes);
    for (int32_t s = 0; s < 400; ++s)
      oneHot.view(s, static_cast<int32_t>(data.labels.view(s, 0))) = 1.0f;
    for (const int32_t mode : {kBootstrap, kSubsample, kAllSamples}) {
      Params p = forestParams("classification", classes, 4);
      p.samplingMode = mode;
      p.samplingRate = 0.7f;
      p.maxDepth = 30;
      if (classes == 2) p.numThresholdTrials = 1;
      Ensemble plain(p);
      plain.train(data.X.view, data.labels.view, 31u);
      p.nodeType = "costsensitivenaive";
      Ensemble naive(p);
      naive.train(data.X.view, oneHot.view, 31u);
      for (size_t t = 0; t < plain.trees().size(); ++t) {
        EXPECT_TRUE(sameTree(*plain.trees()[t], *naive.trees()[t]))
            << classes << " classes, mode " << mode << " tree " << t;
      }
    }
  }
}

// Labels of a class index and a weight: a sample of weight k counts as k samples in every
// impurity, gain and share, so that with all samples in every tree, whole weights grow the
// trees of the samples repeated (their sample counts aside: those count rows).
TEST(Ensemble, WholeWeightsGrowTheForestOfRepeatedSamples) {
  for (const int32_t classes : {2, 3, 40}) {
    Data data(300, 4, classes);
    Matrix weighted(300, 2);
    std::vector<int32_t> repeatedRows;
    for (int32_t s = 0; s < 300; ++s) {
      const int32_t weight = 1 + s % 3;
      weighted.view(s, 0) = data.labels.view(s, 0);
      weighted.view(s, 1) = static_cast<float>(weight);
      for (int32_t k = 0; k < weight; ++k) repeatedRows.push_back(s);
    }
    const auto rows = static_cast<int32_t>(repeatedRows.size());
    Matrix X(rows, 4);
    Matrix labels(rows, 1);
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t f = 0; f < 4; ++f) X.view(r, f) = data.X.view(repeatedRows[r], f);
      labels.view(r, 0) = data.labels.view(repeatedRows[r], 0);
    }
    for (const char* rule : {"random", "best"}) {
      Params p = forestParams("classification", classes, 4);
      p.samplingMode = kAllSamples;
      p.maxDepth = 30;
      p.thresholdRule = rule;
      Ensemble byWeights(p);
      byWeights.train(data.X.view, weighted.view, 5u);
      Ensemble repeated(p);
      repeated.train(X.view, labels.view, 5u);
      EXPECT_EQ(predict(byWeights, data.X.view), predict(repeated, data.X.view))
          << classes << " classes, " << rule;
      EXPECT_EQ(byWeights.nodeCount(), repeated.nodeCount()) << classes << " classes, " << rule;
      EXPECT_EQ(impurityImportance(byWeights), impurityImportance(repeated))
          << classes << " classes, " << rule;
    }
  }
}

// Weights of 1 are the unweighted forest, bit for bit; other weights change it, and a
// child without samples of a class has none of its weight (a pure child is pure).
TEST(Ensemble, UnitWeightsGrowTheUnweightedForest) {
  for (const int32_t classes : {2, 5}) {
    Data data(400, 4, classes);
    Matrix ones(400, 2);
    Matrix fractions(400, 2);
    for (int32_t s = 0; s < 400; ++s) {
      ones.view(s, 0) = fractions.view(s, 0) = data.labels.view(s, 0);
      ones.view(s, 1) = 1.0f;
      fractions.view(s, 1) = 0.1f + 0.37f * static_cast<float>(s % 7);
    }
    Params p = forestParams("classification", classes, 4);
    p.maxDepth = 62;
    Ensemble plain(p);
    plain.train(data.X.view, data.labels.view, 9u);
    Ensemble unit(p);
    unit.train(data.X.view, ones.view, 9u);
    for (size_t t = 0; t < plain.trees().size(); ++t) {
      EXPECT_TRUE(sameTree(*plain.trees()[t], *unit.trees()[t]))
          << classes << " classes, tree " << t;
    }
    Ensemble weighted(p);
    weighted.train(data.X.view, fractions.view, 9u);
    EXPECT_NE(predict(weighted, data.X.view), predict(plain, data.X.view));
    // A class that a node lacks has a share of exactly 0: of at least 0.1 of a total
    // weight below 1000 otherwise.
    for (const auto& tree : weighted.trees()) {
      for (const float share : tree->nodes().shares) {
        EXPECT_TRUE(share == 0.0f || share > 1e-4f) << classes << " classes: " << share;
      }
    }
  }
}

TEST(Ensemble, ATrainedForestHoldsPerNodeItsSplitCountAndShares) {
  // Per node a threshold, a feature, a child index, a count and the shares: nothing of
  // the search stays, whatever the node type.
  Data data(3000, 4, 3);
  {
    // The first team leaves per-thread state of the OpenMP runtime behind (of a tool
    // loaded into it too, as ThreadSanitizer's is): not the forests'.
    Ensemble warmUp(forestParams("classification", 3, 4));
    warmUp.train(data.X.view, data.labels.view, 5u);
  }
  for (const char* nodeType : {"classification", "costsensitive", "costsensitivenaive"}) {
    const bool values = std::string(nodeType) != "classification";
    Params p = forestParams(nodeType, 3, 4);
    p.maxDepth = 40;
    Ensemble forest(p);
    const int64_t before = testing::liveBytes();
    forest.train(data.X.view, values ? data.values.view : data.labels.view, 6u);
    const int64_t forestBytes = testing::liveBytes() - before -
                                (values ? int64_t{3000} * 6 * 4 : 0);  // the pair-cost table
    const auto nodes = static_cast<int64_t>(forest.nodeCount());
    EXPECT_GT(nodes, 9 * 500) << nodeType;
    // Beside the nodes, per tree its object (its parameters) and a little more.
    const auto perTree = static_cast<int64_t>(sizeof(Tree)) + 48;
    EXPECT_LE(forestBytes, nodes * (12 + 4 + 3 * 4) + 9 * perTree) << nodeType;
    if (std::string(nodeType) == "costsensitive") data.values.view.adoptPairCosts(nullptr, 0);
  }
}

TEST(Ensemble, PredictionMemoryDoesNotGrowWithRowsOrTrees) {
  Data small(2000, 4, 3);
  Data large(240000, 4, 3);
  const auto peakOf = [&](int32_t trees, int32_t rows) {
    Params p = forestParams("classification", 3, 4);
    p.numTrees = trees;
    Ensemble forest(p);
    forest.train(small.X.view, small.labels.view, 9u);
    const MatrixView X(rows, 4, large.X.values.data());
    Matrix out(rows, 3);
    testing::resetPeakBytes();
    const int64_t before = testing::liveBytes();
    forest.test(X, out.view);
    return testing::peakBytes() - before;
  };
  // A buffer per tree over all rows would take trees x rows x 3 floats; the nodes the
  // rows of a block reached take at most 4 MB whatever the trees, and the run sums of all
  // threads together about what a block's output does.
  const int64_t outputBytes = int64_t{240000} * 3 * 4;
  const int64_t base = peakOf(30, 240000);
  EXPECT_LE(base, 2 * outputBytes);
  EXPECT_LE(peakOf(120, 240000), base + 65536);
}

TEST(Ensemble, OnlyCostSensitiveTrainingBuildsThePairCostTable) {
  for (const char* nodeType : {"costsensitive", "costsensitivenaive"}) {
    Data data(50, 3, 3);
    Ensemble forest(forestParams(nodeType, 3, 3));
    forest.train(data.X.view, data.values.view, 1u);
    EXPECT_EQ(data.values.view.ownsPairCosts(), std::string(nodeType) == "costsensitive")
        << nodeType;
    EXPECT_EQ(data.values.view.pairCount(), std::string(nodeType) == "costsensitive" ? 3 : 0);
  }
}

TEST(Ensemble, UnknownNodeTypeIsRefusedBeforeAnythingChanges) {
  Data data(50, 3, 2);
  Ensemble forest(forestParams("classification ", 2, 3));
  EXPECT_THROW(forest.train(data.X.view, data.labels.view, 1u), std::invalid_argument);
  EXPECT_TRUE(forest.trees().empty());
}

TEST(ClassIndexLists, OneColumnTruncatesAndValueRowsTakeTheLargestColumn) {
  const Matrix indices = Matrix::column({2.0f, 2.7f, 0.0f, 1.5f});
  const ClassIndexLists lists = buildClassIndexLists(indices.view, 4, 3);
  EXPECT_EQ(lists, (ClassIndexLists{{2}, {3}, {0, 1}}));
  // A class index with a weight beside it: the index, whatever the weight.
  const Matrix weighted = {{2, 0.5f}, {0, 7}, {1, 1}};
  EXPECT_EQ(buildClassIndexLists(weighted.view, 3, 3, true), (ClassIndexLists{{1}, {2}, {0}}));

  // Row (0.2, 0.9, 0.9): a random start at column 2 keeps 2; a start at 0 gives 1.
  const Matrix row = {{0.2f, 0.9f, 0.9f}};
  for (const int32_t start : {0, 1, 2}) {
    uint32_t seed = 0;
    for (;; ++seed) {
      srand(seed);
      if (randomIndex(3) == start) break;
    }
    srand(seed);
    const ClassIndexLists drawn = buildClassIndexLists(row.view, 1, 3);
    const size_t expected = start == 2 ? 2 : 1;
    EXPECT_EQ(drawn[expected], std::vector<int32_t>{0}) << "start " << start;
  }
}

// The empty class that the balanced bootstrap's lists would have, told without the lists:
// the same as the lists a training with that seed draws, ties of value rows included.
TEST(ClassIndexLists, TheFirstEmptyClassIsTheTrainingsOwn) {
  Params p = forestParams("costsensitive", 3, 2);
  p.samplingMode = kBalancedBootstrap;
  // Class 1 has a row only where the tie of the second row falls to it.
  const Matrix rows = {{0.9f, 0.1f, 0.2f}, {0.3f, 0.8f, 0.8f}, {0.0f, 0.1f, 0.7f}};
  int32_t outcomes[2] = {0, 0};
  for (uint32_t seed = 0; seed < 24; ++seed) {
    const ClassIndexLists lists = classIndexListsOf(p, rows.view, 3, seed);
    const int32_t expected = lists[1].empty() ? 1 : -1;
    EXPECT_EQ(classWithoutSamples(p, rows.view, 3, seed), expected) << "seed " << seed;
    ++outcomes[expected < 0 ? 0 : 1];
  }
  EXPECT_GT(outcomes[0], 0);
  EXPECT_GT(outcomes[1], 0);

  const Matrix indices = Matrix::column({0.0f, 1.9f, 3.0f, 3.5f});  // classes 0, 1, 3, 3
  struct Case {
    int32_t classes;
    int32_t samplingMode;
    int32_t rows;
    int32_t expected;
  };
  const Case cases[] = {
      {4, kBalancedBootstrap, 4, 2},          // classes 0, 1 and 3
      {3, kBalancedBootstrap, 1, 1},          // the first row alone
      {INT32_MAX, kBalancedBootstrap, 4, 2},  // far more classes than rows
      {1, kBalancedBootstrap, 0, 0},          // no rows at all
      {2, kBalancedBootstrap, 2, -1},         // both classes
      {4, kBootstrap, 4, -1},                 // no class lists
  };
  for (const Case& c : cases) {
    Params q = forestParams("classification", c.classes, 1);
    q.samplingMode = c.samplingMode;
    EXPECT_EQ(classWithoutSamples(q, indices.view, c.rows, 5u), c.expected)
        << c.classes << " classes, " << c.rows << " rows";
  }
}

TEST(Ensemble, BalancedBootstrapGivesEveryClassTheSameShare) {
  Data data(400, 4, 3);
  Params p = forestParams("classification", 3, 4);
  p.samplingMode = kBalancedBootstrap;
  p.maxDepth = 0;  // the roots alone show the drawn samples
  Ensemble forest(p);
  forest.train(data.X.view, data.labels.view, 4u);
  for (const auto& tree : forest.trees()) {
    ASSERT_EQ(tree->numNodes(), 1);
    for (int32_t c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(tree->shares(0)[c], 1.0f / 3.0f);
  }
}

TEST(Ensemble, FailedTrainingLeavesTheForestAsItWas) {
  Data data(2000, 6, 3);
  Params p = forestParams("costsensitive", 3, 6);
  p.numTrees = 16;
  Ensemble forest(p);
  forest.train(data.X.view, data.values.view, 1u);
  const Tree* first = forest.trees()[0].get();
  const double count = forest.nodeCount();
  const std::vector<float> before = predict(forest, data.X.view);

  // How many allocations a whole training takes, on one thread.
  omp_set_num_threads(1);
  Ensemble probe(p);
  const uint64_t start = testing::allocationsOnThisThread();
  probe.train(data.X.view, data.values.view, 2u);
  const uint64_t all = testing::allocationsOnThisThread() - start;
  omp_set_num_threads(omp_get_num_procs());
  ASSERT_GT(all, 40u);

  // Each of the first allocations (those of the threads' scratch memory among them), one
  // inside the tree loop, and the last one.
  std::vector<uint64_t> failing;
  for (uint64_t n = 1; n <= 64; ++n) failing.push_back(n);
  failing.push_back(all / 2);
  failing.push_back(all);
  for (const uint64_t n : failing) {
    for (const int threads : {1, omp_get_num_procs()}) {
      omp_set_num_threads(threads);
      testing::failAllocationAfter(n);
      EXPECT_THROW(forest.train(data.X.view, data.values.view, 2u), std::bad_alloc)
          << "allocation " << n << " of " << all;
      testing::failAllocationAfter(0);
      EXPECT_EQ(forest.trees().size(), 16u);
      EXPECT_EQ(forest.trees()[0].get(), first);
      EXPECT_EQ(forest.nodeCount(), count);
      EXPECT_EQ(predict(forest, data.X.view), before);
    }
  }
  omp_set_num_threads(omp_get_num_procs());
  forest.train(data.X.view, data.values.view, 2u);  // and it trains again afterwards
  EXPECT_NE(forest.trees()[0].get(), first);
}

}  // namespace
}  // namespace tarvic
