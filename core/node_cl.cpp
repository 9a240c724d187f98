#include "core/node_cl.h"

#include <algorithm>
#include <type_traits>

#include "core/accumulate.h"
#include "core/kernels/shared_loops.h"
#include "core/sizes.h"
#include "core/threads.h"

namespace tarvic {

namespace {

// A trial of more than two classes (up to kListedClassesUpTo) over this many samples or
// more counts in kCountLists lists of class counts.
constexpr int32_t kListedCountsFrom = 32;
constexpr int32_t kListedClassesUpTo = 256;
constexpr int32_t kCountLists = 4;
// A two-class trial of this many samples or more counts in the shared kernel.
constexpr int32_t kTwoClassKernelFrom = 48;
// Weighted samples of up to this many classes are summed as value rows.
constexpr int32_t kWeightRowsUpTo = 2;
// Floats after the last value row of a workspace buffer, for whole-vector reads.
constexpr size_t kRowPadding = 16;

// There is no lower bound on classes here: evaluateSplit handles two classes before it asks.
bool countsInLists(int32_t classes, int32_t count) {
  return classes <= kListedClassesUpTo && count >= kListedCountsFrom;
}

// The right child's class counts of a trial, into `right`, and their total. Samples of one
// class in a row would each wait for the last one's count: with kLists lists the positions
// go round them (whole numbers add up in any order). `counts` holds kLists lists of zeros
// and is left so.
template <int32_t kLists, typename C>
int32_t countRightClasses(const C* classes, const float* values, float threshold, int32_t count,
                          int32_t classCount, int32_t* counts, int32_t* right) {
  int32_t total = 0;
  int32_t i = 0;
  for (; i + kLists <= count; i += kLists) {
    for (int32_t k = 0; k < kLists; ++k) {
      const int32_t toRight = goesRight(values[i + k], threshold) ? 1 : 0;
      total += toRight;
      counts[k * classCount + classes[i + k]] += toRight;
    }
  }
  for (; i < count; ++i) {
    const int32_t toRight = goesRight(values[i], threshold) ? 1 : 0;
    total += toRight;
    counts[classes[i]] += toRight;
  }
  for (int32_t c = 0; c < classCount; ++c) {
    int32_t sum = 0;
    for (int32_t k = 0; k < kLists; ++k) {
      sum += counts[k * classCount + c];
      counts[k * classCount + c] = 0;
    }
    right[c] = sum;
  }
  return total;
}

// Both children's class weights of a weighted trial of more classes, into `left` and
// `right`, and the right child's sample count. Each child sums its own samples' weights (a
// class that it lacks has exactly 0, so that a pure child is pure), going round kLists
// lists as countRightClasses does, which are then added in order. `sums` holds 2 x kLists
// lists of zeros (the left child's, then the right child's) and is left so.
template <int32_t kLists>
int32_t weighClasses(const int32_t* classes, const float* weights, const float* values,
                     float threshold, int32_t count, int32_t classCount, float* sums, float* left,
                     float* right) {
  const std::ptrdiff_t rightLists = static_cast<std::ptrdiff_t>(kLists) * classCount;
  int32_t total = 0;
  int32_t i = 0;
  for (; i + kLists <= count; i += kLists) {
    for (int32_t k = 0; k < kLists; ++k) {
      const bool toRight = goesRight(values[i + k], threshold);
      total += toRight ? 1 : 0;
      sums[(toRight ? rightLists : 0) + k * classCount + classes[i + k]] += weights[i + k];
    }
  }
  for (; i < count; ++i) {
    const bool toRight = goesRight(values[i], threshold);
    total += toRight ? 1 : 0;
    sums[(toRight ? rightLists : 0) + classes[i]] += weights[i];
  }
  for (int32_t side = 0; side < 2; ++side) {
    float* lists = sums + side * rightLists;
    float* out = side == 0 ? left : right;
    for (int32_t c = 0; c < classCount; ++c) {
      float sum = 0.0f;
      for (int32_t k = 0; k < kLists; ++k) {
        sum += lists[k * classCount + c];
        lists[k * classCount + c] = 0.0f;
      }
      out[c] = sum;
    }
  }
  return total;
}

// The Gini impurity of class counts or weights summing to `total`: the squares of a block
// of classes first (independent divisions), then their sum in class order.
template <typename Count>
double giniOf(const Count* counts, int32_t classes, Count total) {
  if (total == 0) return kEmptyImpurity;
  constexpr int32_t kBlock = 16;
  double sum = 0.0;
  double squares[kBlock];
  for (int32_t first = 0; first < classes; first += kBlock) {
    const int32_t size = std::min(kBlock, classes - first);
    for (int32_t k = 0; k < size; ++k) {
      const double p = static_cast<double>(counts[first + k]) / static_cast<double>(total);
      squares[k] = p * p;
    }
    for (int32_t k = 0; k < size; ++k) sum += squares[k];
  }
  return 1.0 - sum;
}

// f(C{}) for the class index type C of `bytes` bytes.
template <typename F>
decltype(auto) withClassType(int32_t bytes, F&& f) {
  if (bytes == 1) return f(uint8_t{});
  if (bytes == 2) return f(uint16_t{});
  return f(int32_t{});
}

}  // namespace

double giniOfCounts(const int32_t* counts, int32_t classes, int32_t sampleCount) {
  return giniOf(counts, classes, sampleCount);
}

double giniOfWeights(const float* weights, int32_t classes, float total) {
  return giniOf(weights, classes, total);
}

NodeCL::NodeCL(const Params& params, const MatrixView& Y, int32_t rows) : Node(params) {
  const float* labels = Y.data();
  if (Y.cols() == 2) {
    const float* weights = labels + Y.rows();
    weightOf_.assign(weights, weights + std::max(rows, 0));
    weightRows_ = params.numClasses <= kWeightRowsUpTo;
    if (weightRows_) kernels_ = valueKernels(params.numClasses);
  }
  classBytes_ = weightOf_.empty() ? ClassList::bytesFor(params.numClasses) : 4;
  withClassType(classBytes_, [&](auto type) {
    using C = decltype(type);
    std::vector<C>& list = classOf_.as<C>();
    list.resize(static_cast<size_t>(std::max(rows, 0)));
    C* classes = list.data();
    if (static_cast<size_t>(std::max(rows, 0)) <= kSerialPreparationLimit) {
      for (int32_t s = 0; s < rows; ++s) classes[s] = static_cast<C>(classIndexOf(labels[s]));
      return;
    }
#pragma omp parallel for schedule(static) num_threads(threadCount())
    for (int32_t s = 0; s < rows; ++s) classes[s] = static_cast<C>(classIndexOf(labels[s]));
  });
}

void NodeCL::addFootprint(Footprint& f, const Params& params, int32_t rows) {
  const uint64_t n = sizeOf(rows);
  const auto classBytes = static_cast<uint64_t>(ClassList::bytesFor(params.numClasses));
  f.shared = sizeSum(f.shared, sizeProduct(n, classBytes));  // the classes of the rows
  // The classes beside the samples in both buffers, and the lists of class counts.
  f.perThread = sizeSum(f.perThread, sizeProduct(n, 2 * classBytes));
  // A best-threshold search's sum per boundary.
  if (bestThresholds(params)) f.perThread = sizeSum(f.perThread, sizeProduct(n, sizeof(double)));
  f.perThread = sizeSum(f.perThread, sizeProduct(sizeOf(params.numClasses), kCountLists * 4));
}

// The vectors start empty; computeStatistics gives them their sizes.
std::unique_ptr<NodeScratch> NodeCL::makeScratch() const { return std::make_unique<Scratch>(); }

void NodeCL::computeStatistics(Workspace& w, NodeRecord& root) const {
  withClassType(classBytes_, [&](auto type) { computeStatisticsOf<decltype(type)>(w, root); });
}

template <typename C>
void NodeCL::computeStatisticsOf(Workspace& w, NodeRecord& root) const {
  const int32_t count = root.count();
  for (auto& buffer : scratchOf(w).classes) buffer.as<C>().resize(static_cast<size_t>(count));
  if (bestThresholds(params())) {
    scratchOf(w).sideCounts.resize(2 * static_cast<size_t>(numClasses()));
    scratchOf(w).boundarySums.resize(static_cast<size_t>(count));
  }
  // The trials of more than two classes count in whole numbers.
  if (numClasses() > 2) {
    const size_t lists = numClasses() <= kListedClassesUpTo ? kCountLists : 1;
    scratchOf(w).classCounts.assign(lists * static_cast<size_t>(numClasses()), 0);
  }
  const int32_t* samples = w.growth.samples[0].data();
  C* classes = scratchOf(w).classes[0].as<C>().data();
  const C* classOf = classOf_.as<C>().data();
  if (!weightOf_.empty()) {
    float* own = w.slots.distribution(root.slot);
    std::fill_n(own, numClasses(), 0.0f);
    for (auto& buffer : scratchOf(w).weights) buffer.resize(static_cast<size_t>(count));
    const size_t lists = numClasses() <= kListedClassesUpTo ? kCountLists : 1;
    scratchOf(w).classWeights.assign(2 * lists * static_cast<size_t>(numClasses()), 0.0f);
    float* weights = scratchOf(w).weights[0].data();
    for (int32_t k = 0; k < count; ++k) {
      const auto row = static_cast<size_t>(samples[k]);
      classes[k] = classOf[row];
      weights[k] = weightOf_[row];
      own[classes[k]] += weights[k];
    }
    if (weightRows_) {
      const size_t size = static_cast<size_t>(count) * static_cast<size_t>(numClasses());
      for (auto& buffer : scratchOf(w).rows) buffer.assign(size + kRowPadding, 0.0f);
      float* rows = scratchOf(w).rows[0].data();
      for (int32_t k = 0; k < count; ++k) {
        rows[static_cast<std::ptrdiff_t>(k) * numClasses() + classes[k]] = weights[k];
      }
    }
    root.impurity = giniOfWeights(own, numClasses(), totalOf(own));
    return;
  }
  int32_t* own = w.slots.counts(root.slot);
  std::fill_n(own, numClasses(), 0);
  for (int32_t k = 0; k < count; ++k) {
    const C c = classOf[samples[k]];
    classes[k] = c;
    ++own[c];
  }
  root.impurity = giniOfCounts(own, numClasses(), count);
}

void NodeCL::evaluateSplit(Workspace& w, const NodeRecord& node, const float* values,
                           float threshold, Trial& trial) const {
  if (!weightOf_.empty()) {
    evaluateWeighted(w, node, values, threshold, trial);
    return;
  }
  withClassType(classBytes_, [&](auto type) {
    evaluateSplitOf<decltype(type)>(w, node, values, threshold, trial);
  });
}

template <typename C>
void NodeCL::evaluateSplitOf(Workspace& w, const NodeRecord& node, const float* values,
                             float threshold, Trial& trial) const {
  const C* classes = scratchOf(w).classes[node.buffer].as<C>().data() + node.begin;
  const int32_t count = node.count();
  int32_t* right = w.slots.counts(w.slots.trialRight());
  int32_t total = 0;
  if (numClasses() == 2) {
    // Two classes have byte indices (ClassList::bytesFor), which a kernel counts sixteen at
    // a time; a small node's, one by one without its call.
    int32_t ones = 0;
    if constexpr (std::is_same_v<C, uint8_t>) {
      if (count >= kTwoClassKernelFrom) {
        total = sharedKernels().rightOfTwoClasses(values, classes, count, threshold, &ones);
      } else {
        for (int32_t i = 0; i < count; ++i) {
          const int32_t toRight = goesRight(values[i], threshold) ? 1 : 0;
          total += toRight;
          ones += toRight & classes[i];
        }
      }
    }
    right[0] = total - ones;
    right[1] = ones;
  } else if (countsInLists(numClasses(), count)) {
    total = countRightClasses<kCountLists>(classes, values, threshold, count, numClasses(),
                                           scratchOf(w).classCounts.data(), right);
  } else {
    total = countRightClasses<1>(classes, values, threshold, count, numClasses(),
                                 scratchOf(w).classCounts.data(), right);
  }
  const int32_t* own = w.slots.counts(node.slot);
  int32_t* left = w.slots.counts(w.slots.trialLeft());
  for (int32_t c = 0; c < numClasses(); ++c) left[c] = own[c] - right[c];
  trial.rightCount = total;
  trial.leftCount = count - total;
}

void NodeCL::evaluateWeighted(Workspace& w, const NodeRecord& node, const float* values,
                              float threshold, Trial& trial) const {
  const int32_t* classes = scratchOf(w).classes[node.buffer].wide.data() + node.begin;
  const float* weights = scratchOf(w).weights[node.buffer].data() + node.begin;
  const int32_t count = node.count();
  float* left = w.slots.distribution(w.slots.trialLeft());
  float* right = w.slots.distribution(w.slots.trialRight());
  float* lists = scratchOf(w).classWeights.data();
  int32_t total = 0;
  if (weightRows_) {
    const float* rows = scratchOf(w).rows[node.buffer].data() +
                        static_cast<std::ptrdiff_t>(node.begin) * numClasses();
    total = kernels_.sumSides(rows, count, values, threshold, left, right);
  } else if (countsInLists(numClasses(), count)) {
    total = weighClasses<kCountLists>(classes, weights, values, threshold, count, numClasses(),
                                      lists, left, right);
  } else {
    total = weighClasses<1>(classes, weights, values, threshold, count, numClasses(), lists, left,
                            right);
  }
  trial.rightCount = total;
  trial.leftCount = count - total;
}

const BatchEvaluation* NodeCL::batchEvaluation() const {
  return weightRows_ && kernels_.sumTwoClassTrials != nullptr ? this : nullptr;
}

bool NodeCL::evaluatesTogether(const NodeRecord& /*node*/) const { return true; }

void NodeCL::evaluateSplits(Workspace& w, const NodeRecord& node, const float* values,
                            int32_t features, const float* thresholds) const {
  const float* rows =
      scratchOf(w).rows[node.buffer].data() + static_cast<std::ptrdiff_t>(node.begin) * 2;
  scratchOf(w).trials.evaluate(kernels_, rows, node.count(), values, features, thresholds);
}

void NodeCL::takeSplit(Workspace& w, const NodeRecord& node, int32_t k, Trial& trial) const {
  scratchOf(w).trials.take(w, node.count(), k, trial);
}

float NodeCL::totalOf(const float* sums) const {
  float total = 0.0f;
  for (int32_t c = 0; c < numClasses(); ++c) total += sums[c];
  return total;
}

double NodeCL::splitGain(Workspace& w, const NodeRecord& node, Trial& trial) const {
  if (weightOf_.empty()) return Node::splitGain(w, node, trial);
  if (!(trial.leftCount > 0 && trial.rightCount > 0)) return kNoGain;
  const float* left = w.slots.distribution(w.slots.trialLeft());
  const float* right = w.slots.distribution(w.slots.trialRight());
  const float leftWeight = totalOf(left);
  const float rightWeight = totalOf(right);
  trial.leftImpurity = giniOfWeights(left, numClasses(), leftWeight);
  trial.rightImpurity = giniOfWeights(right, numClasses(), rightWeight);
  return gainOf(node.impurity, leftWeight, rightWeight, trial.leftImpurity, trial.rightImpurity);
}

// Running class weights of the left child in the values' order, the right child's the
// node's less those, and every admissible boundary's gain (the split applied is then
// evaluated as evaluateWeighted has it).
int32_t NodeCL::bestWeightedBoundary(Workspace& w, const NodeRecord& node, const ValueOrder& order,
                                     int32_t minLeafSamples) const {
  const int32_t* classes = scratchOf(w).classes[node.buffer].wide.data() + node.begin;
  const float* weights = scratchOf(w).weights[node.buffer].data() + node.begin;
  const int32_t classCount = numClasses();
  const float* rows = weightRows_ ? scratchOf(w).rows[node.buffer].data() +
                                        static_cast<std::ptrdiff_t>(node.begin) * classCount
                                  : nullptr;
  const int32_t count = order.count;
  const float* own = w.slots.distribution(node.slot);
  float* left = w.slots.distribution(w.slots.trialLeft());
  float* right = w.slots.distribution(w.slots.trialRight());
  std::fill_n(left, classCount, 0.0f);
  double bestGain = kNoGain;
  int32_t bestLeft = 0;
  for (int32_t k = 0; k < count; ++k) {
    if (order.boundaryAt(k) && k >= minLeafSamples && count - k >= minLeafSamples) {
      for (int32_t c = 0; c < classCount; ++c) right[c] = own[c] - left[c];
      const float leftWeight = totalOf(left);
      const float rightWeight = totalOf(right);
      const double gain = gainOf(node.impurity, leftWeight, rightWeight,
                                 giniOfWeights(left, classCount, leftWeight),
                                 giniOfWeights(right, classCount, rightWeight));
      if (gain > bestGain) {
        bestGain = gain;
        bestLeft = k;
      }
    }
    const int32_t position = order.position(k);
    if (weightRows_) {
      const float* row = rows + static_cast<std::ptrdiff_t>(position) * classCount;
      for (int32_t c = 0; c < classCount; ++c) left[c] += row[c];
    } else {
      left[classes[position]] += weights[position];
    }
  }
  return bestLeft;
}

namespace {

// The gain's single-precision weights err by at most 2^-24 of each child's impurity, the
// double steps by far less: a boundary whose sum of squares lies more than this (over the
// node's count) below the largest sum has a lower gain than that boundary's.
constexpr double kScreenMargin = 1e-6;

}  // namespace

// A best-threshold search's view of a node: the sums of squares that screen its boundaries
// and the gains of those within the screen (see bestBoundary), for both of its sweeps.
class NodeCL::BoundaryGains {
 public:
  BoundaryGains(const NodeCL& type, Workspace& w, const NodeRecord& node, int32_t count)
      : classCount_(type.numClasses()),
        count_(count),
        impurity_(node.impurity),
        own_(w.slots.counts(node.slot)),
        left_(w.slots.counts(w.slots.trialLeft())),
        right_(w.slots.counts(w.slots.trialRight())),
        marginOfCount_(kScreenMargin * static_cast<double>(count)) {}

