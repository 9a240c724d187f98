// Every instruction set's kernels give the scalar forms' bits on the same inputs: the
// vector lanes are chains of their own, so a width may change speed but never a result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/kernels/instruction_sets.h"
#include "core/kernels/pair_sums.h"
#include "core/kernels/response_sums.h"
#include "core/kernels/shared_loops.h"
#include "core/kernels/value_sums.h"
#include "core/random.h"
#include "core/split_rule.h"

namespace tarvic {
namespace {

// The bits of the values, every NaN as one: which NaN an add of two NaN keeps depends on
// how the compiler orders it, and the node types sum those again (see resumIfNaN).
template <typename T>
std::vector<uint64_t> bitsOf(const T* values, size_t count) {
  // Starting from zero matters for float: memcpy fills just four of the eight bytes, and the
  // others must be equal for equal values.
  std::vector<uint64_t> bits(count, 0);
  for (size_t i = 0; i < count; ++i) {
    if (std::isnan(values[i])) {
      // All ones is itself a NaN pattern in double, and a float's copy leaves half the bytes zero,
      // so no number can be mistaken for this mark.
      bits[i] = ~uint64_t{0};
    } else {
      // Comparing bits also tells -0.0 from 0.0, which == would take as equal.
      std::memcpy(&bits[i], values + i, sizeof(T));
    }
  }
  return bits;
}
template <typename T>
std::vector<uint64_t> bitsOf(const std::vector<T>& values) {
  return bitsOf(values.data(), values.size());
}

// Values in [-2, 2], a few of them NaN or 0.
float drawValue() {
  const int r = rand();
  if (r % 97 == 0) return std::numeric_limits<float>::quiet_NaN();
  if (r % 11 == 0) return 0.0f;
  // A draw of 0 gives -2 and one of 32767 gives 32767 / 8191.75 - 2 = 2.
  return static_cast<float>(rand()) / 8191.75f - 2.0f;
}

// The sets to compare with the scalar one, which is left out as the reference. The list may be
// empty, and loops over it then check nothing.
std::vector<InstructionSet> setsThatRunHere() {
  std::vector<InstructionSet> sets;
  for (const InstructionSet set : kInstructionSets) {
    if (set != InstructionSet::kScalar && runsHere(set)) sets.push_back(set);
  }
  return sets;
}

TEST(Kernels, TheWidestSetThatRunsIsChosenAndTheScalarFormsAlwaysExist) {
  EXPECT_TRUE(compiledFor(InstructionSet::kScalar) && runsHere(InstructionSet::kScalar));
  EXPECT_TRUE(runsHere(widestInstructionSet()));
  for (const InstructionSet set : kInstructionSets) {
    if (runsHere(set)) {
      // Relies on the enumerators standing in order of width; a new set has to be placed
      // accordingly for this comparison to hold.
      EXPECT_GE(static_cast<int>(widestInstructionSet()), static_cast<int>(set));
    }
  }
#if defined(TARVIC_PORTABLE_KERNELS)
  EXPECT_EQ(widestInstructionSet(), InstructionSet::kScalar);
#endif
}

// Runs each pair kernel of a set beside its scalar form on the same input, in the order sum, add,
// subtract, measure. Each step takes the checked results of the one before, so a failure points to
// the kernel at fault.
TEST(Kernels, PairSumsAndMeasuresOfEverySetAreTheScalarOnes) {
  const PairKernels& scalar = pairKernelsOf(InstructionSet::kScalar);
  // Seeded once for the whole test: the draws run on from set to set, so each set meets different
  // data, but within a round both forms read the same table and samples.
  srand(1919);
  for (const InstructionSet set : setsThatRunHere()) {
    const PairKernels& kernels = pairKernelsOf(set);
    for (const int32_t classes : {2, 3, 4, 5, 6, 9, 13, 26}) {
      SCOPED_TRACE(std::string(nameOf(set)) + ", " + std::to_string(classes) + " classes");
      const int32_t pairs = pairCountOf(classes);
      const std::ptrdiff_t stride = pairSumStride(classes);
      constexpr int32_t kRows = 300;
      // Four spare floats follow the last row, so reading a whole group of four that starts within
      // that row stays inside the table.
      std::vector<float> table(static_cast<size_t>(kRows) * pairs + 4);
      for (float& v : table) v = drawValue();
      // No rows, fewer than four, exactly four, just over, and a long list: the cases where
      // handling rows in groups of four would leave different remainders.
      for (const int32_t count : {0, 1, 3, 4, 5, 9, 130}) {
        std::vector<int32_t> samples;
        // Rows are drawn with repetition, so a sample may appear twice in the list and must then
        // count twice.
        for (int32_t k = 0; k < count; ++k) samples.push_back(rand() % kRows);
        // Room for four lists of sums laid end to end, each stride doubles long, of which the
        // first `pairs` are meaningful.
        std::vector<double> a(static_cast<size_t>(4 * stride), 0.0);
        std::vector<double> b = a;
        scalar.sumRows(table.data(), pairs, stride, samples.data(), count, a.data());
        kernels.sumRows(table.data(), pairs, stride, samples.data(), count, b.data());
        // The lanes beyond the pairs are never read.
        for (int32_t list = 0; list < 4; ++list) {
          // Sets may leave different contents there, so both buffers are zeroed to let the whole
          // of them be compared.
          for (int32_t p = pairs; p < stride; ++p) a[list * stride + p] = b[list * stride + p] = 0;
        }
        // Stops the test on a mismatch, as the steps below start from these sums.
        ASSERT_EQ(bitsOf(a), bitsOf(b)) << count << " rows summed";
        // The parent starts as the summed rows and gains the same rows once more, so addRows is
        // tried on sums that are not zero and the subtraction has a remainder to find.
        std::vector<double> parent = a;
        scalar.addRows(table.data(), pairs, stride, samples.data(), count, parent.data());
        std::vector<double> more = b;
        kernels.addRows(table.data(), pairs, stride, samples.data(), count, more.data());
        for (int32_t list = 0; list < 4; ++list) {
          for (int32_t p = pairs; p < stride; ++p)
            parent[list * stride + p] = more[list * stride + p] = 0;
        }
        ASSERT_EQ(bitsOf(parent), bitsOf(more)) << count << " rows added";
        std::vector<double> c(a.size());
        std::vector<double> d(a.size());
        scalar.subtract(parent.data(), a.data(), c.data(), 4 * stride);
        // Both forms subtract the scalar results, not each their own, so that a difference can
        // come from the subtraction alone. The zeroed padding goes through as well.
        kernels.subtract(parent.data(), a.data(), d.data(), 4 * stride);
        EXPECT_EQ(bitsOf(c), bitsOf(d));
        double one[2];
        double other[2];
        // With a parent, two measures are written and compared; without one, further down, just
        // the first is looked at.
        scalar.measures(a.data(), parent.data(), classes, one);
        kernels.measures(a.data(), parent.data(), classes, other);
        EXPECT_EQ(bitsOf(one, 2), bitsOf(other, 2)) << count << " rows' measures";
        scalar.measures(a.data(), nullptr, classes, one);
        kernels.measures(a.data(), nullptr, classes, other);
        EXPECT_EQ(bitsOf(one, 1), bitsOf(other, 1));
      }
    }
  }
}

// On responses whose sums are exact (multiples of 1/8 here), every set's left sums are
// those in sample order, and the counts those of goesRight; NaN values go left.
TEST(Kernels, ResponseSumsOfEverySetAreTheSumsInSampleOrder) {
  srand(31);
  std::vector<InstructionSet> sets = setsThatRunHere();
  // The scalar set is tested too, because here the expected sums come from a plain loop and not
  // from its kernels.
  sets.push_back(InstructionSet::kScalar);
  for (const int32_t count : {0, 1, 7, 8, 9, 31, 200}) {
    constexpr int32_t kTrials = 3;
    std::vector<float> responses(static_cast<size_t>(count));
    // Multiples of 1/8 from -250 to 250: even 200 of them stay within 50000, which a double holds
    // exactly. No addition rounds, so a kernel may split the sum over lanes in whatever order and
    // must still reach the same bits.
    for (float& y : responses) y = static_cast<float>(rand() % 4001 - 2000) / 8.0f;
    std::vector<float> values(static_cast<size_t>(count) * kTrials);
    for (float& v : values) v = drawValue();
    // Drawn values do not exceed 2, so the threshold 2.5 sends the whole list left, while the
    // other two divide it.
    const float thresholds[kTrials] = {0.5f, -1.5f, 2.5f};
    double expectedSums[kTrials] = {};
    int32_t expectedCounts[kTrials] = {};
    for (int32_t k = 0; k < kTrials; ++k) {
      for (int32_t i = 0; i < count; ++i) {
        // Trial k's values lie together from k * count on, while the responses are shared by the
        // trials.
        if (goesRight(values[static_cast<size_t>(k * count + i)], thresholds[k])) continue;
        expectedSums[k] += static_cast<double>(responses[static_cast<size_t>(i)]);
        ++expectedCounts[k];
      }
    }
    for (const InstructionSet set : sets) {
      SCOPED_TRACE(std::string(nameOf(set)) + ", " + std::to_string(count) + " responses");
      // Left without a start value: the kernel has to write each sum and count itself, zeros
      // included when there are no responses.
      double sums[kTrials];
      int32_t counts[kTrials];
      responseKernelsOf(set).sumLeftSides(responses.data(), count, values.data(), kTrials,
                                          thresholds, sums, counts);
      EXPECT_EQ(bitsOf(sums, kTrials), bitsOf(expectedSums, kTrials));
      EXPECT_EQ(std::vector<int32_t>(counts, counts + kTrials),
                std::vector<int32_t>(expectedCounts, expectedCounts + kTrials));
    }
  }
}

// Takes the value kernels in the order a split would use them: sums of both sides, impurities,
// then moving the rows. Two classes add the kernel that handles several trials at once.
TEST(Kernels, ValueSumsOfEverySetAreTheScalarOnes) {
  srand(2023);
  constexpr int32_t kCount = 97;
  constexpr size_t kPadding = 16;  // the rows may be read in whole vectors past their end
  for (const InstructionSet set : setsThatRunHere()) {
    for (const int32_t classes : {1, 2, 3, 5, 8, 9, 16, 17, 32, 40}) {
      SCOPED_TRACE(std::string(nameOf(set)) + ", " + std::to_string(classes) + " classes");
      // The tables depend on the class count as well as the set, since some kernels exist for
      // certain counts alone; null entries mark those that do not.
      const ValueKernels scalar = valueKernelsOf(InstructionSet::kScalar, classes);
      const ValueKernels kernels = valueKernelsOf(set, classes);
      std::vector<float> rows(static_cast<size_t>(kCount) * classes + kPadding);
      for (float& v : rows) v = drawValue();
      std::vector<float> values(kCount);
      for (float& v : values) v = drawValue();
      const float threshold = 0.25f;
      // Each side has 2 * classes floats, the right side following the left: with 5 classes they
      // start at 0 and 10. The padding comes after both.
      std::vector<float> sums(4 * static_cast<size_t>(classes) + kPadding);
      // Both buffers start alike, so places that neither kernel writes compare equal too.
      std::vector<float> other = sums;
      // Runs one form of the side sums and returns how many rows go right. It falls back to the
      // in-memory form where a table has no sumSides, so the two tables may run different forms in
      // the same round and must still agree.
      const auto sides = [&](const ValueKernels& k, std::vector<float>& out, bool inMemory) {
        float* left = out.data();
        float* right = out.data() + 2 * classes;
        return inMemory || k.sumSides == nullptr
                   ? k.sumSidesInMemory(rows.data(), classes, kCount, values.data(), threshold,
                                        left, right)
                   : k.sumSides(rows.data(), kCount, values.data(), threshold, left, right);
      };
      for (const bool inMemory : {false, true}) {
        EXPECT_EQ(sides(scalar, sums, inMemory), sides(kernels, other, inMemory));
        EXPECT_EQ(bitsOf(sums.data(), 4 * classes), bitsOf(other.data(), 4 * classes));
      }
      // Impurities of those sums (and of positive ones, whose totals are not NaN).
      for (float& v : sums) v = std::fabs(std::isnan(v) ? 1.0f : v);
      // With negative and NaN sums removed, the totals can be positive, which leads the impurities
      // through the squared shares instead of the fallback for a zero, negative or NaN total.
      const float* children[2] = {sums.data(), sums.data() + 2 * classes};
      // The counts add up to the 97 rows, and neither is 0, which would give the fixed impurity of
      // an empty child.
      const float counts[2] = {40.0f, 57.0f};
      double a[2];
      double b[2];
      // One child and two children run separate instances of the impurity code, so each is tried.
      for (const int32_t n : {1, 2}) {
        scalar.ginis(children, n, classes, counts, a);
        kernels.ginis(children, n, classes, counts, b);
        EXPECT_EQ(bitsOf(a, static_cast<size_t>(n)), bitsOf(b, static_cast<size_t>(n)));
      }
      // Checked on the set's table alone, so the scalar table must offer childGinis for the same
      // class counts.
      if (kernels.childGinis != nullptr) {
        scalar.childGinis(children, counts, a);
        kernels.childGinis(children, counts, b);
        EXPECT_EQ(bitsOf(a, 2), bitsOf(b, 2));
      }
      // The rows moved with their samples.
      std::vector<int32_t> samples(kCount);
      // Sample numbers differ from their positions (position 5 holds 15), so a kernel that wrote
      // positions instead of samples would be noticed.
      for (int32_t i = 0; i < kCount; ++i) samples[i] = 3 * i;
      // The scalar count serves both moves; rows going right start at kCount - right, so 40 of
      // them would begin at 57.
      const int32_t right = sides(scalar, sums, true);
      std::vector<int32_t> toA(kCount);
      std::vector<int32_t> toB(kCount);
      std::vector<float> movedA(rows.size());
      std::vector<float> movedB(rows.size());
      scalar.moveRows(samples.data(), toA.data(), rows.data(), movedA.data(), classes, kCount,
                      kCount - right, values.data(), threshold);
      kernels.moveRows(samples.data(), toB.data(), rows.data(), movedB.data(), classes, kCount,
                       kCount - right, values.data(), threshold);
      EXPECT_EQ(toA, toB);
      // The comparison includes the padding after the last row, which was zero in both buffers at
      // the start.
      EXPECT_EQ(bitsOf(movedA), bitsOf(movedB));
      if (classes == 2) {
        // Trials of eleven features at once, the last group a part one.
        constexpr int32_t kTrials = 11;
        std::vector<float> scans(static_cast<size_t>(kTrials) * kCount);
        for (float& v : scans) v = drawValue();
        std::vector<float> thresholds(kTrials);
        // A threshold may be drawn as NaN or 0 as well, and both forms must then divide the rows
        // alike.
        for (float& t : thresholds) t = drawValue();
        // Four sums per trial: two classes on each of two sides.
        std::vector<float> trialsA(4 * kTrials);
        std::vector<float> trialsB(4 * kTrials);
        std::vector<int32_t> rightsA(kTrials);
        std::vector<int32_t> rightsB(kTrials);
        scalar.sumTwoClassTrials(rows.data(), kCount, scans.data(), kTrials, thresholds.data(),
                                 trialsA.data(), rightsA.data());
        kernels.sumTwoClassTrials(rows.data(), kCount, scans.data(), kTrials, thresholds.data(),
                                  trialsB.data(), rightsB.data());
        EXPECT_EQ(bitsOf(trialsA), bitsOf(trialsB));
        EXPECT_EQ(rightsA, rightsB);
      }
    }
  }
}

// NaN of several payloads among the values: the shared loops keep a sum's first NaN, so
// their results are compared bit for bit, NaN too.
float drawValueOrNaN() {
  if (rand() % 13 != 0) return drawValue();
  // A quiet NaN with 1 to 1000 in its low bits. The different payloads make it visible which NaN a
  // sum has kept; memcpy carries the pattern over unchanged.
  const uint32_t bits = 0x7fc00000u | static_cast<uint32_t>(rand() % 1000 + 1);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
// Unlike bitsOf, keeps NaN payloads apart, so two results match only when they hold the same NaN.
std::vector<uint32_t> exactBitsOf(const std::vector<float>& values) {
  std::vector<uint32_t> bits(values.size());
  // An empty vector may give a null pointer, which memcpy must not receive even for zero bytes.
  if (!values.empty()) std::memcpy(bits.data(), values.data(), values.size() * sizeof(float));
  return bits;
}

// Covers the loops whose NaN results are fixed to the bit. The right counts are held against a
// plain loop, the other kernels against their scalar forms.
TEST(Kernels, SharedLoopsOfEverySetAreTheScalarOnes) {
  const SharedKernels& scalar = sharedKernelsOf(InstructionSet::kScalar);
  srand(4099);
  const float inf = std::numeric_limits<float>::infinity();
  for (const InstructionSet set : setsThatRunHere()) {
    SCOPED_TRACE(nameOf(set));
    const SharedKernels& kernels = sharedKernelsOf(set);
    // Left sets of every length up to 64, thresholds among the values and beyond them.
    std::vector<float> values(64);
    for (float& v : values) v = drawValueOrNaN();
    // A negative zero and an infinity are planted so that the thresholds 0.0 and inf meet a value
    // equal to them.
    values[5] = -0.0f;
    values[9] = inf;
    for (const float threshold :
         {values[3], values[20], 0.0f, -0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN()}) {
      // Running through each length from 0 to 64 leaves every possible remainder after whole
      // vectors of 4, 8 or 16 floats.
      for (int32_t count = 0; count <= 64; ++count) {
        EXPECT_EQ(scalar.leftSet(values.data(), count, threshold),
                  kernels.leftSet(values.data(), count, threshold))
            << "threshold " << threshold << ", " << count << " values";
      }
    }
    // Two classes' right counts, of every length around the blocks of sixteen.
    std::vector<float> many(100);
    std::vector<uint8_t> ofClasses(100);
    for (size_t k = 0; k < many.size(); ++k) {
      many[k] = drawValueOrNaN();
      ofClasses[k] = static_cast<uint8_t>(rand() % 2);
    }
    for (const float threshold : {many[7], 0.0f, -inf, std::numeric_limits<float>::quiet_NaN()}) {
      for (const int32_t count : {0, 1, 15, 16, 17, 33, 64, 100}) {
        // No count can be -1, so a kernel that forgets to write the result fails, even with no
        // values.
        int32_t ones = -1;
        int32_t expectedOnes = 0;
        int32_t expected = 0;
        for (int32_t k = 0; k < count; ++k) {
          // A comparison with NaN is false, so NaN values stay left, and a NaN threshold gives a
          // right count of 0.
          const bool right = many[static_cast<size_t>(k)] > threshold;
          expected += right ? 1 : 0;
          expectedOnes += right && ofClasses[static_cast<size_t>(k)] == 1 ? 1 : 0;
        }
        EXPECT_EQ(kernels.rightOfTwoClasses(many.data(), ofClasses.data(), count, threshold, &ones),
                  expected)
            << "threshold " << threshold << ", " << count << " values";
        EXPECT_EQ(ones, expectedOnes) << "threshold " << threshold << ", " << count << " values";
      }
    }
    // Value rows summed, with sums in registers and beyond.
    constexpr int32_t kRows = 50;
    for (const int32_t classes : {1, 2, 3, 4, 5, 7, 8, 9, 16, 31, 32, 33, 40}) {
      // The rows end without padding here, so a kernel reading past the last one would leave the
      // buffer.
      std::vector<float> rows(static_cast<size_t>(kRows) * classes);
      for (float& v : rows) v = drawValueOrNaN();
      // Sixty samples from 50 rows must repeat at least one row.
      for (const int32_t count : {0, 1, 4, 9, 60}) {
        std::vector<int32_t> samples;
        for (int32_t k = 0; k < count; ++k) samples.push_back(rand() % kRows);
        // Starting from 7 rather than 0 exposes a form that adds to the sums where the other
        // overwrites them, also when the list is empty.
        std::vector<float> a(static_cast<size_t>(classes), 7.0f);
        std::vector<float> b = a;
        scalar.sumValueRows(rows.data(), samples.data(), count, classes, a.data());
        kernels.sumValueRows(rows.data(), samples.data(), count, classes, b.data());
        ASSERT_EQ(exactBitsOf(a), exactBitsOf(b)) << classes << " classes, " << count << " rows";
      }
    }
    // Sums accumulated, NaN in the sums and in the values.
    for (const int32_t count : {0, 1, 3, 4, 5, 8, 13, 26}) {
      // Lengths on both sides of multiples of four: taken four at a time, 13 sums are 12 in lanes
      // and one left over.
      std::vector<float> sums(static_cast<size_t>(count));
      std::vector<float> more(static_cast<size_t>(count));
      for (float& v : sums) v = drawValueOrNaN();
      for (float& v : more) v = drawValueOrNaN();
      std::vector<float> a = sums;
      std::vector<float> b = sums;
      // The sums are updated in place, so each form works on its own copy. Where a sum and its
      // addend are both NaN, the payload of the sum has to survive in both.
      scalar.accumulateEach(a.data(), more.data(), count);
      kernels.accumulateEach(b.data(), more.data(), count);
      EXPECT_EQ(exactBitsOf(a), exactBitsOf(b)) << count << " sums";
    }
  }
}

}  // namespace
}  // namespace tarvic
