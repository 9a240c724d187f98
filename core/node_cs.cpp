#include "core/node_cs.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "core/value_rows.h"

namespace tarvic {

void buildPairCosts(MatrixView& labels) {
  const int32_t classes = labels.cols();
  const int32_t rows = labels.rows();
  const size_t pairCount = static_cast<size_t>(classes) * static_cast<size_t>(classes - 1);
  std::unique_ptr<float[]> table(new float[static_cast<size_t>(rows) * pairCount]());
  for (int32_t r = 0; r < rows; ++r) {
    float* row = table.get() + static_cast<size_t>(r) * pairCount;
    for (int32_t j = 0; j < classes; ++j) {
      for (int32_t k = j + 1; k < classes; ++k) {
        const double yj = labels(r, j);
        const double yk = labels(r, k);
        if (yj > yk) {
          row[pairSlot(k, j, classes)] = static_cast<float>(yj - yk);
        } else {
          // 0 for equal values, NaN when either is NaN.
          row[pairSlot(j, k, classes)] = static_cast<float>(yk - yj);
        }
      }
    }
  }
  labels.adoptPairCosts(std::move(table), static_cast<int32_t>(pairCount));
}

double pairImpurity(const double* sums, const double* squareSums, int32_t classes,
                    float sampleCount) {
  if (sampleCount == 0.0f) return kEmptyImpurity;
  double impurity = 0.0;
  for (int32_t i = 0; i < classes; ++i) {
    for (int32_t j = i + 1; j < classes; ++j) {
      const int32_t down = pairSlot(j, i, classes);
      const int32_t up = pairSlot(i, j, classes);
      const double w = sums[down] + sums[up];
      if (w != 0.0) {  // NaN counts as not 0
        const double a = squareSums[down] / w;
        const double b = squareSums[up] / w;
        impurity = ((a - a * a) + impurity) + (b - b * b);
      }
    }
  }
  if (impurity < -1e-11) return kEmptyImpurity;
  if (impurity > 1e-11) {
    impurity /= static_cast<double>(static_cast<int64_t>(classes) * (classes - 1));
  }
  return impurity;
}

namespace {

// sums[k] += v and squares[k] += v * v for the slots of one table row, v widened from
// float: every slot a chain of its own, so any vector width gives the same sums.
void addRowPlain(const float* row, int32_t slots, double* sums, double* squares) {
  for (int32_t k = 0; k < slots; ++k) {
    const double v = row[k];
    sums[k] += v;
    squares[k] += v * v;
  }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TARVIC_WIDE_PAIR_ROWS 1
// The same with 256-bit vectors (no fused multiply-add: the target adds none, and
// contraction is off).
__attribute__((target("avx2"))) void addRowWide(const float* row, int32_t slots, double* sums,
                                                double* squares) {
  for (int32_t k = 0; k < slots; ++k) {
    const double v = row[k];
    sums[k] += v;
    squares[k] += v * v;
  }
}
#endif

NodeCS::AddRow chooseAddRow() {
#ifdef TARVIC_WIDE_PAIR_ROWS
  if (__builtin_cpu_supports("avx2")) return &addRowWide;
#endif
  return &addRowPlain;
}

}  // namespace

NodeCS::NodeCS(const Params& params, const MatrixView& X, const MatrixView& Y, size_t rowCopyLimit)
    : Node(params, X, rowCopyLimit),
      valueRows_(valueRowsOf(Y, X.rows(), params.numClasses)),
      pairCosts_(Y.pairCosts()),
      stride_(Y.pairCount()),
      slots_(params.numClasses * (params.numClasses - 1)),
      addRow_(chooseAddRow()) {
  pairDoubles_ = 2 * slots_;
}

void NodeCS::addPairCosts(int32_t sample, double* sums, double* squares) const {
  addRow_(pairCosts_ + static_cast<std::ptrdiff_t>(sample) * stride_, slots_, sums, squares);
}

void NodeCS::computeStatistics(Workspace& w, NodeRecord& root) const {
  const int32_t* samples = w.samples[0].data();
  const int32_t count = root.count();
  sumValueRows(valueRows_.data(), samples, count, numClasses(), distribution(w, root.slot));
  w.trialSamples.resize(static_cast<size_t>(count));
  double* sums = pairSums(w, root.slot);
  if (count > 0) {  // an empty node's sums are never read
    std::fill_n(sums, 2 * slots_, 0.0);
    for (int32_t j = 0; j < count; ++j) addPairCosts(samples[j], sums, sums + slots_);
  }
  root.impurity = pairImpurity(sums, sums + slots_, numClasses(), root.sampleCount());
}

void NodeCS::evaluateSplit(Workspace& w, const NodeRecord& node, const float* values,
                           float threshold, Trial& trial) const {
  const int32_t* samples = w.samples[node.buffer].data() + node.begin;
  int32_t* leftSamples = w.trialSamples.data();
  const int32_t count = node.count();
  int32_t left = 0;
  for (int32_t i = 0; i < count; ++i) {
    leftSamples[left] = samples[i];
    left += goesRight(values[i], threshold) ? 0 : 1;
  }
  trial.leftCount = left;
  trial.rightCount = count - left;
}

double NodeCS::computeImpurity(Workspace& w, const NodeRecord& node, bool rightChild,
                               int32_t count) const {
  double* left = pairSums(w, w.trialLeft);
  if (!rightChild) {
    const int32_t* samples = w.trialSamples.data();
    std::fill_n(left, 2 * slots_, 0.0);
    for (int32_t j = 0; j < count; ++j) addPairCosts(samples[j], left, left + slots_);
    return pairImpurity(left, left + slots_, numClasses(), static_cast<float>(count));
  }
  const double* own = pairSums(w, node.slot);
  double* right = pairSums(w, w.trialRight);
  for (int32_t k = 0; k < 2 * slots_; ++k) right[k] = own[k] - left[k];
  return pairImpurity(right, right + slots_, numClasses(), static_cast<float>(count));
}

void NodeCS::applySplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                        const NodeRecord& left, const NodeRecord& right) const {
  moveSamples(w, node, values, threshold, left.count());
  const int32_t* children = w.samples[1 - node.buffer].data() + node.begin;
  sumValueRows(valueRows_.data(), children, left.count(), numClasses(), distribution(w, left.slot));
  sumValueRows(valueRows_.data(), children + left.count(), right.count(), numClasses(),
               distribution(w, right.slot));
  std::copy_n(pairSums(w, w.bestLeft), 2 * slots_, pairSums(w, left.slot));
  std::copy_n(pairSums(w, w.bestRight), 2 * slots_, pairSums(w, right.slot));
}

void NodeCS::finalizeDistribution(float* distribution) const {
  valueSumsToShares(distribution, numClasses());
}

}  // namespace tarvic