  int32_t classCount() const { return classCount_; }
  const int32_t* own() const { return own_; }
  // The counts exactGain reads.
  int32_t* left() const { return left_; }
  double marginOfCount() const { return marginOfCount_; }

  double sumAt(int32_t k, int64_t leftSquares, int64_t rightSquares) const {
    return static_cast<double>(leftSquares) / static_cast<double>(k) +
           static_cast<double>(rightSquares) / static_cast<double>(count_ - k);
  }
  double squaresSum(int32_t k, const int32_t* leftCounts) const {
    int64_t leftSquares = 0;
    int64_t rightSquares = 0;
    for (int32_t c = 0; c < classCount_; ++c) {
      const int64_t l = leftCounts[c];
      const int64_t r = own_[c] - l;
      leftSquares += l * l;
      rightSquares += r * r;
    }
    return sumAt(k, leftSquares, rightSquares);
  }
  // The trial's own gain, of the left counts in left().
  double exactGain(int32_t k) const {
    for (int32_t c = 0; c < classCount_; ++c) right_[c] = own_[c] - left_[c];
    return gainOf(impurity_, k, count_ - k, giniOfCounts(left_, classCount_, k),
                  giniOfCounts(right_, classCount_, count_ - k));
  }
  // Leaves the boundary's children's counts, left ones given, in the trial slots, as
  // evaluateSplit gives them.
  void leaveTrial(const int32_t* leftCounts) const {
    std::copy_n(leftCounts, classCount_, left_);
    for (int32_t c = 0; c < classCount_; ++c) right_[c] = own_[c] - left_[c];
  }
  // Of boundaries kept as records `stride` ints apart from first to end (k, then its left
  // counts), the first of the highest gain within the screen of the largest sum; nullptr
  // where none is kept.
  const int32_t* bestKept(const int32_t* first, const int32_t* end, std::ptrdiff_t stride,
                          double largest) const {
    const double screen = largest - marginOfCount_;
    double bestGain = kNoGain;
    const int32_t* best = nullptr;
    for (const int32_t* at = first; at < end; at += stride) {
      if (squaresSum(at[0], at + 1) < screen) continue;
      std::copy_n(at + 1, classCount_, left_);
      const double gain = exactGain(at[0]);
      if (gain > bestGain) {
        bestGain = gain;
        best = at;
      }
    }
    return best;
  }

