#include "core/node_csn.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "core/accumulate.h"
#include "core/value_rows.h"

namespace tarvic {

namespace {

// Impurities divide this many classes at a time.
constexpr int32_t kImpurityBlock = 16;

// Sums of up to this many classes keep their chains in registers; more go to memory.
constexpr int32_t kRegisterClasses = 32;

// v where the mask is all ones, +0 where it is zero.
inline float masked(float v, uint32_t mask) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  bits &= mask;
  float out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

// Both children's sums of one trial over rows of kClasses values. Adding +0 leaves a sum
// that started at +0 unchanged, so every chain takes every sample, the other child's
// values masked to +0: no branch on the side.
template <int32_t kClasses>
int32_t sumSides(const float* rows, int32_t count, const float* values, float threshold,
                 float* left, float* right) {
  float l[kClasses] = {};
  float r[kClasses] = {};
  int32_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    const bool toRight = Node::goesRight(values[i], threshold);
    total += toRight ? 1 : 0;
    const uint32_t rightMask = 0u - static_cast<uint32_t>(toRight);
    const float* row = rows + static_cast<std::ptrdiff_t>(i) * kClasses;
    for (int32_t c = 0; c < kClasses; ++c) {
      l[c] += masked(row[c], ~rightMask);
      r[c] += masked(row[c], rightMask);
    }
  }
  std::copy_n(l, kClasses, left);
  std::copy_n(r, kClasses, right);
  return total;
}

using SumSides = int32_t (*)(const float*, int32_t, const float*, float, float*, float*);

template <int32_t... kClasses>
SumSides sumSidesFor(int32_t classes, std::integer_sequence<int32_t, kClasses...>) {
  SumSides chosen = nullptr;
  ((classes == kClasses + 1 ? (chosen = &sumSides<kClasses + 1>, 0) : 0), ...);
  return chosen;
}

// The same for any number of classes, the chains in memory.
int32_t sumSidesInMemory(const float* rows, int32_t classes, int32_t count, const float* values,
                         float threshold, float* left, float* right) {
  std::fill_n(left, classes, 0.0f);
  std::fill_n(right, classes, 0.0f);
  int32_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    const bool toRight = Node::goesRight(values[i], threshold);
    total += toRight ? 1 : 0;
    const uint32_t rightMask = 0u - static_cast<uint32_t>(toRight);
    const float* row = rows + static_cast<std::ptrdiff_t>(i) * classes;
    for (int32_t c = 0; c < classes; ++c) {
      left[c] += masked(row[c], ~rightMask);
      right[c] += masked(row[c], rightMask);
    }
  }
  return total;
}

// A NaN sum of a child's rows (in position order) computed another way may hold another
// NaN than the output's rule gives: those are summed again by the rule.
void resumIfNaN(const float* rows, int32_t count, int32_t classes, float* distribution) {
  for (int32_t c = 0; c < classes; ++c) {
    if (distribution[c] == distribution[c]) continue;
    float sum = 0.0f;
    for (int32_t k = 0; k < count; ++k) {
      sum = accumulate(sum, rows[static_cast<std::ptrdiff_t>(k) * classes + c]);
    }
    distribution[c] = sum;
  }
}

}  // namespace

double giniOfValueSums(const float* sums, int32_t classes, float sampleCount) {
  if (sampleCount == 0.0f) return kEmptyImpurity;
  double total = 0.0;
  for (int32_t c = 0; c < classes; ++c) total += sums[c];
  if (classes > 0 && total > 0.0) {
    // The squares of a block of classes first (independent divisions), then their sum in
    // class order.
    double sum = 0.0;
    double squares[kImpurityBlock];
    for (int32_t first = 0; first < classes; first += kImpurityBlock) {
      const int32_t size = std::min(kImpurityBlock, classes - first);
      for (int32_t k = 0; k < size; ++k) {
        const double p = static_cast<double>(sums[first + k]) / total;
        squares[k] = p * p;
      }
      for (int32_t k = 0; k < size; ++k) sum += squares[k];
    }
    return 1.0 - sum;
  }
  // A zero, negative or NaN total.
  return 1.0 - 1.0 / classes;
}

