// A node's values in ascending order, for the best-threshold search: NaN values first (they
// always go left), then the others by value, equal values by position; and the threshold
// between two neighbouring distinct values.
#pragma once

#include <cstdint>
#include <vector>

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

// A node's values in that order: positions[k] (within the node) holds values[k].
struct ValueOrder {
  const int32_t* positions;
  const float* values;
  int32_t nanCount;
  int32_t count;

  // Whether a threshold separates k - 1 from k, with the first k going left: between two
  // distinct values, each side holding one at least (NaN values always go left).
  bool boundaryAt(int32_t k) const { return k > nanCount && values[k - 1] < values[k]; }
  // That threshold.
  float thresholdAt(int32_t k) const { return separatingThreshold(values[k - 1], values[k]); }
};

// The room an order of up to `count` values takes, grown only: orderValues then allocates
// nothing.
class ValueOrderBuffers {
 public:
  void reserve(int32_t count);
  // The order of values[0] to values[count - 1] (count at most the reserved one), valid
  // until the next call. Small counts sort by comparison, larger ones by three passes of
  // their keys' digits; both give the same order.
  ValueOrder orderValues(const float* values, int32_t count);

 private:
  std::vector<uint64_t> keys_[2];  // a value's key above its position
  std::vector<int32_t> positions_;
  std::vector<float> values_;
  std::vector<uint32_t> histograms_;
};

}  // namespace tarvic
