// Fixed-seed forests of every node type and sampling mode, their dumps and the bits of
// their predictions, against a committed golden file. Any change of a single rounding,
// draw or tie anywhere in training or prediction shows here, on every build.
//
// To regenerate the file after an intended change of results:
//   TARVIC_UPDATE_GOLDEN=1 dump_tests --gtest_filter='Golden*'
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/random.h"
#include "core/testing/fixtures.h"
#include "dump/text_dump.h"

namespace tarvic {
namespace {

using tarvic::testing::makeParams;
using tarvic::testing::Matrix;

const std::string kGoldenPath =
    std::string(TARVIC_SOURCE_DIR) + "/dump/testdata/golden_forests.txt";

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  // Text mode on Windows writes CRLF line ends; the content is what must match.
  std::string lf;
  for (const char c : s) {
    if (c != '\r') lf += c;
  }
  return lf;
}

void appendBits(std::string& text, const std::vector<float>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    uint32_t bits;
    std::memcpy(&bits, &values[i], sizeof bits);
    char word[10];
    std::snprintf(word, sizeof word, "%08x%c", static_cast<unsigned>(bits),
                  i % 8 == 7 ? '\n' : ' ');
    text += word;
  }
  if (values.size() % 8 != 0) text += '\n';
}

std::string goldenText() {
  constexpr int32_t rows = 60;
  Matrix X(rows, 4);
  Matrix indices(rows, 1);
  Matrix values(rows, 3);
  srand(20261222);
  for (int32_t s = 0; s < rows; ++s) {
    for (int32_t f = 0; f < 4; ++f) X.view(s, f) = static_cast<float>(rand() % 1000) / 37.0f - 9.0f;
    const int32_t c =
        static_cast<int32_t>(X.view(s, 0) > 2.0f) + static_cast<int32_t>(X.view(s, 1) > 8.0f);
    indices.view(s, 0) = static_cast<float>(rand() % 5 == 0 ? rand() % 3 : c);
    for (int32_t k = 0; k < 3; ++k) values.view(s, k) = static_cast<float>(rand() % 8) / 7.0f;
  }
  // The same samples with a fifth of two features' values missing.
  Matrix withNaN(rows, 4);
  for (int32_t s = 0; s < rows; ++s) {
    for (int32_t f = 0; f < 4; ++f) {
      const bool missing = f < 2 && (s * 7 + f * 3) % 5 == 0;
      withNaN.view(s, f) = missing ? std::numeric_limits<float>::quiet_NaN() : X.view(s, f);
    }
  }
  const std::string path = ::testing::TempDir() + "golden_forest.txt";
  std::string text;
  for (const char* nodeType : {"classification", "costsensitive", "costsensitivenaive"}) {
    for (const int32_t mode : {0, 1, 2, 3, -1}) {
      // Mode -1: all samples, with missing values.
      const bool missing = mode < 0;
      const MatrixView& samples = missing ? withNaN.view : X.view;
      Params p = makeParams(nodeType, 3, 4);
      p.numTrees = 3;
      p.maxDepth = 5;
      p.numFeatureTrials = 2;
      p.numThresholdTrials = 3;
      p.minLeafSamples = mode == kAllSamples ? 2 : 1;
      p.samplingMode = missing ? kAllSamples : mode;
      p.samplingRate = 0.7f;
      Ensemble forest(p);
      MatrixView& labels = std::string(nodeType) == "classification" ? indices.view : values.view;
      forest.train(samples, labels, 1000u + static_cast<uint32_t>(mode));
      write(forest, path);
      text += "== " + std::string(nodeType) +
              (missing ? " mode 2 with missing values\n" : " mode " + std::to_string(mode) + "\n");
      text += readText(path);
      Matrix out(rows, 3);
      forest.test(samples, out.view);
      text += "-- test\n";
      appendBits(text, out.values);
      forest.testToDepth(samples, out.view, 2);
      text += "-- testToDepth 2\n";
      appendBits(text, out.values);
    }
  }
  return text;
}

TEST(Golden, ForestsOfEveryNodeTypeAndSamplingMode) {
  const std::string text = goldenText();
  if (std::getenv("TARVIC_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(kGoldenPath, std::ios::binary) << text;
    GTEST_SKIP() << "rewrote " << kGoldenPath;
  }
  const std::string golden = readText(kGoldenPath);
  ASSERT_FALSE(golden.empty()) << "missing " << kGoldenPath;
  EXPECT_EQ(text, golden);
}

}  // namespace
}  // namespace tarvic
