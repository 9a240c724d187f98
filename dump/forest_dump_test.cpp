// Whole forests through the dump: the text of a fixed-seed forest is the same on any
// number of threads, for every node type and sampling mode.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/ensemble.h"
#include "core/random.h"
#include "core/testing/fixtures.h"
#include "dump/text_dump.h"

namespace tarvic {
namespace {

using tarvic::testing::makeParams;
using tarvic::testing::Matrix;

std::string dumpOf(const Ensemble& forest) {
  // One file per test: the tests may run in parallel processes.
  const std::string path = ::testing::TempDir() +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
  write(forest, path);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ForestDump, IdenticalOnOneThreadAndOnMany) {
  // Enough rows that the training leaves the calling thread.
  constexpr int32_t rows = 1500;
  static_assert(int64_t{rows} * 11 >= kSerialTrainingWork);
  Matrix X(rows, 5);
  Matrix indices(rows, 1);
  Matrix values(rows, 3);
  srand(3);
  for (int32_t s = 0; s < rows; ++s) {
    for (int32_t f = 0; f < 5; ++f) X.view(s, f) = static_cast<float>(rand()) / 100.0f;
    indices.view(s, 0) = static_cast<float>(static_cast<int32_t>(X.view(s, 0) + X.view(s, 2)) % 3);
    for (int32_t c = 0; c < 3; ++c) values.view(s, c) = static_cast<float>(rand() % 10) / 3.0f;
  }
  for (const char* nodeType : {"classification", "costsensitive", "costsensitivenaive"}) {
    for (const int32_t mode : {kBootstrap, kSubsample, kAllSamples, kBalancedBootstrap}) {
      SCOPED_TRACE(std::string(nodeType) + " mode " + std::to_string(mode));
      Params p = makeParams(nodeType, 3, 5);
      p.numTrees = 11;
      p.maxDepth = 9;
      p.numFeatureTrials = 2;
      p.numThresholdTrials = 3;
      p.samplingMode = mode;
      p.samplingRate = 0.6f;
      MatrixView& labels = std::string(nodeType) == "classification" ? indices.view : values.view;
      std::string first;
      for (const int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        Ensemble forest(p);
        forest.train(X.view, labels, 123u);
        const std::string text = dumpOf(forest);
        if (first.empty()) {
          first = text;
          EXPECT_GT(forest.nodeCount(), 11.0 * 3);
        } else {
          EXPECT_EQ(text, first) << threads << " threads";
        }
      }
    }
  }
  omp_set_num_threads(omp_get_num_procs());
}

// Missing values anywhere in the row order: a feature's range over a node is that of its
// values that are not NaN, so rows with NaN first do not silence the feature.
TEST(ForestDump, RowOrderOfSamplesWithMissingValuesChangesNothing) {
  constexpr int32_t rows = 200;
  Matrix X(rows, 3);
  Matrix labels(rows, 1);
  srand(18);
  for (int32_t s = 0; s < rows; ++s) {
    for (int32_t f = 0; f < 3; ++f) X.view(s, f) = static_cast<float>(rand() % 500) / 10.0f;
    labels.view(s, 0) = static_cast<float>(X.view(s, 0) > 25.0f);
    if (rand() % 10 < 3) X.view(s, 0) = std::numeric_limits<float>::quiet_NaN();
  }
  // NaN rows first, then the others, each part in its order: the same rows, permuted.
  Matrix nanFirst(rows, 3);
  Matrix labelsFirst(rows, 1);
  int32_t at = 0;
  for (const bool missing : {true, false}) {
    for (int32_t s = 0; s < rows; ++s) {
      if (std::isnan(X.view(s, 0)) != missing) continue;
      for (int32_t f = 0; f < 3; ++f) nanFirst.view(at, f) = X.view(s, f);
      labelsFirst.view(at, 0) = labels.view(s, 0);
      ++at;
    }
  }
  Params p = makeParams("classification", 2, 3);
  p.numTrees = 5;
  p.maxDepth = 20;
  p.numFeatureTrials = 2;
  p.numThresholdTrials = 2;
  Ensemble given(p);
  given.train(X.view, labels.view, 7u);
  Ensemble permuted(p);
  permuted.train(nanFirst.view, labelsFirst.view, 7u);
  EXPECT_GT(given.nodeCount(), 5.0 * 9);
  EXPECT_EQ(dumpOf(permuted), dumpOf(given));
}

}  // namespace
}  // namespace tarvic
