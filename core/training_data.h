// The training data's access, apart from any statistics: X read by feature over a node's
// samples (from its columns, or from a row-by-row copy for nodes sparse among its rows),
// the left sets of small nodes' trials, and the partition of a node's samples by a split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/params.h"
#include "core/split_rule.h"
#include "core/value_order.h"

namespace tarvic {

// The smallest and largest value of a feature over a node's samples.
struct ValueRange {
  float low;
  float high;
};

class TrainingData {
 public:
  // X is copied row by row (for sparse nodes) while the copy takes at most rowCopyLimit
  // bytes; the training raises the limit to what its threads' workspaces take anyway.
  static constexpr size_t kRowCopyLimit = size_t{64} << 20;

  // X must outlive this. withRanks: the features' ranks too (for best-split forests); where
  // they are held as floats, the scans read them in place of X's values (searchesRanks).
  explicit TrainingData(const MatrixView& X, size_t rowCopyLimit = kRowCopyLimit,
                        bool withRanks = false);
  TrainingData(const TrainingData&) = delete;
  TrainingData& operator=(const TrainingData&) = delete;

  // The bytes of the row copy of rows x columns samples: 0 where it exceeds rowCopyLimit.
  static uint64_t rowCopyBytes(int32_t rows, int32_t columns, uint64_t rowCopyLimit);

  int32_t rows() const { return X_.rows(); }
  int32_t columns() const { return X_.cols(); }

  // values[k] = X(samples[k], feature) for k < count, and the range of those that are not
  // NaN, wherever they lie in the list; NaN at both ends when every value is NaN (no
  // threshold then splits). Of equal bounds +0 and -0 either may come out; a threshold
  // drawn from the range is the same for both.
  ValueRange scanFeature(const int32_t* samples, int32_t count, int32_t feature,
                         float* values) const;
  // Whether the scans of `features` features of a node of `count` samples go in one pass
  // (scanFeatures): a node sparse among the rows of X, whose scans fit a small buffer.
  bool scansTogether(int32_t count, int32_t features) const;
  // scanFeature for several features in one pass over the samples' rows: values holds the
  // features' values one feature after another, count per feature.
  void scanFeatures(const int32_t* samples, int32_t count, const int32_t* features,
                    int32_t featureCount, float* values, ValueRange* ranges) const;

  // Bit i set where position i of at most 64 goes left of the threshold.
  static uint64_t leftSetOf(const float* values, int32_t count, float threshold);

  // The features' ranks, where made.
  const FeatureRanks* ranks() const { return ranks_.get(); }
  // Whether the scans give the values' ranks (as floats), not the values: a threshold
  // between two ranks splits a node as one between their values does.
  bool searchesRanks() const { return searched_ != X_.data(); }
  // X(sample, feature) itself.
  float valueOf(int32_t sample, int32_t feature) const {
    return X_.data()[static_cast<std::ptrdiff_t>(feature) * X_.rows() + sample];
  }

 private:
  const MatrixView& X_;
  std::unique_ptr<const FeatureRanks> ranks_;
  const float* searched_;       // what the scans read, column by column: X, or the ranks
  std::vector<float> rowsOfX_;  // that row by row: a sparse node's samples in few cache lines
};

// Moves positions 0 to count - 1 of `from` into `to`: those not going right, in order, to
// 0.., the others, in order, to leftCount.. (a node's samples, or what lies beside them).
template <typename T>
void partitionBySplit(const T* from, T* to, int32_t count, int32_t leftCount, const float* values,
                      float threshold) {
  int32_t left = 0;
  int32_t right = leftCount;
  for (int32_t i = 0; i < count; ++i) {
    const bool toRight = goesRight(values[i], threshold);
    to[toRight ? right : left] = from[i];
    left += toRight ? 0 : 1;
    right += toRight ? 1 : 0;
  }
}

}  // namespace tarvic
