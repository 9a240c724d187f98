/*
 * Pins down the node type table through its public lookups: which class each name creates, which
 * code each row carries, and which label shapes each type takes. The expected names, codes and
 * column counts are written out here instead of being read from the table, so an accidental change
 * to a row fails a test.
 */
#include "core/node_types.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/node_cl.h"
#include "core/node_cs.h"
#include "core/node_csn.h"
#include "core/node_reg.h"
#include "core/testing/fixtures.h"

namespace tarvic {
namespace {

using testing::makeParams;
using testing::Matrix;

TEST(NodeTypes, OnlyTheExactNamesMakeANode) {
  const Matrix X = Matrix::column({0, 1});
  // Two columns suit all four types with two classes: classification reads them as class and
  // weight, the others as one value per class or output.
  const Matrix Y = {{0, 1}, {1, 0}};
  const auto make = [&](const char* name) { return createNode(makeParams(name, 2, 1), Y.view, 2); };
  // The temporary node lives until the end of the statement, and the cast pointer is only compared
  // with null, so nothing dangles.
  EXPECT_NE(dynamic_cast<NodeCL*>(make("classification").get()), nullptr);
  EXPECT_NE(dynamic_cast<NodeCS*>(make("costsensitive").get()), nullptr);
  EXPECT_NE(dynamic_cast<NodeCSN*>(make("costsensitivenaive").get()), nullptr);
  EXPECT_NE(dynamic_cast<NodeREG*>(make("regression").get()), nullptr);
  for (const char* name :
       {"Classification", "classification ", "classif", "", "costsensitivenaive2"}) {
    EXPECT_EQ(make(name), nullptr) << '"' << name << '"';
    EXPECT_FALSE(isKnownNodeType(name)) << '"' << name << '"';
  }
}

// The model format's codes are a file's meaning: they stay what they were.
TEST(NodeTypes, LookupsByNameAndByModelCodeFindTheSameRow) {
  // Listed in table order, so the loop below also checks that the codes ascend.
  const std::pair<const char*, uint32_t> known[] = {
      {"classification", 0}, {"costsensitive", 1}, {"costsensitivenaive", 2}, {"regression", 3}};
  size_t rows = 0;
  for (const NodeType& type : nodeTypes()) {
    // An ASSERT, because going on with a fifth row would read past the end of known.
    ASSERT_LT(rows, 4u);
    EXPECT_EQ(type.name, known[rows].first);
    EXPECT_EQ(type.modelCode, known[rows].second);
    // Comparing addresses shows that the lookup returns the table's own row, and that no earlier
    // row has the same name.
    EXPECT_EQ(findNodeType(type.name), &type);
    EXPECT_EQ(findNodeTypeByCode(type.modelCode), &type);
    ++rows;
  }
  EXPECT_EQ(rows, 4u);
  EXPECT_EQ(findNodeTypeByCode(4), nullptr);
  EXPECT_EQ(findNodeTypeByCode(std::numeric_limits<uint32_t>::max()), nullptr);
  EXPECT_THROW(nodeTypeOf(makeParams("regressions", 2, 1)), std::invalid_argument);
}

TEST(NodeTypes, LabelColumnsEachTypeAccepts) {
  struct Case {
    const char* name;
    int32_t columns;
    int32_t classes;
    bool accepted;
  };
  // The cases sit on the edges of each rule. For three classes, classification takes 1, 2 or 3
  // columns but not 4, costsensitive takes 3 alone, and costsensitivenaive takes 3 or 5 but not 2.
  const Case cases[] = {
      {"classification", 1, 3, true},      {"classification", 3, 3, true},
      {"classification", 2, 3, true},      {"classification", 4, 3, false},
      {"costsensitive", 3, 3, true},       {"costsensitive", 1, 3, false},
      {"costsensitive", 4, 3, false},      {"costsensitivenaive", 3, 3, true},
      {"costsensitivenaive", 5, 3, true},  {"costsensitivenaive", 2, 3, false},
      {"costsensitivenaive", 1, 3, false}, {"classification", 1, 1, true},
      {"regression", 2, 2, true},          {"regression", 1, 2, false},
      {"regression", 3, 2, false},
  };
  for (const Case& c : cases) {
    // The lookup is dereferenced unchecked, so each name in the cases must be in the table.
    EXPECT_EQ(findNodeType(c.name)->labels.acceptsColumns(c.columns, c.classes), c.accepted)
        << c.name << ", " << c.columns << " columns of " << c.classes << " classes";
  }
  EXPECT_EQ(findNodeType("classification")->labels.values, LabelRule::Values::kClassIndices);
  EXPECT_EQ(findNodeType("costsensitive")->labels.values, LabelRule::Values::kGains);
  EXPECT_EQ(findNodeType("regression")->labels.values, LabelRule::Values::kResponses);
  // Responses have no classes to balance.
  EXPECT_FALSE(findNodeType("regression")->balancedSampling);
  EXPECT_TRUE(findNodeType("costsensitivenaive")->balancedSampling);
  // The class pairs' count, numClasses * (numClasses - 1), in 32 bits.
  const int64_t most = findNodeType("costsensitive")->labels.maxClasses;
  // Together the two checks allow a single limit, 46341: 46341 * 46340 = 2147441940 fits in 32
  // bits, while 46342 * 46341 = 2147534622 does not. The products are formed in 64 bits so that
  // the second cannot overflow.
  EXPECT_LE(most * (most - 1), int64_t{std::numeric_limits<int32_t>::max()});
  EXPECT_GT((most + 1) * most, int64_t{std::numeric_limits<int32_t>::max()});
}

}  // namespace
}  // namespace tarvic