 private:
  int32_t classCount_;
  int32_t count_;
  double impurity_;
  const int32_t* own_;
  int32_t* left_;
  int32_t* right_;
  double marginOfCount_;
};

int32_t NodeCL::bestBoundary(Workspace& w, const NodeRecord& node, const float* /*values*/,
                             const ValueOrder& order, int32_t minLeafSamples) const {
  if (!weightOf_.empty()) return bestWeightedBoundary(w, node, order, minLeafSamples);
  return withClassType(classBytes_, [&](auto type) {
    return bestBoundaryOf<decltype(type)>(w, node, order, minLeafSamples);
  });
}

template <typename C>
int32_t NodeCL::bestBoundaryOf(Workspace& w, const NodeRecord& node, const ValueOrder& order,
                               int32_t minLeafSamples) const {
  const C* classes = scratchOf(w).classes[node.buffer].as<C>().data() + node.begin;
  const int32_t count = order.count;
  const BoundaryGains gains(*this, w, node, count);
  const int32_t classCount = gains.classCount();
  const int32_t* own = gains.own();
  // The boundaries of admissible children.
  const auto admissibleAt = [&](int32_t k) {
    return order.boundaryAt(k) && k >= minLeafSamples && count - k >= minLeafSamples;
  };
  double* sums = scratchOf(w).boundarySums.data();

  // Few boundaries for the samples: one sweep of class counts, each boundary's counts kept
  // with its count (in the room of the sums per boundary), then the gains of those within
  // the screen.
  if ((order.distinctAtMost - 1) * (classCount + 1) <= count) {
    auto* kept = reinterpret_cast<int32_t*>(sums);
    int32_t* counts = kept;  // the running counts, then per boundary k and its counts
    std::fill_n(counts, classCount, 0);
    int32_t* next = counts + classCount;
    double largest = -1.0;
    for (int32_t k = 0; k < count; ++k) {
      if (admissibleAt(k)) {
        largest = std::max(largest, gains.squaresSum(k, counts));
        next[0] = k;
        std::copy_n(counts, classCount, next + 1);
        next += classCount + 1;
      }
      ++counts[classes[order.position(k)]];
    }
    const int32_t* best = gains.bestKept(kept + classCount, next, classCount + 1, largest);
    if (best == nullptr) return 0;
    gains.leaveTrial(best + 1);
    return best[0];
  }

  // Else two sweeps: the sums of squares kept per boundary (-1 where none is admissible),
  // updated one sample at a time, then the gains within the screen.
  int64_t* leftCounts = scratchOf(w).sideCounts.data();
  int64_t* rightCounts = leftCounts + classCount;
  std::fill_n(leftCounts, classCount, int64_t{0});
  int64_t leftSquares = 0;
  int64_t rightSquares = 0;
  for (int32_t c = 0; c < classCount; ++c) {
    rightCounts[c] = own[c];
    rightSquares += rightCounts[c] * rightCounts[c];
  }
  double largest = -1.0;
  for (int32_t k = 0; k < count; ++k) {
    sums[k] = admissibleAt(k) ? gains.sumAt(k, leftSquares, rightSquares) : -1.0;
    largest = std::max(largest, sums[k]);
    // One sample of class c moves left: (n + 1)^2 = n^2 + 2n + 1, (n - 1)^2 = n^2 - 2n + 1.
    const int32_t c = classes[order.position(k)];
    leftSquares += 2 * leftCounts[c] + 1;
    rightSquares -= 2 * rightCounts[c] - 1;
    ++leftCounts[c];
    --rightCounts[c];
  }
  if (largest < 0.0) return 0;
  const double screen = largest - gains.marginOfCount();
  int32_t last = count - 1;  // the last boundary within the screen
  while (sums[last] < screen) --last;
  int32_t* left = gains.left();
  std::fill_n(left, classCount, 0);
  // The best boundary's left counts, in the room of the first sweep's.
  auto* bestCounts = reinterpret_cast<int32_t*>(leftCounts);
  double bestGain = kNoGain;
  int32_t bestLeft = 0;
  for (int32_t k = 0; k <= last; ++k) {
    if (sums[k] >= screen) {
      const double gain = gains.exactGain(k);
      if (gain > bestGain) {
        bestGain = gain;
        bestLeft = k;
        std::copy_n(left, classCount, bestCounts);
      }
    }
    ++left[classes[order.position(k)]];
  }
  if (bestLeft > 0) gains.leaveTrial(bestCounts);
  return bestLeft;
}

bool NodeCL::countsByRank(Workspace& w, int32_t distinct, int32_t count) const {
  // Samples without weights, where the table of counts (zeroed and read once) costs less
  // than an order and its sweeps take, about four times the samples; and where it and the
  // boundaries' records fit the room of the sums per boundary.
  const int64_t ranks = int64_t{distinct} + 1;
  const auto room = static_cast<int64_t>(2 * scratchOf(w).boundarySums.size());
  return weightOf_.empty() && ranks * (numClasses() + 2) <= 4 * int64_t{count} &&
         ranks * (2 * int64_t{numClasses()} + 3) <= room;
}

int32_t NodeCL::bestBoundaryOfRanks(Workspace& w, const NodeRecord& node, const float* rankValues,
                                    int32_t distinct, int32_t minLeafSamples, float& leftRank,
                                    float& rightRank) const {
  return withClassType(classBytes_, [&](auto type) {
    return bestBoundaryOfRanksOf<decltype(type)>(w, node, rankValues, distinct, minLeafSamples,
                                                 leftRank, rightRank);
  });
}

template <typename C>
int32_t NodeCL::bestBoundaryOfRanksOf(Workspace& w, const NodeRecord& node, const float* rankValues,
                                      int32_t distinct, int32_t minLeafSamples, float& leftRank,
                                      float& rightRank) const {
  const C* classes = scratchOf(w).classes[node.buffer].as<C>().data() + node.begin;
  const int32_t count = node.count();
  const BoundaryGains gains(*this, w, node, count);
  const int32_t classCount = gains.classCount();
  // In the room of the sums per boundary: the class counts of every rank (NaN's 0 first),
  // then per boundary its left count, left counts, the left side's largest rank and the
  // right side's smallest.
  auto* table = reinterpret_cast<int32_t*>(scratchOf(w).boundarySums.data());
  const std::ptrdiff_t ranks = std::ptrdiff_t{distinct} + 1;
  std::fill_n(table, ranks * classCount, 0);
  for (int32_t i = 0; i < count; ++i) {
    ++table[static_cast<std::ptrdiff_t>(rankValues[i]) * classCount + classes[i]];
  }
  const std::ptrdiff_t stride = classCount + 3;
  int32_t* first = table + ranks * classCount;
  int32_t* next = first;
  int32_t* counts = next + 1;  // the running counts: the next record's
  std::fill_n(counts, classCount, 0);
  int32_t k = 0;
  int32_t below = -1;  // the largest rank on the left, once one other than NaN's is
  double largest = -1.0;
  for (std::ptrdiff_t rank = 0; rank < ranks; ++rank) {
    const int32_t* those = table + rank * classCount;
    int32_t size = 0;
    for (int32_t c = 0; c < classCount; ++c) size += those[c];
    if (size == 0) continue;
    // A boundary below this rank: distinct values on both sides, NaN always left.
    if (below > 0 && k >= minLeafSamples && count - k >= minLeafSamples) {
      largest = std::max(largest, gains.squaresSum(k, counts));
      next[0] = k;
      next[classCount + 1] = below;
      next[classCount + 2] = static_cast<int32_t>(rank);
      next += stride;
      std::copy_n(next - stride + 1, classCount, next + 1);
      counts = next + 1;
    }
    for (int32_t c = 0; c < classCount; ++c) counts[c] += those[c];
    k += size;
    below = static_cast<int32_t>(rank);
  }
  const int32_t* best = gains.bestKept(first, next, stride, largest);
  if (best == nullptr) return 0;
  gains.leaveTrial(best + 1);
  leftRank = static_cast<float>(best[classCount + 1]);
  rightRank = static_cast<float>(best[classCount + 2]);
  return best[0];
}

void NodeCL::applySplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                        NodeRecord& left, NodeRecord& right) const {
  withClassType(classBytes_, [&](auto type) {
    applySplitOf<decltype(type)>(w, node, values, threshold, left, right);
  });
}

