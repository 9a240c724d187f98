// Small builders for test data: matrices from rows, parameter records.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/params.h"
#include "core/random.h"

namespace tarvic::testing {

// A column-major float matrix with a view borrowing it.
struct Matrix {
  Matrix(int32_t rows, int32_t cols)
      : values(static_cast<size_t>(rows) * static_cast<size_t>(cols)) {
    view = MatrixView(rows, cols, values.data());
  }
  // One inner list per row.
  Matrix(std::initializer_list<std::initializer_list<float>> rows)
      : Matrix(static_cast<int32_t>(rows.size()), static_cast<int32_t>(rows.begin()->size())) {
    int32_t r = 0;
    for (const auto& row : rows) {
      int32_t c = 0;
      for (const float value : row) view(r, c++) = value;
      ++r;
    }
  }
  // A single column.
  static Matrix column(const std::vector<float>& values) {
    Matrix m(static_cast<int32_t>(values.size()), 1);
    for (size_t i = 0; i < values.size(); ++i) m.view(static_cast<int32_t>(i), 0) = values[i];
    return m;
  }
  Matrix(Matrix&& other) noexcept : values(std::move(other.values)) {
    view = MatrixView(other.view.rows(), other.view.cols(), values.data());
  }

  std::vector<float> values;
  MatrixView view;
};

// One feature, s % 7 at sample s, and rows of `classes` values in [0, 1] drawn row by row
// from `seed`: a split at 2.5 sends samples of both kinds to both sides.
struct ValueRowData {
  ValueRowData(int32_t rows, int32_t classes, uint32_t seed) : X(rows, 1), Y(rows, classes) {
    srand(seed);
    for (int32_t s = 0; s < rows; ++s) {
      X.view(s, 0) = static_cast<float>(s % 7);
      for (int32_t c = 0; c < classes; ++c) {
        Y.view(s, c) = static_cast<float>(rand() % 1000) / 999.0f;
      }
    }
  }
  Matrix X;
  Matrix Y;
};

inline Params makeParams(const std::string& nodeType, int32_t numClasses, int32_t dimensionality) {
  Params p;
  p.numTrees = 1;
  p.maxDepth = 10;
  p.numFeatureTrials = 1;
  p.numThresholdTrials = 1;
  p.samplingRate = 1.0f;
  p.minLeafSamples = 1;
  p.samplingMode = kAllSamples;
  p.dimensionality = dimensionality;
  p.numClasses = numClasses;
  p.nodeType = nodeType;
  return p;
}

// The split-search rules that tests of every forest go over: the default ones, the best
// thresholds, and features drawn without replacement.
struct SearchRules {
  const char* thresholdRule;
  const char* featureRule;
  void applyTo(Params& p) const {
    p.thresholdRule = thresholdRule;
    p.featureRule = featureRule;
  }
  std::string name() const { return std::string(thresholdRule) + "/" + featureRule; }
};
inline constexpr SearchRules kSearchRules[] = {
    {"random", "replacement"}, {"best", "replacement"}, {"random", "distinct"}};

}  // namespace tarvic::testing
