#include "core/value_rows.h"

namespace tarvic {

namespace {

void addValueRow(Node& node, const MatrixView& Y, int32_t sample) {
  const int32_t classes = node.params.numClasses;
  for (int32_t c = 0; c < classes; ++c) node.distribution[static_cast<size_t>(c)] += Y(sample, c);
}

}  // namespace

void sumValueRows(Node& node, const MatrixView& Y) {
  for (int32_t i = 0; static_cast<float>(i) < node.sampleCount; ++i) {
    addValueRow(node, Y, node.samples[static_cast<size_t>(i)]);
  }
}

void splitValueRows(Node& node, const MatrixView& X, const MatrixView& Y) {
  Node& left = *node.left;
  Node& right = *node.right;
  left.reset();
  right.reset();
  for (const int32_t s : node.samples) {
    Node& child = node.goesRight(X, s) ? right : left;
    child.samples.push_back(s);
    child.sampleCount += 1.0f;
    addValueRow(child, Y, s);
  }
  left.featureValues.resize(left.samples.size());
  right.featureValues.resize(right.samples.size());
}

void finalizeValueShares(Node& node) {
  std::vector<float>& distribution = node.distribution;
  float total = distribution[0];
  for (size_t c = 1; c < distribution.size(); ++c) total += distribution[c];
  if (total == 0.0f) {
    const auto uniform = static_cast<float>(1.0 / node.params.numClasses);
    for (float& share : distribution) share = uniform;
    return;
  }
  for (float& share : distribution) share /= total;
}

}  // namespace tarvic