template <typename C>
void NodeCL::applySplitOf(Workspace& w, const NodeRecord& node, const float* values,
                          float threshold, NodeRecord& left, NodeRecord& right) const {
  const int32_t* fromSamples = w.growth.samples[node.buffer].data() + node.begin;
  const C* fromClasses = scratchOf(w).classes[node.buffer].as<C>().data() + node.begin;
  int32_t* toSamples = w.growth.samples[1 - node.buffer].data() + node.begin;
  C* toClasses = scratchOf(w).classes[1 - node.buffer].as<C>().data() + node.begin;
  int32_t leftAt = 0;
  int32_t rightAt = left.count();
  if (weightOf_.empty()) {
    for (int32_t i = 0; i < node.count(); ++i) {
      const bool toRight = goesRight(values[i], threshold);
      const int32_t at = toRight ? rightAt : leftAt;
      toSamples[at] = fromSamples[i];
      toClasses[at] = fromClasses[i];
      leftAt += toRight ? 0 : 1;
      rightAt += toRight ? 1 : 0;
    }
  } else if (weightRows_) {
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(node.begin) * numClasses();
    kernels_.moveRows(fromSamples, toSamples, scratchOf(w).rows[node.buffer].data() + first,
                      scratchOf(w).rows[1 - node.buffer].data() + first, numClasses(), node.count(),
                      left.count(), values, threshold);
  } else {
    const float* fromWeights = scratchOf(w).weights[node.buffer].data() + node.begin;
    float* toWeights = scratchOf(w).weights[1 - node.buffer].data() + node.begin;
    for (int32_t i = 0; i < node.count(); ++i) {
      const bool toRight = goesRight(values[i], threshold);
      const int32_t at = toRight ? rightAt : leftAt;
      toSamples[at] = fromSamples[i];
      toClasses[at] = fromClasses[i];
      toWeights[at] = fromWeights[i];
      leftAt += toRight ? 0 : 1;
      rightAt += toRight ? 1 : 0;
    }
  }
  if (!weightOf_.empty()) {
    std::copy_n(w.slots.distribution(w.slots.bestLeft()), numClasses(),
                w.slots.distribution(left.slot));
    std::copy_n(w.slots.distribution(w.slots.bestRight()), numClasses(),
                w.slots.distribution(right.slot));
    return;
  }
  std::copy_n(w.slots.counts(w.slots.bestLeft()), numClasses(), w.slots.counts(left.slot));
  std::copy_n(w.slots.counts(w.slots.bestRight()), numClasses(), w.slots.counts(right.slot));
}

