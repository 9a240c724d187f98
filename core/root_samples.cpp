/*
 * Draws the list of rows a tree starts from, using the calling thread's generator, so the caller
 * must seed it first. drawRootSamples empties the list and picks one append function by sampling
 * mode. Modes that draw rows in random order are then sorted by counting, while the others already
 * append in ascending order. The number and order of draws are part of the result: changing either
 * changes what a seed produces.
 */
#include "core/root_samples.h"

#include <algorithm>
#include <cstddef>

#include "core/random.h"

namespace tarvic {

namespace {

void appendBootstrap(std::vector<int32_t>& samples, int32_t n) {
  for (int32_t i = 0; i < n; ++i) samples.push_back(randomIndex(n));
}

void appendSubsample(std::vector<int32_t>& samples, int32_t n, float rate) {
  for (int32_t i = 0; i < n; ++i) {
    // The draw happens for each row before the comparison, so the step count does not depend on
    // the rate. Both ends are reachable: rate 0 still keeps a row whose fraction is exactly 0.
    if (rate >= randomFraction()) samples.push_back(i);
  }
}

void appendAll(std::vector<int32_t>& samples, int32_t n) {
  for (int32_t i = 0; i < n; ++i) samples.push_back(i);
}

void appendBalanced(std::vector<int32_t>& samples, const ClassIndexLists& lists,
                    int32_t numClasses) {
  // Without this return, lists[0] would be read from a list that may be empty.
  if (numClasses <= 0) return;
  size_t shortest = lists[0].size();
  for (size_t c = 1; c < static_cast<size_t>(numClasses); ++c) {
    shortest = std::min(shortest, lists[c].size());
  }
  for (size_t c = 0; c < static_cast<size_t>(numClasses); ++c) {
    const std::vector<int32_t>& list = lists[c];
    const auto length = static_cast<int32_t>(list.size());
    // Lists of 5, 2 and 9 rows give 2 draws each, 6 in all. An empty list makes shortest 0, so
    // randomIndex is not called with length 0.
    for (size_t k = 0; k < shortest; ++k) {
      samples.push_back(list[static_cast<size_t>(randomIndex(length))]);
    }
  }
}

// Sorts row numbers by counting them: the same list as a comparison sort, in time linear
// in the entries and the largest row number.
void countingSort(std::vector<int32_t>& samples, std::vector<int32_t>& counts) {
  if (samples.empty()) return;
  const int32_t bound = *std::max_element(samples.begin(), samples.end()) + 1;
  counts.assign(static_cast<size_t>(bound), 0);
  for (const int32_t s : samples) ++counts[static_cast<size_t>(s)];
  size_t k = 0;
  for (int32_t row = 0; row < bound; ++row) {
    // Repeats survive: {3, 1, 3} gives the counts {0, 1, 0, 2} and is rewritten as {1, 3, 3}.
    for (int32_t n = counts[static_cast<size_t>(row)]; n > 0; --n) samples[k++] = row;
  }
}

}  // namespace

void drawRootSamples(const Params& params, int32_t rows, const ClassIndexLists& classIndexLists,
                     std::vector<int32_t>& samples, std::vector<int32_t>& sortCounts) {
  samples.clear();
  // The balanced list's length depends on the shortest class, not on the rows. The max keeps a
  // negative row count from turning into a huge size_t.
  if (params.samplingMode != kBalancedBootstrap) {
    samples.reserve(static_cast<size_t>(std::max(rows, 0)));
  }
  switch (params.samplingMode) {
    case kBootstrap:
      appendBootstrap(samples, rows);
      countingSort(samples, sortCounts);
      break;
    case kSubsample:
      appendSubsample(samples, rows, params.samplingRate);
      break;
    case kAllSamples:
      appendAll(samples, rows);
      break;
    case kBalancedBootstrap:
      appendBalanced(samples, classIndexLists, params.numClasses);
      countingSort(samples, sortCounts);
      break;
    default:
      break;
  }
}

}  // namespace tarvic
