#include "core/value_order.h"

#include <algorithm>
#include <cstring>

namespace tarvic {

namespace {

// Below this many values a comparison sort costs less than the digit passes' histograms;
// from the second count on, three passes of wider digits cost less than four of bytes.
constexpr int32_t kDigitSortFrom = 64;
constexpr int32_t kWideDigitsFrom = 2048;
constexpr int kMostDigitValues = 2048;

// A key whose unsigned order is the values' order (not NaN); -0 and 0 have one key.
uint32_t orderKey(float value) {
  const float canonical = value == 0.0f ? 0.0f : value;
  uint32_t bits;
  std::memcpy(&bits, &canonical, sizeof bits);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// Stable passes from the lowest digit of the keys (a value's key above its position) over
// keys listed by position: equal values stay by position, as a comparison sort orders them.
// A pass whose digit is the same for every key moves nothing. Returns where they lie.
template <int kDigitBits, int kPasses>
uint64_t* sortByDigits(uint64_t* keys, uint64_t* other, int32_t count, uint32_t* histograms) {
  static_assert(kDigitBits * kPasses >= 32 && (1 << kDigitBits) <= kMostDigitValues);
  constexpr uint32_t kValues = uint32_t{1} << kDigitBits;
  const auto digitOf = [](uint64_t key, int pass) {
    return static_cast<uint32_t>(key >> (32 + kDigitBits * pass)) & (kValues - 1);
  };
  std::fill_n(histograms, size_t{kPasses} * kValues, 0u);
  for (int32_t i = 0; i < count; ++i) {
    for (int pass = 0; pass < kPasses; ++pass)
      ++histograms[pass * kValues + digitOf(keys[i], pass)];
  }
  for (int pass = 0; pass < kPasses; ++pass) {
    uint32_t* counts = histograms + pass * kValues;
    if (counts[digitOf(keys[0], pass)] == static_cast<uint32_t>(count)) continue;
    uint32_t start = 0;
    for (uint32_t d = 0; d < kValues; ++d) {
      const uint32_t size = counts[d];
      counts[d] = start;
      start += size;
    }
    for (int32_t i = 0; i < count; ++i) other[counts[digitOf(keys[i], pass)]++] = keys[i];
    std::swap(keys, other);
  }
  return keys;
}

}  // namespace

void ValueOrderBuffers::reserve(int32_t count) {
  const auto n = static_cast<size_t>(std::max(count, 0));
  for (auto& keys : keys_) {
    if (keys.size() < n) keys.resize(n);
  }
  if (positions_.size() < n) positions_.resize(n);
  if (values_.size() < n) values_.resize(n);
  histograms_.resize(size_t{4} * kMostDigitValues);
}

ValueOrder ValueOrderBuffers::orderValues(const float* values, int32_t count) {
  int32_t nanCount = 0;
  uint64_t* keys = keys_[0].data();
  int32_t keyCount = 0;
  for (int32_t i = 0; i < count; ++i) {
    const float value = values[i];
    if (value != value) {
      positions_[static_cast<size_t>(nanCount)] = i;
      values_[static_cast<size_t>(nanCount++)] = value;
    } else {
      keys[keyCount++] = uint64_t{orderKey(value)} << 32 | static_cast<uint32_t>(i);
    }
  }
  if (keyCount < kDigitSortFrom) {
    std::sort(keys, keys + keyCount);
  } else if (keyCount < kWideDigitsFrom) {
    keys = sortByDigits<8, 4>(keys, keys_[1].data(), keyCount, histograms_.data());
  } else {
    keys = sortByDigits<11, 3>(keys, keys_[1].data(), keyCount, histograms_.data());
  }
  for (int32_t k = 0; k < keyCount; ++k) {
    const auto position = static_cast<int32_t>(static_cast<uint32_t>(keys[k]));
    positions_[static_cast<size_t>(nanCount + k)] = position;
    values_[static_cast<size_t>(nanCount + k)] = values[position];
  }
  return {positions_.data(), values_.data(), nanCount, count};
}

}  // namespace tarvic