void NodeCL::computeChildImpurities(Workspace& w, const NodeRecord& /*node*/, Trial& trial) const {
  if (!weightOf_.empty()) {
    const float* left = w.slots.distribution(w.slots.trialLeft());
    const float* right = w.slots.distribution(w.slots.trialRight());
    trial.leftImpurity = giniOfWeights(left, numClasses(), totalOf(left));
    trial.rightImpurity = giniOfWeights(right, numClasses(), totalOf(right));
    return;
  }
  trial.leftImpurity =
      giniOfCounts(w.slots.counts(w.slots.trialLeft()), numClasses(), trial.leftCount);
  trial.rightImpurity =
      giniOfCounts(w.slots.counts(w.slots.trialRight()), numClasses(), trial.rightCount);
}

double NodeCL::importanceWeight(Workspace& w, const NodeRecord& node) const {
  if (weightOf_.empty()) return Node::importanceWeight(w, node);
  return static_cast<double>(totalOf(w.slots.distribution(node.slot)));
}

void NodeCL::reserveTypeSlots(Workspace& w, int32_t lastSlot) const {
  w.slots.reserveCounts(lastSlot);
}

void NodeCL::keepStatistics(Workspace& w, const NodeRecord& node, float* shares) const {
  if (!weightOf_.empty()) {
    Node::keepStatistics(w, node, shares);
    return;
  }
  const int32_t* counts = w.slots.counts(node.slot);
  for (int32_t c = 0; c < numClasses(); ++c) shares[c] = static_cast<float>(counts[c]);
}

void NodeCL::finalizeDistributions(float* distributions, int32_t count) const {
  const int32_t classes = numClasses();
  finishRowsByTotal(distributions, count, classes, [classes](float* row, float total) {
    // Counts {3, 1} become {0.75, 0.25}; a row of zeros divides 0 by 0 and becomes NaN.
    for (int32_t c = 0; c < classes; ++c) row[c] /= total;
  });
}

}  // namespace tarvic
