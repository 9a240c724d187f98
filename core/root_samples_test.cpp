/*
 * Checks the root sample list as growth obtains it, through drawRoot, for each sampling mode. The
 * helper draw seeds the generator, draws one root and returns its samples, its sample count, the
 * size of the value buffer and the number of generator steps used. Tests then replay the same
 * draws from kSeed or compare with fixed lists. Step counts matter because later draws from the
 * same seed shift if one mode uses more or fewer.
 */
#include "core/root_samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "core/growth.h"
#include "core/node_cl.h"
#include "core/random.h"
#include "core/testing/fixtures.h"
#include "core/testing/node_fixture.h"
#include "core/testing/random_steps.h"

namespace tarvic {
namespace {

using testing::makeParams;
using testing::Matrix;
using testing::stepsSince;

constexpr uint32_t kSeed = 12345;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The root as growth draws it: its samples, and the value buffer sized for them.
Params sampling(int32_t mode, float rate = 1.0f, int32_t numClasses = 3) {
  Params p = makeParams("classification", numClasses, 1);
  p.samplingMode = mode;
  p.samplingRate = rate;
  return p;
}

// What one drawRoot call left behind, copied out so that it outlives the workspace local to draw.
struct Drawn {
  std::vector<int32_t> samples;
  float sampleCount;
  size_t featureValues;
  uint64_t steps;
};

Drawn draw(const Params& p, int32_t rows, const ClassIndexLists& lists = {}) {
  Matrix X(rows, 1);
  Matrix Y(rows, 1);
  const TrainingData data(X.view);
  const NodeCL node(p, Y.view, rows);
  Workspace w(node);
  testing::sampleBuffer(w, 0) = {99, 98};  // replaced, not appended to
  // Seeding comes last before drawRoot, so the step count covers that call and not the setup
  // above.
  srand(kSeed);
  const NodeRecord root = drawRoot(node, data, lists, w);
  const std::vector<int32_t>& samples = testing::sampleBuffer(w, 0);
  // The root's samples are the half-open range from begin to end of the buffer, not necessarily
  // the whole buffer.
  return {{samples.begin() + root.begin, samples.begin() + root.end},
          root.sampleCount(),
          testing::valueBuffer(w, 0).size(),
          stepsSince(kSeed)};
}

TEST(DrawSamples, AllSamplesTakesEveryRowAndNoDraw) {
  const Drawn d = draw(sampling(kAllSamples), 5);
  EXPECT_EQ(d.samples, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(d.sampleCount, 5.0f);
  EXPECT_EQ(d.featureValues, 5u);
  EXPECT_EQ(d.steps, 0u);
}

TEST(DrawSamples, BootstrapDrawsOneIndexPerRowAndSorts) {
  constexpr int32_t n = 50;
  const Drawn d = draw(sampling(kBootstrap), n);
  // Replays the draws by hand: one randomIndex per row in row order, then a comparison sort that
  // must agree with the counting sort, repeats included.
  srand(kSeed);
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < n; ++i) expected.push_back(randomIndex(n));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(d.samples, expected);
  EXPECT_EQ(d.sampleCount, static_cast<float>(n));
  EXPECT_EQ(d.featureValues, static_cast<size_t>(n));
  EXPECT_EQ(d.steps, static_cast<uint64_t>(n));
}

TEST(DrawSamples, BootstrapReachesRowsBeyond32767) {
  const Drawn d = draw(sampling(kBootstrap), 40000);
  // The list is ascending, so its last entry is the largest row. An index taken from rand(), which
  // ends at 32767, could not pass this.
  EXPECT_GT(d.samples.back(), 32767);
  const auto high =
      std::count_if(d.samples.begin(), d.samples.end(), [](int32_t s) { return s >= 20000; });
  // Each of the 40000 draws falls in the upper half with chance 1/2, so 20000 are expected with a
  // standard deviation of 100. The tolerance is six of those.
  EXPECT_NEAR(static_cast<double>(high), 20000.0, 600.0);
}

TEST(DrawSamples, SubsampleTakesOneDrawPerRowWhateverTheRate) {
  struct Case {
    float rate;
    size_t kept;
  };
  // Fractions lie in 0 to 1, so rates 1 and 2 keep all 20 rows and -0.5 keeps none. Every
  // comparison with NaN is false, so it keeps none either.
  for (const Case c : {Case{1.0f, 20}, Case{2.0f, 20}, Case{-0.5f, 0}, Case{kNaN, 0}}) {
    const Drawn d = draw(sampling(kSubsample, c.rate), 20);
    EXPECT_EQ(d.samples.size(), c.kept) << "rate " << c.rate;
    EXPECT_EQ(d.steps, 20u) << "rate " << c.rate;
  }
}

TEST(DrawSamples, SubsampleKeepsTheRowsWhoseFractionIsAtMostTheRate) {
  const float rate = 0.3f;
  const Drawn d = draw(sampling(kSubsample, rate), 200);
  srand(kSeed);
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < 200; ++i) {
    if (static_cast<float>(rand()) / 32767.0f <= rate) expected.push_back(i);
  }
  EXPECT_EQ(d.samples, expected);
  // At rate 0.3 about 60 of 200 rows are expected. The bounds catch a replay that keeps nearly
  // nothing or nearly everything, which the equality alone would not show.
  EXPECT_GT(expected.size(), 40u);
  EXPECT_LT(expected.size(), 80u);
}

TEST(DrawSamples, BalancedBootstrapDrawsTheShortestLengthPerClass) {
  const ClassIndexLists lists = {
      {10, 11, 12, 13, 14}, {20, 21}, {30, 31, 32, 33, 34, 35, 36, 37, 38}};
  // The shortest class has 2 rows, so three classes take 2 draws each, 6 steps. The 40 rows cover
  // the largest row number in the lists, 38.
  const Drawn d = draw(sampling(kBalancedBootstrap), 40, lists);
  EXPECT_EQ(d.steps, 6u);
  ASSERT_EQ(d.samples.size(), 6u);
  EXPECT_TRUE(std::is_sorted(d.samples.begin(), d.samples.end()));
  // Two entries per class, class 0 drawn first.
  srand(kSeed);
  std::vector<int32_t> expected;
  for (const auto& list : lists) {
    for (int k = 0; k < 2; ++k)
      expected.push_back(list[static_cast<size_t>(randomIndex(static_cast<int32_t>(list.size())))]);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(d.samples, expected);
}

TEST(DrawSamples, NothingToDrawGivesAnEmptyListAndNoDraw) {
  const ClassIndexLists oneEmpty = {{1, 2}, {}, {3}};
  // In order: one class without rows, no classes at all, two modes that must be treated as
  // unknown, and no rows. Each must leave the generator untouched as well as the list empty.
  const Drawn cases[] = {
      draw(sampling(kBalancedBootstrap), 5, oneEmpty),
      draw(sampling(kBalancedBootstrap, 1.0f, 0), 5),
      draw(sampling(4), 5),
      draw(sampling(-1), 5),
      draw(sampling(kBootstrap), 0),
  };
  for (const Drawn& d : cases) {
    EXPECT_TRUE(d.samples.empty());
    EXPECT_EQ(d.sampleCount, 0.0f);
    EXPECT_EQ(d.steps, 0u);
  }
}
}  // namespace
}  // namespace tarvic
