#include "core/value_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace tarvic {
namespace {

uint32_t bitsOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

float nanWithPayload(uint32_t payload) {
  const uint32_t bits = 0x7fc00000u | payload;
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

TEST(ValueRows, SumsAreEachClassChainInSampleOrderWithTheFirstNaNKept) {
  // Every class count with sums in registers and beyond; samples out of order and repeated;
  // NaN of different payloads (the first one a class meets must come out), infinities of
  // both signs (their sum is a NaN of its own), signed zeros and values whose sums round.
  constexpr int32_t rows = 23;
  const float inf = std::numeric_limits<float>::infinity();
  for (int32_t classes = 1; classes <= 34; ++classes) {
    std::vector<float> table(static_cast<size_t>(rows * classes));
    uint32_t state = static_cast<uint32_t>(classes) * 2654435761u;
    const auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 8; };
    for (float& v : table) {
      const uint32_t r = next() % 40;
      v = r == 0   ? nanWithPayload(next() % 1000 + 1)
          : r == 1 ? inf
          : r == 2 ? -inf
          : r == 3 ? -0.0f
                   : static_cast<float>(next() % 100000) * 1.37e-3f - 30.0f;
    }
    for (const int32_t count : {0, 1, 7, 8, 9, 40}) {
      std::vector<int32_t> samples(static_cast<size_t>(count));
      for (int32_t& s : samples) s = static_cast<int32_t>(next() % rows);
      std::vector<float> sums(static_cast<size_t>(classes), 99.0f);
      sumValueRows(table.data(), samples.data(), count, classes, sums.data());
      for (int32_t c = 0; c < classes; ++c) {
        float expected = 0.0f;
        for (const int32_t s : samples) {
          const float v = table[static_cast<size_t>(s * classes + c)];
          if (expected == expected) expected = expected + v;
        }
        ASSERT_EQ(bitsOf(sums[static_cast<size_t>(c)]), bitsOf(expected))
            << classes << " classes, " << count << " samples, class " << c;
      }
    }
  }
}

}  // namespace
}  // namespace tarvic
