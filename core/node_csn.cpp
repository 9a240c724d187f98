#include "core/node_csn.h"

#include "core/value_rows.h"

namespace tarvic {

void NodeCSN::computeStatistics(const MatrixView& X, const MatrixView& Y) {
  sumValueRows(*this, Y);
  computeImpurity(X, Y);
}

void NodeCSN::evaluateSplit(const MatrixView& /*X*/, const MatrixView& Y) {
  left->reset();
  right->reset();
  const int32_t classes = params.numClasses;
  const size_t count = samples.size();
  for (size_t i = 0; i < count; ++i) {
    Node& child = featureValues[i] > threshold ? *right : *left;
    child.sampleCount += 1.0f;
    const int32_t s = samples[i];
    for (int32_t c = 0; c < classes; ++c) child.distribution[static_cast<size_t>(c)] += Y(s, c);
  }
}

void NodeCSN::applySplit(const MatrixView& X, const MatrixView& Y) { splitValueRows(*this, X, Y); }

void NodeCSN::computeImpurity(const MatrixView& /*X*/, const MatrixView& /*Y*/) {
  if (sampleCount == 0.0f) {
    impurity = kEmptyImpurity;
    return;
  }
  const int32_t classes = params.numClasses;
  double total = 0.0;
  for (const float value : distribution) total += value;
  if (classes > 0 && total > 0.0) {
    double sum = 0.0;
    for (const float value : distribution) {
      const double p = static_cast<double>(value) / total;
      sum += p * p;
    }
    impurity = 1.0 - sum;
  } else {
    // A zero, negative or NaN total.
    impurity = 1.0 - 1.0 / classes;
  }
}

void NodeCSN::createChildren() {
  adoptChildren(std::make_unique<NodeCSN>(2 * id + 1, params),
                std::make_unique<NodeCSN>(2 * id + 2, params));
}

void NodeCSN::finalizeDistribution() { finalizeValueShares(*this); }

}  // namespace tarvic
