#include "core/node.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "core/kernels/shared_loops.h"
#include "core/prefetch.h"
#include "core/random.h"
#include "core/sizes.h"
#include "core/threads.h"

namespace tarvic {

namespace {

// A node with at least one sample in kDenseFactor rows reads a feature's column; a
// sparser one reads rows of X, which its feature trials share, from a row-by-row copy of
// X. That copy is made up to a limit (see Node::kRowCopyLimit): beyond it, doubling the
// memory of X costs more than the copy saves, and sparse nodes read columns too.
constexpr int32_t kDenseFactor = 16;

// A sparse scan asks for the row of the sample this many positions ahead.
constexpr int32_t kPrefetchAhead = 16;

// Features scanned together keep their values within this many floats.
constexpr int32_t kScanTogetherFloats = 1 << 16;

void appendBootstrap(std::vector<int32_t>& samples, int32_t n) {
  for (int32_t i = 0; i < n; ++i) samples.push_back(randomIndex(n));
}

void appendSubsample(std::vector<int32_t>& samples, int32_t n, float rate) {
  for (int32_t i = 0; i < n; ++i) {
    if (rate >= Node::drawFraction()) samples.push_back(i);
  }
}

void appendAll(std::vector<int32_t>& samples, int32_t n) {
  for (int32_t i = 0; i < n; ++i) samples.push_back(i);
}

void appendBalanced(std::vector<int32_t>& samples, const ClassIndexLists& lists,
                    int32_t numClasses) {
  if (numClasses <= 0) return;
  size_t shortest = lists[0].size();
  for (size_t c = 1; c < static_cast<size_t>(numClasses); ++c) {
    shortest = std::min(shortest, lists[c].size());
  }
  for (size_t c = 0; c < static_cast<size_t>(numClasses); ++c) {
    const std::vector<int32_t>& list = lists[c];
    const auto length = static_cast<int32_t>(list.size());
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
    for (int32_t n = counts[static_cast<size_t>(row)]; n > 0; --n) samples[k++] = row;
  }
}

// The bound updates of one lane: strict comparisons, so a NaN never replaces a bound.
inline void widen(float v, float& low, float& high) {
  if (v < low) low = v;
  if (v > high) high = v;
}

// Bounds before any value: the first value that is not NaN replaces both.
constexpr ValueRange kNoValues = {std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity()};

// The range of values that are all NaN (or of no values) is NaN at both ends, over which no
// threshold splits; any other range is that of the values that are not NaN.
inline ValueRange finished(ValueRange range) {
  if (range.low > range.high)
    return {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
  return range;
}

// values[k] = at(samples[k], k) and the range of those that are not NaN, in four lanes so
// that the bound chains overlap. A row order puts NaN anywhere, so no lane starts from a
// value: each starts from no values, and merging the lanes gives the bounds of the list.
template <typename At>
ValueRange gather(At at, const int32_t* samples, int32_t count, float* values) {
  float low[4] = {kNoValues.low, kNoValues.low, kNoValues.low, kNoValues.low};
  float high[4] = {kNoValues.high, kNoValues.high, kNoValues.high, kNoValues.high};
  int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    for (int32_t lane = 0; lane < 4; ++lane) {
      const float v = at(samples[k + lane], k + lane);
      values[k + lane] = v;
      widen(v, low[lane], high[lane]);
    }
  }
  for (; k < count; ++k) {
    const float v = at(samples[k], k);
    values[k] = v;
    widen(v, low[0], high[0]);
  }
  for (int32_t lane = 1; lane < 4; ++lane) {
    if (low[lane] < low[0]) low[0] = low[lane];
    if (high[lane] > high[0]) high[0] = high[lane];
  }
  return finished({low[0], high[0]});
}

}  // namespace

void StatisticsSlots::keepTrial() {
  std::swap(trialLeft_, bestLeft_);
  std::swap(trialRight_, bestRight_);
}

void StatisticsSlots::reserve(int32_t lastSlot, int32_t classes) {
  classes_ = std::max(classes, 0);
  const size_t floats = elementCount(sizeOf(lastSlot + 1), sizeOf(classes_));
  if (distributions_.size() < floats) distributions_.resize(floats);
}

Workspace::Workspace(const Node& nodeType) : scratch_(nodeType.makeScratch()) {}

Node::Node(const Params& params, const MatrixView& X, size_t rowCopyLimit)
    : params_(params), X_(X) {
  const int32_t rows = X.rows();
  const int32_t columns = X.cols();
  const uint64_t size = sizeProduct(sizeOf(rows), sizeOf(columns));
  if (sizeProduct(size, sizeof(float)) > rowCopyLimit) return;
  rowsOfX_.resize(static_cast<size_t>(size));
  constexpr int32_t kBlock = 256;
  const int32_t blocks = (rows + kBlock - 1) / kBlock;
  const auto copyBlock = [&](int32_t block) {
    const int32_t first = block * kBlock;
    const int32_t last = std::min(rows, first + kBlock);
    for (int32_t f = 0; f < columns; ++f) {
      const float* column = X.data() + static_cast<std::ptrdiff_t>(f) * rows;
      float* to = rowsOfX_.data() + f;
      for (int32_t s = first; s < last; ++s)
        to[static_cast<std::ptrdiff_t>(s) * columns] = column[s];
    }
  };
  if (size <= kSerialPreparationLimit) {
    for (int32_t block = 0; block < blocks; ++block) copyBlock(block);
    return;
  }
  // Blocks of rows on all threads; nothing in the loop can throw.
#pragma omp parallel for schedule(static) num_threads(threadCount())
  for (int32_t block = 0; block < blocks; ++block) copyBlock(block);
}

Node::~Node() = default;

Footprint Node::footprint(const Params& params, int32_t rows, int32_t columns,
                          uint64_t rowCopyLimit) {
  const uint64_t n = sizeOf(rows);
  const uint64_t classes = sizeOf(params.numClasses);
  Footprint f;
  const uint64_t rowCopy = sizeProduct(sizeProduct(n, sizeOf(columns)), sizeof(float));
  if (rowCopy <= rowCopyLimit) f.shared = rowCopy;
  // Two buffers of samples and of scanned values, the sort's counts, and one node of the
  // tree as it grows and as the tree keeps it.
  const uint64_t perSample = 2 * sizeof(int32_t) + 2 * sizeof(float) + sizeof(int32_t);
  const uint64_t node = sizeof(TreeNodes::Split) + sizeof(float) + sizeProduct(classes, 4);
  f.perThread = sizeSum(sizeProduct(n, perSample), sizeProduct(node, 2));
  f.perSlot = sizeProduct(classes, sizeof(float));
  return f;
}

void drawRootSamples(const Params& params, int32_t rows, const ClassIndexLists& classIndexLists,
                     std::vector<int32_t>& samples, std::vector<int32_t>& sortCounts) {
  samples.clear();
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

NodeRecord Node::drawSamples(Workspace& w, const ClassIndexLists& classIndexLists) const {
  std::vector<int32_t>& samples = w.growth.samples[0];
  drawRootSamples(params_, X_.rows(), classIndexLists, samples, w.growth.sortCounts);
  const size_t positions = samples.size();
  w.growth.samples[1].resize(positions);
  w.growth.values[0].resize(positions);
  w.growth.values[1].resize(positions);
  reserveSlots(w, StatisticsSlots::kRoot);
  return NodeRecord{0, 0, 0, static_cast<int32_t>(positions), 0, StatisticsSlots::kRoot, 0.0};
}

void Node::createChildren(Workspace& w, const NodeRecord& node, NodeRecord& left,
                          NodeRecord& right) const {
  const int32_t depth = node.depth + 1;
  left = {2 * node.id + 1, depth, 0, 0, 1 - node.buffer, StatisticsSlots::ofNode(depth, 0), 0.0};
  right = {2 * node.id + 2, depth, 0, 0, 1 - node.buffer, StatisticsSlots::ofNode(depth, 1), 0.0};
  reserveSlots(w, right.slot);
}

void Node::reserveSlots(Workspace& w, int32_t lastSlot) const {
  w.slots.reserve(lastSlot, params_.numClasses);
  reserveTypeSlots(w, lastSlot);
}

ValueRange Node::scanFeature(Workspace& w, const NodeRecord& node, int32_t feature,
                             float* values) const {
  const int32_t* samples = w.growth.samples[node.buffer].data() + node.begin;
  const int32_t count = node.count();
  const int32_t rows = X_.rows();
  if (count * kDenseFactor >= rows || rowsOfX_.empty()) {
    const float* column = X_.data() + static_cast<std::ptrdiff_t>(feature) * rows;
    if (count * kDenseFactor >= rows) {
      return gather([column](int32_t s, int32_t) { return column[s]; }, samples, count, values);
    }
    return gather(
        [column, samples, count](int32_t s, int32_t k) {
          if (k + kPrefetchAhead < count) prefetch(column + samples[k + kPrefetchAhead]);
          return column[s];
        },
        samples, count, values);
  }
  const float* atFeature = rowsOfX_.data() + feature;
  const std::ptrdiff_t stride = X_.cols();
  return gather(
      [atFeature, stride, samples, count](int32_t s, int32_t k) {
        if (k + kPrefetchAhead < count) prefetch(atFeature + samples[k + kPrefetchAhead] * stride);
        return atFeature[s * stride];
      },
      samples, count, values);
}

bool Node::scansTogether(const NodeRecord& node, int32_t features) const {
  const int32_t count = node.count();
  return !rowsOfX_.empty() && count * kDenseFactor < X_.rows() &&
         static_cast<int64_t>(count) * features <= kScanTogetherFloats;
}

void Node::scanFeatures(Workspace& w, const NodeRecord& node, const int32_t* features,
                        int32_t featureCount, float* values, ValueRange* ranges) const {
  const int32_t* samples = w.growth.samples[node.buffer].data() + node.begin;
  const int32_t count = node.count();
  const std::ptrdiff_t stride = X_.cols();
  const float* rows = rowsOfX_.data();
  for (int32_t f = 0; f < featureCount; ++f) ranges[f] = kNoValues;
  // A chunk of samples at a time: its rows stay in the nearest cache while every feature
  // reads them, each feature's bounds in a chain of their own, in sample order.
  constexpr int32_t kChunk = 64;
  for (int32_t begin = 0; begin < count; begin += kChunk) {
    const int32_t end = std::min(count, begin + kChunk);
    for (int32_t k = end; k < std::min(count, end + kChunk); ++k) {
      prefetch(rows + samples[k] * stride + features[0]);  // the next chunk's rows
    }
    for (int32_t f = 0; f < featureCount; ++f) {
      const float* atFeature = rows + features[f];
      float* out = values + static_cast<std::ptrdiff_t>(f) * count;
      float low = ranges[f].low;
      float high = ranges[f].high;
      for (int32_t k = begin; k < end; ++k) {
        const float v = atFeature[samples[k] * stride];
        out[k] = v;
        widen(v, low, high);
      }
      ranges[f] = {low, high};
    }
  }
  for (int32_t f = 0; f < featureCount; ++f) ranges[f] = finished(ranges[f]);
}

void Node::computeChildImpurities(Workspace& w, const NodeRecord& node, Trial& trial) const {
  trial.leftImpurity = computeImpurity(w, node, false, trial.leftCount);
  trial.rightImpurity = computeImpurity(w, node, true, trial.rightCount);
}

uint64_t Node::leftSetOf(const float* values, int32_t count, float threshold) {
  return sharedKernels().leftSet(values, count, threshold);
}

double Node::splitGain(Workspace& w, const NodeRecord& node, Trial& trial) const {
  if (!(trial.leftCount > 0 && trial.rightCount > 0)) return kNoGain;
  computeChildImpurities(w, node, trial);
  const auto nL = static_cast<float>(trial.leftCount);
  const auto nR = static_cast<float>(trial.rightCount);
  const float wL = nL / (nL + nR);
  const float wR = nR / (nR + nL);
  const double weighted =
      static_cast<double>(wL) * trial.leftImpurity + static_cast<double>(wR) * trial.rightImpurity;
  return node.impurity - weighted;
}

void Node::keepStatistics(Workspace& w, const NodeRecord& node, float* shares) const {
  std::copy_n(w.slots.distribution(node.slot), params_.numClasses, shares);
}

}  // namespace tarvic
