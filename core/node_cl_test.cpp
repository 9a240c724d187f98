#include "core/node_cl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/node_cs.h"
#include "core/node_csn.h"
#include "core/node_factory.h"
#include "core/testing/allocation_hooks.h"
#include "core/testing/fixtures.h"

namespace tarvic {
namespace {

using testing::makeParams;
using testing::Matrix;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A root over every row of Y (a one-column label matrix), statistics computed.
std::unique_ptr<NodeCL> rootOver(const Matrix& Y, int32_t numClasses) {
  auto root = std::make_unique<NodeCL>(0, makeParams("classification", numClasses, 1));
  for (int32_t s = 0; s < Y.view.rows(); ++s) root->samples.push_back(s);
  root->sampleCount = static_cast<float>(root->samples.size());
  root->featureValues.resize(root->samples.size());
  root->computeStatistics(Y.view, Y.view);
  return root;
}

TEST(NodeCL, GiniWorkedValues) {
  struct Case {
    std::vector<float> labels;
    int32_t numClasses;
    double impurity;
  };
  const Case cases[] = {
      {{1, 1, 1}, 2, 0.0},
      {{0, 1, 0, 1}, 2, 0.5},
      {{0, 1, 2, 3}, 4, 0.75},
      {{0, 0, 0}, 1, 0.0},
      {{2.9f, -0.7f, 0}, 3, 1.0 - (4.0 / 9 + 1.0 / 9)},  // classes 2, 0, 0
  };
  for (const Case& c : cases) {
    const Matrix Y = Matrix::column(c.labels);
    EXPECT_DOUBLE_EQ(rootOver(Y, c.numClasses)->impurity, c.impurity);
  }
}

TEST(NodeCL, LabelsTruncateTowardZero) {
  const Matrix Y = Matrix::column({2.9f, -0.7f, 1.99f});
  EXPECT_EQ(rootOver(Y, 3)->distribution, (std::vector<float>{1.0f, 1.0f, 1.0f}));
}

TEST(NodeCL, EmptyNodeHasTheLargestImpurityAndNaNShares) {
  const Matrix Y = Matrix::column({});
  NodeCL root(0, makeParams("classification", 2, 1));
  root.computeStatistics(Y.view, Y.view);
  EXPECT_EQ(root.impurity, 3.4028234663852886e38);
  root.finalizeDistribution();
  EXPECT_TRUE(std::isnan(root.distribution[0]));
  EXPECT_TRUE(std::isnan(root.distribution[1]));
}

TEST(NodeCL, TrialAndAppliedSplitAgreeAndKeepTheParentsOrder) {
  // Feature values with a tie at the threshold and a NaN: both go left.
  const Matrix X = Matrix::column({3.0f, 1.0f, kNaN, 2.0f, 5.0f, 2.0f});
  const Matrix Y = Matrix::column({0, 1, 1, 0, 1, 0});
  const auto owner = rootOver(Y, 2);
  NodeCL& root = *owner;
  root.createChildren();
  root.feature = 0;
  root.scanFeature(X.view);
  root.threshold = 2.0f;
  root.evaluateSplit(X.view, Y.view);
  EXPECT_EQ(root.left->sampleCount, 4.0f);
  EXPECT_EQ(root.right->sampleCount, 2.0f);
  EXPECT_EQ(root.left->distribution, (std::vector<float>{2.0f, 2.0f}));
  EXPECT_EQ(root.right->distribution, (std::vector<float>{1.0f, 1.0f}));
  EXPECT_TRUE(root.left->samples.empty());

  root.applySplit(X.view, Y.view);
  EXPECT_EQ(root.left->samples, (std::vector<int32_t>{1, 2, 3, 5}));
  EXPECT_EQ(root.right->samples, (std::vector<int32_t>{0, 4}));
  EXPECT_EQ(root.left->sampleCount, 4.0f);
  EXPECT_EQ(root.right->sampleCount, 2.0f);
  EXPECT_EQ(root.left->distribution, (std::vector<float>{2.0f, 2.0f}));
  EXPECT_EQ(root.left->featureValues.size(), 4u);
  EXPECT_EQ(root.right->featureValues.size(), 2u);
}

TEST(NodeCL, ChildrenCarryHeapIdsAndTheirParent) {
  NodeCL root(0, makeParams("classification", 2, 1));
  root.createChildren();
  EXPECT_EQ(root.left->id, 1);
  EXPECT_EQ(root.right->id, 2);
  EXPECT_EQ(root.right->parent, &root);
  NodeCL five(5, makeParams("classification", 2, 1));
  five.createChildren();
  EXPECT_EQ(five.left->id, 11);
  EXPECT_EQ(five.right->id, 12);
  EXPECT_NE(dynamic_cast<NodeCL*>(five.left.get()), nullptr);
}

TEST(NodeFactory, OnlyTheExactNamesMakeANode) {
  const auto make = [](const char* name) { return createNode(makeParams(name, 2, 1)); };
  EXPECT_NE(dynamic_cast<NodeCL*>(make("classification").get()), nullptr);
  EXPECT_NE(dynamic_cast<NodeCS*>(make("costsensitive").get()), nullptr);
  EXPECT_NE(dynamic_cast<NodeCSN*>(make("costsensitivenaive").get()), nullptr);
  for (const char* name :
       {"Classification", "classification ", "classif", "", "costsensitivenaive2"}) {
    EXPECT_EQ(make(name), nullptr) << '"' << name << '"';
  }
  EXPECT_EQ(make("classification")->id, 0);
}

TEST(NodeCL, EvaluateSplitAllocatesNothing) {
  Matrix X(1000, 1);
  std::vector<float> labels;
  for (int32_t s = 0; s < 1000; ++s) {
    X.view(s, 0) = static_cast<float>(s % 17);
    labels.push_back(static_cast<float>(s % 3));
  }
  const Matrix Y = Matrix::column(labels);
  const auto owner = rootOver(Y, 3);
  NodeCL& root = *owner;
  root.createChildren();
  root.feature = 0;
  root.scanFeature(X.view);
  root.threshold = 8.0f;
  root.evaluateSplit(X.view, Y.view);  // children reach their working size once
  const uint64_t before = testing::allocationsOnThisThread();
  for (int trial = 0; trial < 10; ++trial) {
    root.threshold = static_cast<float>(trial);
    root.evaluateSplit(X.view, Y.view);
  }
  EXPECT_EQ(testing::allocationsOnThisThread(), before);
}

}  // namespace
}  // namespace tarvic
