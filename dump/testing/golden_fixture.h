// The fixed-seed forests that the golden files hold: 60 samples of 4 features with class
// indices, value rows and a response, the same samples with a fifth of two features' values
// missing, and a forest of every node type and sampling mode over them.
#pragma once

#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/ensemble.h"
#include "core/node_types.h"
#include "core/random.h"
#include "core/testing/fixtures.h"

namespace tarvic::testing {

// The sampling mode of the forest over the samples with missing values (all samples).
inline constexpr int32_t kWithMissingValues = -1;

struct GoldenData {
  static constexpr int32_t kRows = 60;
  GoldenData()
      : X(kRows, 4), withNaN(kRows, 4), indices(kRows, 1), values(kRows, 3), responses(kRows, 1) {
    srand(20261222);
    for (int32_t s = 0; s < kRows; ++s) {
      for (int32_t f = 0; f < 4; ++f) {
        X.view(s, f) = static_cast<float>(rand() % 1000) / 37.0f - 9.0f;
      }
      const int32_t c =
          static_cast<int32_t>(X.view(s, 0) > 2.0f) + static_cast<int32_t>(X.view(s, 1) > 8.0f);
      indices.view(s, 0) = static_cast<float>(rand() % 5 == 0 ? rand() % 3 : c);
      for (int32_t k = 0; k < 3; ++k) values.view(s, k) = static_cast<float>(rand() % 8) / 7.0f;
    }
    for (int32_t s = 0; s < kRows; ++s) {
      for (int32_t f = 0; f < 4; ++f) {
        const bool missing = f < 2 && (s * 7 + f * 3) % 5 == 0;
        withNaN.view(s, f) = missing ? std::numeric_limits<float>::quiet_NaN() : X.view(s, f);
      }
      // A trend in two features with the value rows as noise; no draws, so the others stay.
      responses.view(s, 0) = X.view(s, 0) * 0.75f - X.view(s, 2) + values.view(s, 1) * 3.0f;
    }
  }
  // The samples that the forest of this mode trains on and predicts.
  const MatrixView& samples(int32_t mode) const {
    return mode == kWithMissingValues ? withNaN.view : X.view;
  }

  Matrix X;
  Matrix withNaN;
  Matrix indices;
  Matrix values;
  Matrix responses;
};

// The golden forest of a node type, sampling mode and rules, trained on the data:
// three classes, or for regression one output (the response) or three (the value rows).
inline std::unique_ptr<Ensemble> goldenForest(GoldenData& data, const std::string& nodeType,
                                              int32_t mode, int32_t outputs = 1,
                                              const std::string& thresholdRule = "random",
                                              const std::string& featureRule = "replacement") {
  const bool missing = mode == kWithMissingValues;
  const LabelRule::Values values = findNodeType(nodeType)->labels.values;
  const bool oneResponse = values == LabelRule::Values::kResponses && outputs == 1;
  Params p = makeParams(nodeType, oneResponse ? 1 : 3, 4);
  p.numTrees = 3;
  p.maxDepth = 5;
  p.numFeatureTrials = 2;
  p.numThresholdTrials = 3;
  p.minLeafSamples = mode == kAllSamples ? 2 : 1;
  p.samplingMode = missing ? kAllSamples : mode;
  p.samplingRate = 0.7f;
  p.thresholdRule = thresholdRule;
  p.featureRule = featureRule;
  auto forest = std::make_unique<Ensemble>(p);
  const bool indices = values == LabelRule::Values::kClassIndices;
  MatrixView& labels =
      indices ? data.indices.view : (oneResponse ? data.responses.view : data.values.view);
  forest->train(data.samples(mode), labels, 1000u + static_cast<uint32_t>(mode));
  return forest;
}

// A file's bytes; text files without the CR of Windows' line ends.
inline std::string fileText(const std::string& path, bool lineEnds = true) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!lineEnds) return text.str();
  std::string lf;
  for (const char c : text.str()) {
    if (c != '\r') lf += c;
  }
  return lf;
}

// Values as the hex of their bits, eight to a line.
inline void appendBits(std::string& text, const std::vector<float>& values) {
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

// The bits of a forest's predictions of the samples: plain, then stopped after 2 levels.
inline std::string predictionBits(const Ensemble& forest, const MatrixView& samples) {
  Matrix out(samples.rows(), forest.params().numClasses);
  std::string text = "-- test\n";
  forest.test(samples, out.view);
  appendBits(text, out.values);
  forest.testToDepth(samples, out.view, 2);
  text += "-- testToDepth 2\n";
  appendBits(text, out.values);
  return text;
}

}  // namespace tarvic::testing
