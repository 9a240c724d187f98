#include "core/training_data.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "core/kernels/shared_loops.h"
#include "core/prefetch.h"
#include "core/sizes.h"
#include "core/threads.h"

namespace tarvic {

namespace {

// A node with at least one sample in kDenseFactor rows reads a feature's column; a
// sparser one reads rows of X, which its feature trials share, from a row-by-row copy of
// X. That copy is made up to a limit (see TrainingData::kRowCopyLimit): beyond it, doubling
// the memory of X costs more than the copy saves, and sparse nodes read columns too.
constexpr int32_t kDenseFactor = 16;

// A sparse scan asks for the row of the sample this many positions ahead.
constexpr int32_t kPrefetchAhead = 16;

// Features scanned together keep their values within this many floats.
constexpr int32_t kScanTogetherFloats = 1 << 16;

// The bound updates of one lane: strict comparisons, so a NaN never replaces a bound.
inline void widen(float v, float& low, float& high) {
  if (v < low) low = v;
  if (v > high) high = v;
}

// Bounds before any value: the first value that is not NaN replaces both.
constexpr ValueRange kNoValues = {std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity()};

// The range of values that are all NaN (or of no values) is NaN at both ends, over which no
// threshold splits; any other range is that of the values that are not NaN.
inline ValueRange finished(ValueRange range) {
  if (range.low > range.high)
    return {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
  return range;
}

// values[k] = at(samples[k], k) and the range of those that are not NaN, in four lanes so
// that the bound chains overlap. A row order puts NaN anywhere, so no lane starts from a
// value: each starts from no values, and merging the lanes gives the bounds of the list.
template <typename At>
ValueRange gather(At at, const int32_t* samples, int32_t count, float* values) {
  float low[4] = {kNoValues.low, kNoValues.low, kNoValues.low, kNoValues.low};
  float high[4] = {kNoValues.high, kNoValues.high, kNoValues.high, kNoValues.high};
  int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    for (int32_t lane = 0; lane < 4; ++lane) {
      const float v = at(samples[k + lane], k + lane);
      values[k + lane] = v;
      widen(v, low[lane], high[lane]);
    }
  }
  for (; k < count; ++k) {
    const float v = at(samples[k], k);
    values[k] = v;
    widen(v, low[0], high[0]);
  }
  for (int32_t lane = 1; lane < 4; ++lane) {
    if (low[lane] < low[0]) low[0] = low[lane];
    if (high[lane] > high[0]) high[0] = high[lane];
  }
  return finished({low[0], high[0]});
}

}  // namespace

TrainingData::TrainingData(const MatrixView& X, size_t rowCopyLimit, bool withRanks)
    : X_(X),
      ranks_(withRanks ? std::make_unique<FeatureRanks>(X) : nullptr),
      searched_(ranks_ != nullptr && ranks_->heldAsValues() && X.rows() > 0 && X.cols() > 0
                    ? ranks_->asValues(0)
                    : X.data()) {
  const int32_t rows = X.rows();
  const int32_t columns = X.cols();
  const uint64_t size = sizeProduct(sizeOf(rows), sizeOf(columns));
  if (sizeProduct(size, sizeof(float)) > rowCopyLimit) return;
  rowsOfX_.resize(static_cast<size_t>(size));
  constexpr int32_t kBlock = 256;
  const int32_t blocks = (rows + kBlock - 1) / kBlock;
  const auto copyBlock = [&](int32_t block) {
    const int32_t first = block * kBlock;
    const int32_t last = std::min(rows, first + kBlock);
    for (int32_t f = 0; f < columns; ++f) {
      const float* column = searched_ + static_cast<std::ptrdiff_t>(f) * rows;
      float* to = rowsOfX_.data() + f;
      for (int32_t s = first; s < last; ++s)
        to[static_cast<std::ptrdiff_t>(s) * columns] = column[s];
    }
  };
  if (size <= kSerialPreparationLimit) {
    for (int32_t block = 0; block < blocks; ++block) copyBlock(block);
    return;
  }
  // Blocks of rows on all threads; nothing in the loop can throw.
#pragma omp parallel for schedule(static) num_threads(threadCount())
  for (int32_t block = 0; block < blocks; ++block) copyBlock(block);
}

uint64_t TrainingData::rowCopyBytes(int32_t rows, int32_t columns, uint64_t rowCopyLimit) {
  const uint64_t rowCopy = sizeProduct(sizeProduct(sizeOf(rows), sizeOf(columns)), sizeof(float));
  return rowCopy <= rowCopyLimit ? rowCopy : 0;
}

ValueRange TrainingData::scanFeature(const int32_t* samples, int32_t count, int32_t feature,
                                     float* values) const {
  const int32_t rows = X_.rows();
  if (int64_t{count} * kDenseFactor >= rows || rowsOfX_.empty()) {
    const float* column = searched_ + static_cast<std::ptrdiff_t>(feature) * rows;
    if (int64_t{count} * kDenseFactor >= rows) {
      return gather([column](int32_t s, int32_t) { return column[s]; }, samples, count, values);
    }
    return gather(
        [column, samples, count](int32_t s, int32_t k) {
          if (k + kPrefetchAhead < count) prefetch(column + samples[k + kPrefetchAhead]);
          return column[s];
        },
        samples, count, values);
  }
  const float* atFeature = rowsOfX_.data() + feature;
  const std::ptrdiff_t stride = X_.cols();
  return gather(
      [atFeature, stride, samples, count](int32_t s, int32_t k) {
        if (k + kPrefetchAhead < count) prefetch(atFeature + samples[k + kPrefetchAhead] * stride);
        return atFeature[s * stride];
      },
      samples, count, values);
}

bool TrainingData::scansTogether(int32_t count, int32_t features) const {
  return !rowsOfX_.empty() && int64_t{count} * kDenseFactor < X_.rows() &&
         static_cast<int64_t>(count) * features <= kScanTogetherFloats;
}

void TrainingData::scanFeatures(const int32_t* samples, int32_t count, const int32_t* features,
                                int32_t featureCount, float* values, ValueRange* ranges) const {
  const std::ptrdiff_t stride = X_.cols();
  const float* rows = rowsOfX_.data();
  for (int32_t f = 0; f < featureCount; ++f) ranges[f] = kNoValues;
  // A chunk of samples at a time: its rows stay in the nearest cache while every feature
  // reads them, each feature's bounds in a chain of their own, in sample order.
  constexpr int32_t kChunk = 64;
  for (int32_t begin = 0; begin < count; begin += kChunk) {
    const int32_t end = std::min(count, begin + kChunk);
    for (int32_t k = end; k < std::min(count, end + kChunk); ++k) {
      prefetch(rows + samples[k] * stride + features[0]);  // the next chunk's rows
    }
    for (int32_t f = 0; f < featureCount; ++f) {
      const float* atFeature = rows + features[f];
      float* out = values + static_cast<std::ptrdiff_t>(f) * count;
      float low = ranges[f].low;
      float high = ranges[f].high;
      for (int32_t k = begin; k < end; ++k) {
        const float v = atFeature[samples[k] * stride];
        out[k] = v;
        widen(v, low, high);
      }
      ranges[f] = {low, high};
    }
  }
  for (int32_t f = 0; f < featureCount; ++f) ranges[f] = finished(ranges[f]);
}

uint64_t TrainingData::leftSetOf(const float* values, int32_t count, float threshold) {
  return sharedKernels().leftSet(values, count, threshold);
}

}  // namespace tarvic
