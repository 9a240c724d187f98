/*
 * Checks the feature scans of TrainingData and the left-set mask against plain reference results.
 * Each list of samples goes through scanFeature first, whose values are compared with the source
 * column and whose range with a hand-written one, and then through scanFeatures, which must
 * reproduce that output byte for byte. The split rule is pinned down on its own, because the last
 * test builds its expected masks from goesRight, one position at a time.
 */
#include "core/training_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/split_rule.h"
#include "core/testing/fixtures.h"

namespace tarvic {
namespace {

using testing::Matrix;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(TrainingData, ScanFeatureCachesValuesAndRangesOverTheValuesThatAreNotNaN) {
  // A column of 40 rows, so that sparse nodes read rows of X and dense ones the column.
  std::vector<float> column(40, 5.0f);
  const std::vector<float> head = {kNaN, 4.0f, -1.0f, kNaN, 9.0f, 2.0f, kNaN, 3.0f, 8.5f, -3.0f};
  std::copy(head.begin(), head.end(), column.begin());
  Matrix X(40, 3);
  // Neither -7 nor 7 occurs in column 1, so a scan that strays into a neighbouring feature returns
  // values that cannot match.
  for (int32_t s = 0; s < 40; ++s) {
    X.view(s, 0) = -7.0f;
    X.view(s, 1) = column[static_cast<size_t>(s)];
    X.view(s, 2) = 7.0f;
  }
  const TrainingData data(X.view);
  struct Case {
    std::vector<int32_t> samples;
    float low;
    float high;
  };
  std::vector<int32_t> dense;
  for (int32_t s = 1; s < 40; ++s) dense.push_back(s);
  // With 40 rows a list is sparse only up to two samples (2 * 16 < 40, but 3 * 16 = 48), so here
  // {2} alone makes scanFeature read the row copy. Lists longer than four with a remainder also
  // exercise the tail: in {0, 0, 3, 6, 6, 2} the one number comes last, after five NaN.
  const Case cases[] = {
      {{1, 2, 3, 4}, -1.0f, 9.0f}, {{1, 2, 3, 5, 6, 7, 8, 9, 9}, -3.0f, 8.5f},
      {{2}, -1.0f, -1.0f},         {{0, 1, 2, 4, 5, 7, 8}, -1.0f, 9.0f},
      {{0, 3, 6}, kNaN, kNaN},     {{0, 0, 3, 6, 6, 2}, -1.0f, -1.0f},
      {{3, 8, 6}, 8.5f, 8.5f},     {dense, -3.0f, 9.0f},
  };
  for (const Case& c : cases) {
    const auto count = static_cast<int32_t>(c.samples.size());
    std::vector<float> values(c.samples.size());
    const ValueRange range = data.scanFeature(c.samples.data(), count, 1, values.data());
    for (size_t k = 0; k < c.samples.size(); ++k) {
      const float expected = column[static_cast<size_t>(c.samples[k])];
      EXPECT_TRUE(values[k] == expected || (std::isnan(expected) && std::isnan(values[k])));
    }
    if (std::isnan(c.low)) {
      EXPECT_TRUE(std::isnan(range.low) && std::isnan(range.high));
    } else {
      EXPECT_EQ(range.low, c.low);
      EXPECT_EQ(range.high, c.high);
    }
    // Several features scanned in one pass give each the same values and range.
    const int32_t features[] = {0, 1, 2};
    std::vector<float> together(3 * c.samples.size());
    ValueRange ranges[3];
    data.scanFeatures(c.samples.data(), count, features, 3, together.data(), ranges);
    EXPECT_EQ(ranges[0].low, -7.0f);
    EXPECT_EQ(ranges[2].high, 7.0f);
    EXPECT_EQ(std::memcmp(together.data() + c.samples.size(), values.data(),
                          values.size() * sizeof(float)),
              0);
    // Bytes are compared because a NaN range would never equal itself.
    EXPECT_EQ(std::memcmp(&ranges[1], &range, sizeof range), 0);
  }
}

TEST(SplitRule, EqualValuesAndNaNGoLeft) {
  EXPECT_FALSE(goesRight(1.0f, 1.5f));
  EXPECT_FALSE(goesRight(1.5f, 1.5f));
  EXPECT_FALSE(goesRight(kNaN, 1.5f));
  // A NaN threshold sends every value left, so it cannot split a node.
  EXPECT_FALSE(goesRight(2.0f, kNaN));
  EXPECT_TRUE(goesRight(2.0f, 1.5f));
}

// Every length up to 64 (whole vectors and a tail), values with ties, NaN, signed zeros and
// infinities against thresholds among them: bit i is position i going left.
TEST(TrainingData, LeftSetMarksExactlyThePositionsThatGoLeft) {
  const float inf = std::numeric_limits<float>::infinity();
  const float pattern[] = {1.0f, kNaN, -0.0f, 0.0f, 2.5f, -inf, inf, 1.0f, -3.0f, 2.5f, kNaN};
  std::vector<float> values(64);
  // As 7 and 11 share no factor, any 11 positions in a row cover the whole pattern.
  for (size_t i = 0; i < values.size(); ++i) values[i] = pattern[(i * 7) % 11];
  for (const float threshold : {1.0f, 0.0f, -0.0f, 2.4f, -inf, inf, kNaN}) {
    for (int32_t count = 1; count <= 64; ++count) {
      uint64_t expected = 0;
      for (int32_t i = 0; i < count; ++i) {
        // The shifted one must be 64 bits wide to reach position 63. For threshold 0 and count 3
        // the values 1, 1, 0 give mask 4; bits from count upwards must stay clear.
        if (!goesRight(values[i], threshold)) expected |= uint64_t{1} << i;
      }
      EXPECT_EQ(TrainingData::leftSetOf(values.data(), count, threshold), expected)
          << "threshold " << threshold << ", " << count << " values";
    }
  }
}

}  // namespace
}  // namespace tarvic
