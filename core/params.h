// The forest's parameter record and the sample matrix / label matrix views.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tarvic {

// How a root draws its sample list.
enum SamplingMode : int32_t {
  kBootstrap = 0,
  kSubsample = 1,
  kAllSamples = 2,
  kBalancedBootstrap = 3,
};

// A plain value: the forest and every tree hold their own copy, and nothing writes a copy
// after it is made except the forest's dimensionality (set before each training). Nothing
// here checks the values; the gateway does.
struct Params {
  int32_t numTrees = 0;
  int32_t maxDepth = 0;
  int32_t numFeatureTrials = 0;
  int32_t numThresholdTrials = 0;
  float samplingRate = 0.0f;
  int32_t minLeafSamples = 0;
  int32_t samplingMode = kBootstrap;
  int32_t dimensionality = 0;
  int32_t numClasses = 0;
  std::string nodeType;
};

// A rows x cols single-precision matrix, column-major: element (r, c) is
// data[c * rows + r]; rows are samples. It either borrows a foreign buffer (a host array)
// or owns one. A label view may also own the pair-cost table that cost-sensitive training
// derives from it (see buildPairCosts). A view that holds data is never copied.
class MatrixView {
 public:
  MatrixView() = default;
  MatrixView(int32_t rows, int32_t cols, float* data)
      : rows_(rows), cols_(cols), data_(data), borrowed_(true) {}
  MatrixView(const MatrixView&) = delete;
  MatrixView& operator=(const MatrixView&) = delete;
  MatrixView(MatrixView&&) = default;
  MatrixView& operator=(MatrixView&&) = default;
  ~MatrixView() = default;

  // Turns the view into an owning one of rows x cols uninitialised floats (no buffer
  // when either count is 0): whoever fills it writes every element.
  void allocate(int32_t rows, int32_t cols);

  int32_t rows() const { return rows_; }
  int32_t cols() const { return cols_; }
  float* data() { return data_; }
  const float* data() const { return data_; }
  bool borrowed() const { return borrowed_; }

  float operator()(int32_t r, int32_t c) const {
    return data_[static_cast<std::ptrdiff_t>(c) * rows_ + r];
  }
  float& operator()(int32_t r, int32_t c) {
    return data_[static_cast<std::ptrdiff_t>(c) * rows_ + r];
  }

  // The pair-cost table: rows x pairCount floats, sample by sample.
  void adoptPairCosts(std::unique_ptr<float[]> table, int32_t pairCount);
  const float* pairCosts() const { return pairCosts_.get(); }
  bool ownsPairCosts() const { return pairCosts_ != nullptr; }
  int32_t pairCount() const { return pairCount_; }

 private:
  int32_t rows_ = 0;
  int32_t cols_ = 0;
  float* data_ = nullptr;
  std::unique_ptr<float[]> ownedData_;
  std::unique_ptr<float[]> pairCosts_;
  bool borrowed_ = false;
  int32_t pairCount_ = 0;
};

}  // namespace tarvic
