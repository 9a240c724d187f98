#include "core/node_csn.h"

#include <gtest/gtest.h>

#include "core/node_cl.h"
#include "core/random.h"
#include "core/testing/allocation_hooks.h"
#include "core/testing/fixtures.h"

namespace tarvic {
namespace {

using testing::makeParams;
using testing::Matrix;

template <typename NodeType>
std::unique_ptr<NodeType> rootOver(const MatrixView& Y, const char* nodeType, int32_t numClasses) {
  auto root = std::make_unique<NodeType>(0, makeParams(nodeType, numClasses, 1));
  for (int32_t s = 0; s < Y.rows(); ++s) root->samples.push_back(s);
  root->sampleCount = static_cast<float>(root->samples.size());
  root->featureValues.resize(root->samples.size());
  root->computeStatistics(Y, Y);
  return root;
}

TEST(NodeCSN, GiniOfTheSummedValuesWorkedValues) {
  struct Case {
    Matrix rows;
    double impurity;
  };
  const Case cases[] = {
      {{{0, 1}, {1, 0}}, 0.5},
      {{{0, 1}, {0, 1}}, 0.0},
      {{{0, 2}}, 0.0},
      {{{0.2f, 0.8f}, {0.6f, 0.4f}}, 0.48},
      {{{0, 0}, {0, 0}}, 0.5},
      {{{-1, 0}}, 0.5},
      {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 2.0 / 3.0},
  };
  for (const Case& c : cases) {
    const auto root = rootOver<NodeCSN>(c.rows.view, "costsensitivenaive", c.rows.view.cols());
    EXPECT_NEAR(root->impurity, c.impurity, 1e-7);
  }
}

TEST(NodeCSN, ExtraLabelColumnsAreIgnoredAndZeroSumsGiveUniformShares) {
  const Matrix Y = {{0, 0, 9}, {0, 0, 9}};
  const auto root = rootOver<NodeCSN>(Y.view, "costsensitivenaive", 2);
  EXPECT_DOUBLE_EQ(root->impurity, 0.5);
  root->finalizeDistribution();
  EXPECT_EQ(root->distribution, (std::vector<float>{0.5f, 0.5f}));
}

TEST(NodeCSN, OneHotRowsBehaveAsClassIndices) {
  const std::vector<int32_t> classes = {0, 2, 2, 1, 0, 2, 1, 2};
  Matrix oneHot(8, 3);
  std::vector<float> indices;
  for (int32_t s = 0; s < 8; ++s) {
    oneHot.view(s, classes[static_cast<size_t>(s)]) = 1.0f;
    indices.push_back(static_cast<float>(classes[static_cast<size_t>(s)]));
  }
  const Matrix labels = Matrix::column(indices);
  const auto naive = rootOver<NodeCSN>(oneHot.view, "costsensitivenaive", 3);
  const auto plain = rootOver<NodeCL>(labels.view, "classification", 3);
  EXPECT_EQ(naive->impurity, plain->impurity);
  naive->finalizeDistribution();
  plain->finalizeDistribution();
  EXPECT_EQ(naive->distribution, plain->distribution);
}

TEST(NodeCSN, TrialSumsValueRowsWithoutListingSamples) {
  Matrix X = Matrix::column({1, 2, 3, 4});
  const Matrix Y = {{1, 0}, {0.5f, 0.5f}, {0, 2}, {0.25f, 0}};
  const auto root = rootOver<NodeCSN>(Y.view, "costsensitivenaive", 2);
  root->createChildren();
  root->feature = 0;
  root->scanFeature(X.view);
  root->threshold = 2.0f;
  root->evaluateSplit(X.view, Y.view);
  EXPECT_EQ(root->left->sampleCount, 2.0f);
  EXPECT_EQ(root->left->distribution, (std::vector<float>{1.5f, 0.5f}));
  EXPECT_EQ(root->right->distribution, (std::vector<float>{0.25f, 2.0f}));
  EXPECT_TRUE(root->left->samples.empty());

  const uint64_t before = testing::allocationsOnThisThread();
  for (int trial = 0; trial < 10; ++trial) {
    root->threshold = static_cast<float>(trial) / 2.0f;
    root->evaluateSplit(X.view, Y.view);
  }
  EXPECT_EQ(testing::allocationsOnThisThread(), before);
}

}  // namespace
}  // namespace tarvic
