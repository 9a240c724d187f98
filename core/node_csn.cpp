#include "core/node_csn.h"

#include <algorithm>
#include <cstddef>

#include "core/accumulate.h"
#include "core/value_rows.h"

namespace tarvic {

namespace {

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
    double sum = 0.0;
    for (int32_t c = 0; c < classes; ++c) {
      const double p = static_cast<double>(sums[c]) / total;
      sum += p * p;
    }
    return 1.0 - sum;
  }
  // A zero, negative or NaN total.
  return 1.0 - 1.0 / classes;
}

NodeCSN::NodeCSN(const Params& params, const MatrixView& X, const MatrixView& Y)
    : Node(params, X), valueRows_(valueRowsOf(Y, X.rows(), params.numClasses)) {}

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
  std::fill_n(left, classes, 0.0f);
  std::fill_n(right, classes, 0.0f);
  int32_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    const bool toRight = goesRight(values[i], threshold);
    total += toRight ? 1 : 0;
    const float* row = rows + static_cast<std::ptrdiff_t>(i) * classes;
    // Adding +0 leaves a sum that started at +0 unchanged, so both chains take every
    // sample.
    for (int32_t c = 0; c < classes; ++c) {
      left[c] += toRight ? 0.0f : row[c];
      right[c] += toRight ? row[c] : 0.0f;
    }
  }
  trial.rightCount = total;
  trial.leftCount = count - total;
}

void NodeCSN::applySplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                         const NodeRecord& left, const NodeRecord& right) const {
  const int32_t classes = numClasses();
  const int32_t count = node.count();
  moveSamples(w, node, values, threshold, left.count());
  const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(node.begin) * classes;
  const float* from = w.rows[node.buffer].data() + first;
  float* to = w.rows[1 - node.buffer].data() + first;
  int32_t leftAt = 0;
  int32_t rightAt = left.count();
  for (int32_t i = 0; i < count; ++i) {
    const bool toRight = goesRight(values[i], threshold);
    const int32_t at = toRight ? rightAt : leftAt;
    std::copy_n(from + static_cast<std::ptrdiff_t>(i) * classes, classes,
                to + static_cast<std::ptrdiff_t>(at) * classes);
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
