/*
 * Pins the generator's exact outputs, its seeding and its scaling to a range. Each test seeds
 * first, because the state outlives a test on its thread. Where the number of steps matters,
 * stepsSince works it out from the state alone.
 */
#include "core/random.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/testing/random_steps.h"

namespace tarvic {
namespace {

TEST(Random, SplitMix64FirstOutputsFromSeedZero) {
  // Published first outputs of splitmix64 started from state 0.
  srand(0);
  EXPECT_EQ(randomStep(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(randomStep(), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(randomStep(), 0x06C45D188009454Full);
  EXPECT_EQ(randomStep(), 0xF88BB8A8724C81ECull);
}

TEST(Random, SeedIsZeroExtendedAndRestarts) {
  srand(0xFFFFFFFFu);
  // A sign-extended seed would set all 64 bits here.
  EXPECT_EQ(randomState(), 0xFFFFFFFFull);
  const uint64_t first = randomStep();
  randomStep();
  srand(0xFFFFFFFFu);
  EXPECT_EQ(randomStep(), first);
}

TEST(Random, RandIsTheTop15BitsOfAStep) {
  srand(0);
  // The shift leaves 64 - 49 = 15 bits: 0xE220 >> 1 = 0x7110, so 28944.
  EXPECT_EQ(rand(), static_cast<int>(0xE220A8397B1DCDAFull >> 49));
  int low = 32767;
  int high = 0;
  for (int i = 0; i < 200000; ++i) {
    const int r = rand();
    low = std::min(low, r);
    high = std::max(high, r);
  }
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 32767);
}

TEST(Random, RandomIndexIsTheHighWordOfStepTimesN) {
  // floor(step * n / 2^64), worked out with exact integers outside the code.
  struct Case {
    uint32_t seed;
    int32_t n;
    int32_t expected;
  };
  // From seed 0 the first step is about 0.8833 * 2^64, so n = 3 gives floor(2.65) = 2.
  const Case cases[] = {
      {0, 1, 0},
      {0, 3, 2},
      {0, 40000, 35332},
      {0, 2147483647, 1896895515},
      {99, 3, 0},
      {99, 7, 1},
      {99, 32768, 8569},
      {99, 1 << 24, 4387753},
      {99, 2147483647, 561632410},
      {4000000000u, 40000, 15185},
      {4000000000u, 2147483647, 815246912},
  };
  for (const Case& c : cases) {
    srand(c.seed);
    EXPECT_EQ(randomIndex(c.n), c.expected) << "seed " << c.seed << ", n " << c.n;
    // An index takes one step whatever n is, even 1, where the result is known beforehand.
    EXPECT_EQ(testing::stepsSince(c.seed), 1u);
  }
}

TEST(Random, RandomIndexReachesEveryPartOfALargeRange) {
  // rand() modulo n never gets beyond 32767; the high word does.
  srand(5);
  constexpr int32_t n = 100000;
  std::vector<int> perQuarter(4, 0);
  for (int i = 0; i < 40000; ++i) ++perQuarter[static_cast<size_t>(randomIndex(n) / (n / 4))];
  // The standard deviation of a count is about 87, so 600 leaves wide room.
  for (const int count : perQuarter) EXPECT_NEAR(count, 10000, 600);
}

TEST(Random, StateIsPerThread) {
  srand(7);
  std::vector<uint64_t> here;
  for (int i = 0; i < 5; ++i) here.push_back(randomStep());

  std::vector<uint64_t> there;
  srand(7);
  randomStep();  // advance this thread; the other must not see it
  std::thread worker([&there] {
    srand(7);
    for (int i = 0; i < 5; ++i) there.push_back(randomStep());
  });
  worker.join();
  EXPECT_EQ(here, there);
  // The worker's seeding and five steps left this thread one step past its own seed.
  EXPECT_EQ(testing::stepsSince(7), 1u);
}

}  // namespace
}  // namespace tarvic
