// A node's values in ascending order, for the best-threshold search: NaN values first (they
// always go left), then the others by value, equal values by position; and the threshold
// between two neighbouring distinct values.
#pragma once

#include <cstdint>
#include <vector>

#include "core/params.h"

namespace tarvic {

// The threshold that separates a < b (neither NaN): their midpoint a + (b - a) / 2, each
// step rounded to single precision, where it lies below b; else (it rounded up to b, or an
// infinite difference made it infinite or NaN) a itself. Always a <= threshold < b, so a
// and everything below it go left and b goes right.
inline float separatingThreshold(float a, float b) {
  const float half = (b - a) / 2.0f;
  const float middle = a + half;
  return middle < b ? middle : a;
}

// A node's values in that order: keys[k] holds the k-th value's key (0 for NaN, else
// ascending with the value, equal values one key) above its position within the node.
struct ValueOrder {
  const uint64_t* keys;
  const float* values;  // the node's, by position
  int32_t nanCount;
  int32_t count;
  int64_t distinctAtMost;  // distinct values other than NaN

  int32_t position(int32_t k) const { return static_cast<int32_t>(static_cast<uint32_t>(keys[k])); }
  float value(int32_t k) const { return values[position(k)]; }
  // Whether a threshold separates k - 1 from k, with the first k going left: between two
  // distinct values, each side holding one at least (NaN values always go left).
  bool boundaryAt(int32_t k) const {
    return k > nanCount && (keys[k - 1] >> 32) != (keys[k] >> 32);
  }
  // That threshold.
  float thresholdAt(int32_t k) const { return separatingThreshold(value(k - 1), value(k)); }
};

// Every row's rank among its feature's distinct values, from 1 (equal values one rank; NaN's
// is 0), made once per training of a best-split forest: a node's values then order by their
// ranks, whose digits are fewer than those of the values themselves. While every rank is
// below 2^24 (fewer rows than that) the ranks are held as floats, which order and split as
// the values do: a node can then be searched over its ranks alone, in place of its values.
class FeatureRanks {
 public:
  static constexpr uint32_t kNaNRank = 0;

  // X must not change while this lives; the features are ranked in parallel.
  explicit FeatureRanks(const MatrixView& X);
  // What the ranks of rows x columns values take.
  static uint64_t bytes(int32_t rows, int32_t columns);

  // Whether the ranks are held as floats (asValues), else as whole numbers (of).
  bool heldAsValues() const { return !rankValues_.empty() || ranks_.empty(); }
  const float* asValues(int32_t feature) const {
    return rankValues_.data() + static_cast<std::ptrdiff_t>(feature) * rows_;
  }
  const uint32_t* of(int32_t feature) const {
    return ranks_.data() + static_cast<std::ptrdiff_t>(feature) * rows_;
  }
  // The bits of the feature's largest rank (at least 1).
  int bitsOf(int32_t feature) const { return bits_[static_cast<size_t>(feature)]; }
  // The feature's distinct values other than NaN.
  int32_t distinctOf(int32_t feature) const { return distinct_[static_cast<size_t>(feature)]; }

 private:
  int32_t rows_;
  std::vector<uint32_t> ranks_;    // column by column, where not held as floats
  std::vector<float> rankValues_;  // column by column, where held as floats
  std::vector<int> bits_;
  std::vector<int32_t> distinct_;
};

// The room an order of up to `count` values takes, grown only: the orders then allocate
// nothing.
class ValueOrderBuffers {
 public:
  // Orders of up to this many values move keys of 32 bits where they fit (a few top nodes'
  // are larger, and their ranks have more digits): the room for those.
  static constexpr size_t kNarrowKeysUpTo = size_t{1} << 16;

  void reserve(int32_t count);
  // The order of values[0] to values[count - 1] (count at most the reserved one), valid
  // until the next call. Small counts sort by comparison, larger ones by passes of their
  // keys' digits; both give the same order.
  ValueOrder orderValues(const float* values, int32_t count);
  // The same order from the ranks of the samples' values of the feature (values[k] of
  // samples[k]): as many passes as the feature's ranks need, one where they have 11 bits.
  ValueOrder orderByRanks(const float* values, const int32_t* samples, int32_t count,
                          const FeatureRanks& ranks, int32_t feature);
  // The same order from the ranks themselves, held as floats (rankValues[k] of the k-th
  // value): no look-up by sample.
  ValueOrder orderOfRanks(const float* rankValues, int32_t count, const FeatureRanks& ranks,
                          int32_t feature);

 private:
  // Sorts keys_[0] (count of them) into the order; a digit sort's histograms come counted
  // where `counted`.
  ValueOrder finish(const float* values, int32_t nanCount, int32_t count, int keyBits,
                    int64_t distinctAtMost, bool counted);

  std::vector<uint64_t> keys_[2];    // a value's key above its position
  std::vector<uint32_t> narrow_[2];  // the same in 32 bits, where they fit
  std::vector<uint32_t> histograms_;
};

}  // namespace tarvic
