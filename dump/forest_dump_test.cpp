// Whole forests through the dump: the text of a fixed-seed forest is the same on any
// number of threads, for every node type and sampling mode.
#include <gtest/gtest.h>
#include <omp.h>

#include <fstream>
#include <sstream>

#include "core/random.h"
#include "core/testing/fixtures.h"
#include "dump/text_dump.h"

namespace tarvic {
namespace {

using tarvic::testing::makeParams;
using tarvic::testing::Matrix;

std::string dumpOf(const Ensemble& forest) {
  const std::string path = ::testing::TempDir() + "forest_dump_test.txt";
  write(forest, path);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ForestDump, IdenticalOnOneThreadAndOnMany) {
  constexpr int32_t rows = 600;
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

}  // namespace
}  // namespace tarvic
