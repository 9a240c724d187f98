#include "core/node_cs.h"

#include <algorithm>

#include "core/value_rows.h"

namespace tarvic {

namespace {

size_t pairCountOf(int32_t classes) {
  return static_cast<size_t>(classes) * static_cast<size_t>(classes - 1);
}

}  // namespace

void buildPairCosts(MatrixView& labels) {
  const int32_t classes = labels.cols();
  const int32_t rows = labels.rows();
  const size_t pairCount = pairCountOf(classes);
  std::unique_ptr<double[]> table(new double[static_cast<size_t>(rows) * pairCount]());
  for (int32_t r = 0; r < rows; ++r) {
    double* row = table.get() + static_cast<size_t>(r) * pairCount;
    for (int32_t j = 0; j < classes; ++j) {
      for (int32_t k = j + 1; k < classes; ++k) {
        const double yj = labels(r, j);
        const double yk = labels(r, k);
        if (yj > yk) {
          row[pairSlot(k, j, classes)] = yj - yk;
        } else {
          // 0 for equal values, NaN when either is NaN.
          row[pairSlot(j, k, classes)] = yk - yj;
        }
      }
    }
  }
  labels.adoptPairCosts(std::move(table), static_cast<int32_t>(pairCount));
}

NodeCS::NodeCS(int64_t nodeId, const Params& nodeParams)
    : Node(nodeId, nodeParams),
      pairSums(pairCountOf(nodeParams.numClasses)),
      pairSquareSums(pairCountOf(nodeParams.numClasses)) {}

void NodeCS::computeStatistics(const MatrixView& X, const MatrixView& Y) {
  sumValueRows(*this, Y);
  computeImpurity(X, Y);
}

void NodeCS::evaluateSplit(const MatrixView& /*X*/, const MatrixView& /*Y*/) {
  left->sampleCount = 0.0f;
  right->sampleCount = 0.0f;
  const size_t count = samples.size();
  for (size_t i = 0; i < count; ++i) {
    Node& child = featureValues[i] > threshold ? *right : *left;
    child.samples[static_cast<size_t>(child.sampleCount)] = samples[i];
    child.sampleCount += 1.0f;
  }
}

void NodeCS::applySplit(const MatrixView& X, const MatrixView& Y) { splitValueRows(*this, X, Y); }

void NodeCS::sumPairCostsDirectly(const MatrixView& Y) {
  std::fill(pairSums.begin(), pairSums.end(), 0.0);
  std::fill(pairSquareSums.begin(), pairSquareSums.end(), 0.0);
  const double* table = Y.pairCosts();
  const auto stride = static_cast<size_t>(Y.pairCount());
  const size_t slots = pairSums.size();
  for (int32_t j = 0; static_cast<float>(j) < sampleCount; ++j) {
    const double* row = table + stride * static_cast<size_t>(samples[static_cast<size_t>(j)]);
    for (size_t k = 0; k < slots; ++k) {
      // Narrowed to single precision on purpose.
      const double v = static_cast<float>(row[k]);
      pairSums[k] += v;
      pairSquareSums[k] += v * v;
    }
  }
}

void NodeCS::sumPairCostsBySubtraction() {
  const auto& up = static_cast<const NodeCS&>(*parent);
  const auto& sibling = static_cast<const NodeCS&>(*up.left);
  for (size_t k = 0; k < pairSums.size(); ++k) {
    pairSums[k] = up.pairSums[k] - sibling.pairSums[k];
    pairSquareSums[k] = up.pairSquareSums[k] - sibling.pairSquareSums[k];
  }
}

void NodeCS::computeImpurity(const MatrixView& /*X*/, const MatrixView& Y) {
  if (sampleCount == 0.0f) {
    impurity = kEmptyImpurity;
    return;
  }
  impurity = 0.0;
  const bool rightChild = id != 0 && id % 2 == 0;
  if (rightChild) {
    sumPairCostsBySubtraction();
  } else {
    sumPairCostsDirectly(Y);
  }
  const int32_t classes = params.numClasses;
  for (int32_t i = 0; i < classes; ++i) {
    for (int32_t j = i + 1; j < classes; ++j) {
      const auto down = static_cast<size_t>(pairSlot(j, i, classes));
      const auto up = static_cast<size_t>(pairSlot(i, j, classes));
      const double w = pairSums[down] + pairSums[up];
      if (w != 0.0) {  // NaN counts as not 0
        const double a = pairSquareSums[down] / w;
        const double b = pairSquareSums[up] / w;
        impurity = ((a - a * a) + impurity) + (b - b * b);
      }
    }
  }
  if (impurity < -1e-11) {
    impurity = kEmptyImpurity;
  } else if (impurity > 1e-11) {
    impurity /= static_cast<double>(static_cast<int64_t>(classes) * (classes - 1));
  }
}

void NodeCS::createChildren() {
  auto leftChild = std::make_unique<NodeCS>(2 * id + 1, params);
  auto rightChild = std::make_unique<NodeCS>(2 * id + 2, params);
  // Either child may receive every sample of a trial.
  const auto capacity = static_cast<size_t>(sampleCount);
  leftChild->samples.resize(capacity);
  rightChild->samples.resize(capacity);
  adoptChildren(std::move(leftChild), std::move(rightChild));
}

void NodeCS::finalizeDistribution() { finalizeValueShares(*this); }

void NodeCS::releaseSearchState() {
  Node::releaseSearchState();
  std::vector<double>().swap(pairSums);
  std::vector<double>().swap(pairSquareSums);
}

}  // namespace tarvic
