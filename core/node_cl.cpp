#include "core/node_cl.h"

namespace tarvic {

namespace {

size_t classOf(const MatrixView& Y, int32_t sample) {
  return static_cast<size_t>(static_cast<int32_t>(Y.data()[sample]));
}

}  // namespace

void NodeCL::computeStatistics(const MatrixView& X, const MatrixView& Y) {
  for (int32_t i = 0; static_cast<float>(i) < sampleCount; ++i) {
    distribution[classOf(Y, samples[static_cast<size_t>(i)])] += 1.0f;
  }
  computeImpurity(X, Y);
}

void NodeCL::evaluateSplit(const MatrixView& /*X*/, const MatrixView& Y) {
  left->reset();
  right->reset();
  const size_t count = samples.size();
  for (size_t i = 0; i < count; ++i) {
    Node& child = featureValues[i] > threshold ? *right : *left;
    child.distribution[classOf(Y, samples[i])] += 1.0f;
    child.sampleCount += 1.0f;
  }
}

void NodeCL::applySplit(const MatrixView& X, const MatrixView& Y) {
  left->reset();
  right->reset();
  for (const int32_t s : samples) {
    Node& child = goesRight(X, s) ? *right : *left;
    child.samples.push_back(s);
    child.distribution[classOf(Y, s)] += 1.0f;
    child.sampleCount += 1.0f;
  }
  left->featureValues.resize(left->samples.size());
  right->featureValues.resize(right->samples.size());
}

void NodeCL::computeImpurity(const MatrixView& /*X*/, const MatrixView& /*Y*/) {
  if (sampleCount == 0.0f) {
    impurity = kEmptyImpurity;
    return;
  }
  double sum = 0.0;
  for (const float count : distribution) {
    const double p = static_cast<double>(count) / static_cast<double>(sampleCount);
    sum += p * p;
  }
  impurity = 1.0 - sum;
}

void NodeCL::createChildren() {
  adoptChildren(std::make_unique<NodeCL>(2 * id + 1, params),
                std::make_unique<NodeCL>(2 * id + 2, params));
}

void NodeCL::finalizeDistribution() {
  // No zero test: an empty node gets NaN shares.
  float total = distribution[0];
  for (size_t c = 1; c < distribution.size(); ++c) total += distribution[c];
  for (float& share : distribution) share /= total;
}

}  // namespace tarvic
