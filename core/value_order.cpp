#include "core/value_order.h"

#include <algorithm>
#include <cstring>

#include "core/sizes.h"
#include "core/threads.h"

namespace tarvic {

namespace {

// Below this many values a comparison sort costs less than the digit passes' histograms.
constexpr int32_t kDigitSortFrom = 64;
// Passes of at most this many bits each; below kWideDigitsFrom keys, of at most 8.
constexpr int kMostDigitBits = 11;
constexpr int32_t kWideDigitsFrom = 512;
constexpr int kNarrowDigitBits = 8;

// A key whose unsigned order is the values' order, NaN's 0 first; -0 and 0 have one key.
// (The smallest value, -infinity, has the key 0x007fffff.)
uint32_t orderKey(float value) {
  if (value != value) return 0;
  const float canonical = value == 0.0f ? 0.0f : value;
  uint32_t bits;
  std::memcpy(&bits, &canonical, sizeof bits);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// Stable passes from the lowest digit of the keys (a value's key above its position) over
// keys listed by position: equal values stay by position, as a comparison sort orders them.
// A pass whose digit is the same for every key moves nothing. Where a key and a position
// fit in 32 bits (positionBits given, else 0), the passes between the first and the last
// move such narrow keys, half the bytes: the first one narrows them, the last one widens
// them again. Returns where they lie: keys or other.
// The histograms of the passes' digits come counted where `counted`.
uint64_t* sortByDigits(uint64_t* keys, uint64_t* other, uint32_t* narrow, uint32_t* narrowOther,
                       int32_t count, uint32_t* histograms, int digitBits, int passes,
                       int positionBits, bool counted) {
  const uint32_t digitValues = uint32_t{1} << digitBits;
  const uint32_t mask = digitValues - 1;
  const auto digitOf = [digitBits, mask](uint64_t key, int pass) {
    return static_cast<uint32_t>(key >> (32 + digitBits * pass)) & mask;
  };
  if (!counted) {
    std::fill_n(histograms, static_cast<size_t>(passes) * digitValues, 0u);
    for (int32_t i = 0; i < count; ++i) {
      for (int pass = 0; pass < passes; ++pass)
        ++histograms[pass * digitValues + digitOf(keys[i], pass)];
    }
  }
  int moving[4];  // the passes that move keys
  int moves = 0;
  for (int pass = 0; pass < passes; ++pass) {
    uint32_t* counts = histograms + pass * digitValues;
    if (counts[digitOf(keys[0], pass)] == static_cast<uint32_t>(count)) continue;
    moving[moves++] = pass;
    uint32_t start = 0;
    for (uint32_t d = 0; d < digitValues; ++d) {
      const uint32_t size = counts[d];
      counts[d] = start;
      start += size;
    }
  }
  if (moves == 1 || (moves > 1 && positionBits == 0)) {
    for (int m = 0; m < moves; ++m) {
      uint32_t* counts = histograms + moving[m] * digitValues;
      for (int32_t i = 0; i < count; ++i) other[counts[digitOf(keys[i], moving[m])]++] = keys[i];
      std::swap(keys, other);
    }
    return keys;
  }
  if (moves == 0) return keys;
  const uint32_t positionMask = (uint32_t{1} << positionBits) - 1;
  {
    uint32_t* counts = histograms + moving[0] * digitValues;
    for (int32_t i = 0; i < count; ++i) {
      const uint64_t key = keys[i];
      const auto value = static_cast<uint32_t>(key >> 32);
      narrow[counts[digitOf(key, moving[0])]++] =
          value << positionBits | static_cast<uint32_t>(key);
    }
  }
  for (int m = 1; m < moves; ++m) {
    uint32_t* counts = histograms + moving[m] * digitValues;
    const int shift = positionBits + digitBits * moving[m];
    if (m + 1 < moves) {
      for (int32_t i = 0; i < count; ++i)
        narrowOther[counts[(narrow[i] >> shift) & mask]++] = narrow[i];
      std::swap(narrow, narrowOther);
    } else {
      for (int32_t i = 0; i < count; ++i) {
        const uint32_t key = narrow[i];
        other[counts[(key >> shift) & mask]++] =
            uint64_t{key >> positionBits} << 32 | (key & positionMask);
      }
    }
  }
  return other;
}

// How a digit sort of count keys of keyBits bits goes: passes of digitBits each.
struct DigitPlan {
  int digitBits;
  int passes;
};

DigitPlan digitPlanOf(int32_t count, int keyBits) {
  const int most = count < kWideDigitsFrom ? kNarrowDigitBits : kMostDigitBits;
  const int passes = (keyBits + most - 1) / most;
  return {(keyBits + passes - 1) / passes, passes};
}

// The keys of ranks held as floats (see orderOfRanks), each rank's digits counted into the
// histograms (kPasses of them, zeros) as it is read; returns the NaN count.
template <int kPasses>
int32_t keysOfRanks(const float* rankValues, int32_t count, uint64_t* keys, uint32_t* histograms,
                    int digitBits) {
  const uint32_t digitValues = uint32_t{1} << digitBits;
  const uint32_t mask = digitValues - 1;
  int32_t nanCount = 0;
  for (int32_t i = 0; i < count; ++i) {
    const auto rank = static_cast<uint32_t>(rankValues[i]);  // the key: NaN's 0 first
    nanCount += rank == FeatureRanks::kNaNRank ? 1 : 0;
    keys[i] = uint64_t{rank} << 32 | static_cast<uint32_t>(i);
    for (int pass = 0; pass < kPasses; ++pass)
      ++histograms[pass * digitValues + ((rank >> (digitBits * pass)) & mask)];
  }
  return nanCount;
}

// Every whole number below this is exact in a float.
constexpr int32_t kExactRanksBelow = int32_t{1} << 24;

int bitCount(uint32_t value) {
  int bits = 1;
  while (bits < 32 && (value >> bits) != 0) ++bits;
  return bits;
}

}  // namespace

FeatureRanks::FeatureRanks(const MatrixView& X)
    : rows_(X.rows()),
      bits_(static_cast<size_t>(std::max(X.cols(), 0)), 1),
      distinct_(static_cast<size_t>(std::max(X.cols(), 0)), 0) {
  const size_t size =
      static_cast<size_t>(std::max(X.rows(), 0)) * static_cast<size_t>(std::max(X.cols(), 0));
  // Ranks of up to rows values, each exact in a float below 2^24.
  if (rows_ < kExactRanksBelow) {
    rankValues_.resize(size);
  } else {
    ranks_.resize(size);
  }
  const uint64_t work = sizeProduct(sizeOf(X.rows()), sizeOf(X.cols()));
  forEachIndex(X.cols(), work < kSerialPreparationLimit, [&](int64_t f) {
    const auto feature = static_cast<int32_t>(f);
    const float* column = X.data() + static_cast<std::ptrdiff_t>(feature) * rows_;
    ValueOrderBuffers buffers;
    buffers.reserve(rows_);
    const ValueOrder order = buffers.orderValues(column, rows_);
    const auto column0 = static_cast<std::ptrdiff_t>(feature) * rows_;
    const auto put = [&](int32_t position, uint32_t rank) {
      if (ranks_.empty()) {
        rankValues_[static_cast<size_t>(column0 + position)] = static_cast<float>(rank);
      } else {
        ranks_[static_cast<size_t>(column0 + position)] = rank;
      }
    };
    uint32_t rank = 1;
    for (int32_t k = 0; k < order.count; ++k) {
      if (k < order.nanCount) {
        put(order.position(k), kNaNRank);
        continue;
      }
      if (order.boundaryAt(k)) ++rank;
      put(order.position(k), rank);
    }
    bits_[static_cast<size_t>(feature)] = bitCount(rank);
    distinct_[static_cast<size_t>(feature)] =
        static_cast<int32_t>(order.count > order.nanCount ? rank : 0);
  });
}

uint64_t FeatureRanks::bytes(int32_t rows, int32_t columns) {
  return sizeProduct(sizeProduct(sizeOf(rows), sizeOf(columns)), sizeof(uint32_t));
}

void ValueOrderBuffers::reserve(int32_t count) {
  const auto n = static_cast<size_t>(std::max(count, 0));
  for (auto& keys : keys_) {
    if (keys.size() < n) keys.resize(n);
  }
  for (auto& keys : narrow_) {
    if (keys.size() < std::min(n, kNarrowKeysUpTo)) keys.resize(std::min(n, kNarrowKeysUpTo));
  }
  histograms_.resize(size_t{3} << kMostDigitBits);
}

ValueOrder ValueOrderBuffers::orderValues(const float* values, int32_t count) {
  int32_t nanCount = 0;
  uint64_t* keys = keys_[0].data();
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t key = orderKey(values[i]);
    nanCount += key == 0 ? 1 : 0;
    keys[i] = uint64_t{key} << 32 | static_cast<uint32_t>(i);
  }
  return finish(values, nanCount, count, 32, count - nanCount, false);
}

ValueOrder ValueOrderBuffers::orderByRanks(const float* values, const int32_t* samples,
                                           int32_t count, const FeatureRanks& ranks,
                                           int32_t feature) {
  const bool asValues = ranks.heldAsValues();
  const uint32_t* ranksOfRows = asValues ? nullptr : ranks.of(feature);
  const float* rankValuesOfRows = asValues ? ranks.asValues(feature) : nullptr;
  int32_t nanCount = 0;
  uint64_t* keys = keys_[0].data();
  for (int32_t i = 0; i < count; ++i) {
    // The key: NaN's 0 first.
    const uint32_t rank =
        asValues ? static_cast<uint32_t>(rankValuesOfRows[samples[i]]) : ranksOfRows[samples[i]];
    nanCount += rank == FeatureRanks::kNaNRank ? 1 : 0;
    keys[i] = uint64_t{rank} << 32 | static_cast<uint32_t>(i);
  }
  return finish(values, nanCount, count, ranks.bitsOf(feature), ranks.distinctOf(feature), false);
}

ValueOrder ValueOrderBuffers::orderOfRanks(const float* rankValues, int32_t count,
                                           const FeatureRanks& ranks, int32_t feature) {
  const int keyBits = ranks.bitsOf(feature);
  const DigitPlan plan = digitPlanOf(count, keyBits);
  uint64_t* keys = keys_[0].data();
  uint32_t* histograms = histograms_.data();
  // A digit sort's histograms as the keys are made (ranks held as floats have at most 24
  // bits: three passes at most); a comparison sort's keys alone.
  const int counted = count < kDigitSortFrom || plan.passes > 3 ? 0 : plan.passes;
  std::fill_n(histograms, static_cast<size_t>(counted) << plan.digitBits, 0u);
  int32_t nanCount = 0;
  switch (counted) {
    case 0:
      nanCount = keysOfRanks<0>(rankValues, count, keys, histograms, plan.digitBits);
      break;
    case 1:
      nanCount = keysOfRanks<1>(rankValues, count, keys, histograms, plan.digitBits);
      break;
    case 2:
      nanCount = keysOfRanks<2>(rankValues, count, keys, histograms, plan.digitBits);
      break;
    default:
      nanCount = keysOfRanks<3>(rankValues, count, keys, histograms, plan.digitBits);
      break;
  }
  return finish(rankValues, nanCount, count, keyBits, ranks.distinctOf(feature), counted > 0);
}

ValueOrder ValueOrderBuffers::finish(const float* values, int32_t nanCount, int32_t count,
                                     int keyBits, int64_t distinctAtMost, bool counted) {
  uint64_t* keys = keys_[0].data();
  if (count < kDigitSortFrom) {
    std::sort(keys, keys + count);
  } else {
    const DigitPlan plan = digitPlanOf(count, keyBits);
    const int positionBits = bitCount(static_cast<uint32_t>(count - 1));
    keys = sortByDigits(
        keys, keys_[1].data(), narrow_[0].data(), narrow_[1].data(), count, histograms_.data(),
        plan.digitBits, plan.passes,
        keyBits + positionBits <= 32 && static_cast<size_t>(count) <= kNarrowKeysUpTo ? positionBits
                                                                                      : 0,
        counted);
  }
  return {keys, values, nanCount, count, distinctAtMost};
}

}  // namespace tarvic
