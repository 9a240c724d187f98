// Fixed-seed forests of every node type and sampling mode (and best-split and distinct-draw
// ones), their dumps and the bits of their predictions, against a committed golden file. Any
// change of a single rounding, draw or tie anywhere in training or prediction shows here, on
// every build.
//
// To regenerate the file after an intended change of results:
//   TARVIC_UPDATE_GOLDEN=1 dump_tests --gtest_filter='Golden*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "dump/testing/golden_fixture.h"
#include "dump/text_dump.h"

namespace tarvic {
namespace {

using namespace tarvic::testing;

const std::string kGoldenPath =
    std::string(TARVIC_SOURCE_DIR) + "/dump/testdata/golden_forests.txt";

std::string goldenText() {
  GoldenData data;
  const std::string path = ::testing::TempDir() + "golden_forest.txt";
  std::string text;
  for (const char* nodeType : {"classification", "costsensitive", "costsensitivenaive"}) {
    for (const int32_t mode : {0, 1, 2, 3, kWithMissingValues}) {
      const std::unique_ptr<Ensemble> forest = goldenForest(data, nodeType, mode);
      write(*forest, path);
      text += "== " + std::string(nodeType) +
              (mode == kWithMissingValues ? " mode 2 with missing values\n"
                                          : " mode " + std::to_string(mode) + "\n");
      text += fileText(path);
      text += predictionBits(*forest, data.samples(mode));
    }
  }
  // Regression of one output and of three; no class-balanced bootstrap.
  struct Regression {
    int32_t mode;
    int32_t outputs;
  };
  for (const Regression r : {Regression{0, 1}, Regression{1, 1}, Regression{2, 1},
                             Regression{kWithMissingValues, 1}, Regression{0, 3}}) {
    const std::unique_ptr<Ensemble> forest = goldenForest(data, "regression", r.mode, r.outputs);
    write(*forest, path);
    text += std::string("== regression") +
            (r.mode == kWithMissingValues ? " mode 2 with missing values"
                                          : " mode " + std::to_string(r.mode)) +
            (r.outputs > 1 ? ", " + std::to_string(r.outputs) + " outputs\n" : "\n");
    text += fileText(path);
    text += predictionBits(*forest, data.samples(r.mode));
  }
  // Best-split forests after them, so that the random ones' text stays as it was.
  for (const char* nodeType :
       {"classification", "costsensitive", "costsensitivenaive", "regression"}) {
    for (const int32_t mode : {0, kWithMissingValues}) {
      const std::unique_ptr<Ensemble> forest = goldenForest(data, nodeType, mode, 1, "best");
      write(*forest, path);
      text += "== " + std::string(nodeType) +
              (mode == kWithMissingValues ? " mode 2 with missing values" : " mode 0") +
              ", best thresholds\n";
      text += fileText(path);
      text += predictionBits(*forest, data.samples(mode));
    }
  }
  // Then forests of distinct feature draws.
  for (const char* nodeType :
       {"classification", "costsensitive", "costsensitivenaive", "regression"}) {
    const std::unique_ptr<Ensemble> forest =
        goldenForest(data, nodeType, 0, 1, "random", "distinct");
    write(*forest, path);
    text += "== " + std::string(nodeType) + " mode 0, distinct feature draws\n";
    text += fileText(path);
    text += predictionBits(*forest, data.samples(0));
  }
  return text;
}

TEST(Golden, ForestsOfEveryNodeTypeAndSamplingMode) {
  const std::string text = goldenText();
  if (std::getenv("TARVIC_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(kGoldenPath, std::ios::binary) << text;
    GTEST_SKIP() << "rewrote " << kGoldenPath;
  }
  const std::string golden = fileText(kGoldenPath);
  ASSERT_FALSE(golden.empty()) << "missing " << kGoldenPath;
  EXPECT_EQ(text, golden);
}

}  // namespace
}  // namespace tarvic