NodeCSN::NodeCSN(const Params& params, const MatrixView& X, const MatrixView& Y,
                 size_t rowCopyLimit)
    : Node(params, X, rowCopyLimit), valueRows_(valueRowsOf(Y, X.rows(), params.numClasses)) {}

void NodeCSN::computeStatistics(Workspace& w, NodeRecord& root) const {
  const int32_t classes = numClasses();
  const int32_t count = root.count();
  const size_t size = static_cast<size_t>(count) * static_cast<size_t>(std::max(classes, 0));
  for (auto& buffer : w.rows) buffer.resize(size);
  const int32_t* samples = w.samples[0].data();
  float* rows = w.rows[0].data();
  for (int32_t k = 0; k < count; ++k) {
    std::copy_n(valueRows_.data() + static_cast<std::ptrdiff_t>(samples[k]) * classes, classes,
                rows + static_cast<std::ptrdiff_t>(k) * classes);
  }
  float* own = distribution(w, root.slot);
  sumValueRows(valueRows_.data(), samples, count, classes, own);
  root.impurity = giniOfValueSums(own, classes, root.sampleCount());
}

void NodeCSN::evaluateSplit(Workspace& w, const NodeRecord& node, const float* values,
                            float threshold, Trial& trial) const {
  const int32_t classes = numClasses();
  const float* rows =
      w.rows[node.buffer].data() + static_cast<std::ptrdiff_t>(node.begin) * classes;
  const int32_t count = node.count();
  float* left = distribution(w, w.trialLeft);
  float* right = distribution(w, w.trialRight);
  const SumSides registers =
      classes <= kRegisterClasses
          ? sumSidesFor(classes, std::make_integer_sequence<int32_t, kRegisterClasses>())
          : nullptr;
  const int32_t total =
      registers != nullptr ? registers(rows, count, values, threshold, left, right)
                           : sumSidesInMemory(rows, classes, count, values, threshold, left, right);
  trial.rightCount = total;
  trial.leftCount = count - total;
}

void NodeCSN::applySplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                         const NodeRecord& left, const NodeRecord& right) const {
  const int32_t classes = numClasses();
  const int32_t count = node.count();
  const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(node.begin) * classes;
  const int32_t* fromSamples = w.samples[node.buffer].data() + node.begin;
  int32_t* toSamples = w.samples[1 - node.buffer].data() + node.begin;
  const float* from = w.rows[node.buffer].data() + first;
  float* to = w.rows[1 - node.buffer].data() + first;
  int32_t leftAt = 0;
  int32_t rightAt = left.count();
  for (int32_t i = 0; i < count; ++i) {
    const bool toRight = goesRight(values[i], threshold);
    const int32_t at = toRight ? rightAt : leftAt;
    toSamples[at] = fromSamples[i];
    const float* row = from + static_cast<std::ptrdiff_t>(i) * classes;
    float* into = to + static_cast<std::ptrdiff_t>(at) * classes;
    for (int32_t c = 0; c < classes; ++c) into[c] = row[c];
    leftAt += toRight ? 0 : 1;
    rightAt += toRight ? 1 : 0;
  }
  float* leftSums = distribution(w, left.slot);
  float* rightSums = distribution(w, right.slot);
  std::copy_n(distribution(w, w.bestLeft), classes, leftSums);
  std::copy_n(distribution(w, w.bestRight), classes, rightSums);
  resumIfNaN(to, left.count(), classes, leftSums);
  resumIfNaN(to + static_cast<std::ptrdiff_t>(left.count()) * classes, right.count(), classes,
             rightSums);
}

double NodeCSN::computeImpurity(Workspace& w, const NodeRecord& /*node*/, bool rightChild,
                                int32_t count) const {
  return giniOfValueSums(distribution(w, rightChild ? w.trialRight : w.trialLeft), numClasses(),
                         static_cast<float>(count));
}

void NodeCSN::finalizeDistribution(float* distribution) const {
  valueSumsToShares(distribution, numClasses());
}

}  // namespace tarvic
