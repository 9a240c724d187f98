#include "core/node.h"

#include <algorithm>

#include "core/random.h"

namespace tarvic {

namespace {

// rand() / 32767 in single precision: both 0 and 1 reachable.
float drawFraction() { return static_cast<float>(rand()) / 32767.0f; }

void appendBootstrap(std::vector<int32_t>& samples, int32_t n) {
  for (int32_t i = 0; i < n; ++i) samples.push_back(randomIndex(n));
}

void appendSubsample(std::vector<int32_t>& samples, int32_t n, float rate) {
  // One draw per row whatever the rate; a NaN rate keeps nothing.
  for (int32_t i = 0; i < n; ++i) {
    if (rate >= drawFraction()) samples.push_back(i);
  }
}

void appendAll(std::vector<int32_t>& samples, int32_t n) {
  for (int32_t i = 0; i < n; ++i) samples.push_back(i);
}

// Every class gets as many entries as the shortest class list holds, drawn with
// replacement from its own list; one empty list leaves the whole sample empty.
void appendBalanced(std::vector<int32_t>& samples, const ClassIndexLists& lists,
                    int32_t numClasses) {
  if (numClasses <= 0) return;
  size_t shortest = lists[0].size();
  for (int32_t c = 1; c < numClasses; ++c) shortest = std::min(shortest, lists[c].size());
  for (int32_t c = 0; c < numClasses; ++c) {
    const std::vector<int32_t>& list = lists[c];
    const auto length = static_cast<int32_t>(list.size());
    for (size_t k = 0; k < shortest; ++k) samples.push_back(list[randomIndex(length)]);
  }
}

}  // namespace

Node::Node(int64_t nodeId, const Params& nodeParams)
    : id(nodeId), params(nodeParams), distribution(static_cast<size_t>(nodeParams.numClasses)) {}

Node::~Node() {
  // Left subtree first, then right.
  left.reset();
  right.reset();
}

void Node::reset() {
  sampleCount = 0.0f;
  std::fill(distribution.begin(), distribution.end(), 0.0f);
  samples.clear();
  featureValues.clear();
}

void Node::releaseSearchState() {
  std::vector<int32_t>().swap(samples);
  std::vector<float>().swap(featureValues);
}

void Node::adoptChildren(std::unique_ptr<Node> leftChild, std::unique_ptr<Node> rightChild) {
  left = std::move(leftChild);
  right = std::move(rightChild);
  left->parent = this;
  right->parent = this;
}

void Node::drawSamples(const MatrixView& X, const ClassIndexLists& classIndexLists) {
  const int32_t n = X.rows();
  switch (params.samplingMode) {
    case kBootstrap:
      appendBootstrap(samples, n);
      break;
    case kSubsample:
      appendSubsample(samples, n, params.samplingRate);
      break;
    case kAllSamples:
      appendAll(samples, n);
      break;
    case kBalancedBootstrap:
      appendBalanced(samples, classIndexLists, params.numClasses);
      break;
    default:
      break;
  }
  sampleCount = static_cast<float>(samples.size());
  featureValues.resize(samples.size());
  std::sort(samples.begin(), samples.end());
}

void Node::drawFeature() {
  feature = randomIndex(params.dimensionality);
  threshold = 0.0f;
}

void Node::scanFeature(const MatrixView& X) {
  const float* column = X.data() + static_cast<std::ptrdiff_t>(feature) * X.rows();
  float low = column[samples[0]];
  float high = low;
  const size_t count = samples.size();
  for (size_t k = 0; k < count; ++k) {
    const float v = column[samples[k]];
    // Strict comparisons: a NaN never replaces a bound.
    if (v < low) low = v;
    if (v > high) high = v;
    featureValues[k] = v;
  }
  minValue = low;
  maxValue = high;
}

void Node::drawThreshold() {
  // Quotient, difference, product, sum: each rounded to single precision.
  const float fraction = drawFraction();
  const float range = maxValue - minValue;
  const float offset = fraction * range;
  threshold = offset + minValue;
}

double Node::splitGain(const MatrixView& X, const MatrixView& Y) {
  gain = kNoGain;
  // Written so that a NaN count fails too.
  if (!(left->sampleCount > 0.0f && right->sampleCount > 0.0f)) return gain;
  left->computeImpurity(X, Y);
  right->computeImpurity(X, Y);
  const float nL = left->sampleCount;
  const float nR = right->sampleCount;
  const float wL = nL / (nL + nR);
  const float wR = nR / (nR + nL);
  const double weighted =
      static_cast<double>(wL) * left->impurity + static_cast<double>(wR) * right->impurity;
  gain = impurity - weighted;
  return gain;
}

void Node::makeLeaf(bool deleteChildren) {
  isLeaf = true;
  finalizeDistribution();
  if (deleteChildren) {
    left.reset();
    right.reset();
  }
}

void Node::writeDistribution(MatrixView& out, int32_t row) const {
  const int32_t classes = params.numClasses;
  for (int32_t c = 0; c < classes; ++c) out(row, c) = distribution[static_cast<size_t>(c)];
}

}  // namespace tarvic
