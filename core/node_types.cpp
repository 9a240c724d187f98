/*
 * Keeps one constant row per node type, whose function pointers carry the work that differs
 * between types: construction, label preparation, memory needs and loss. Lookups scan the rows and
 * return pointers into the table, which stay valid for the whole program. createNode,
 * prepareLabels and footprintOf find their row by name and call through it; for an unknown name
 * they return null, do nothing or leave out the type's part, while nodeTypeOf throws. createNode
 * does not prepare the labels itself, so prepareLabels comes first.
 */
#include "core/node_types.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "core/node_cl.h"
#include "core/node_cs.h"
#include "core/node_csn.h"
#include "core/node_reg.h"
#include "core/sizes.h"

namespace tarvic {

namespace {

// A constructor has no address to store, so each instance of this template serves as the create
// pointer of one row.
template <typename T>
std::unique_ptr<Node> make(const Params& params, const MatrixView& labels, int32_t rows) {
  return std::make_unique<T>(params, labels, rows);
}

// Wrong where the class is not the sample's.
double otherClass(const MatrixView& labels, int32_t row, const float* shares, int32_t classes) {
  const int32_t predicted = predictedClass(shares, classes);
  // Testing for a negative prediction first keeps a NaN share wrong whatever class the label
  // holds.
  return predicted < 0 || predicted != classIndexOf(labels(row, 0)) ? 1.0 : 0.0;
}

// Wrong where another class has a larger value than the predicted one (any of equal largest
// values is right), or any value is NaN.
double notALargestValue(const MatrixView& labels, int32_t row, const float* shares,
                        int32_t classes) {
  const int32_t predicted = predictedClass(shares, classes);
  if (predicted < 0) return 1.0;
  const float value = labels(row, predicted);
  for (int32_t c = 0; c < classes; ++c) {
    // The negated <= is also true when either side is NaN, which a plain > would let pass. With
    // values 3, 5, 5, predicting class 1 costs 0 and predicting class 0 costs 1, because 5 <= 3
    // fails.
    if (!(labels(row, c) <= value)) return 1.0;
  }
  return 0.0;
}

// The squared differences of the means from the responses, in double, added in output
// order, over the number of outputs.
double meanSquaredError(const MatrixView& labels, int32_t row, const float* means,
                        int32_t outputs) {
  double sum = 0.0;
  for (int32_t o = 0; o < outputs; ++o) {
    // Means 1 and 4 against responses 2 and 2 give differences -1 and 2, a sum of 5 and a loss of
    // 2.5.
    const double d = static_cast<double>(means[o]) - static_cast<double>(labels(row, o));
    sum += d * d;
  }
  return sum / static_cast<double>(outputs);
}

// No int32_t class count exceeds this, so as maxClasses it sets no limit.
constexpr int32_t kAnyClassCount = std::numeric_limits<int32_t>::max();

using Values = LabelRule::Values;
using Columns = LabelRule::Columns;

// Rows are filled by position, so values must follow the field order of NodeType: swapping the two
// codes or the two flags would still compile. Keep the rows in ascending model codes, as nodeTypes
// hands them out in this order.
constexpr NodeType kNodeTypes[] = {
    {kClassification,
     "classification",
     0,
     1,
     {Values::kClassIndices, Columns::kOneOrClasses, kAnyClassCount},
     nullptr,
     NodeCL::addFootprint,
     true,
     false,
     otherClass,
     make<NodeCL>},
    {kCostSensitive,
     "cost-sensitive",
     1,
     1,
     {Values::kGains, Columns::kClasses, kMaxCostSensitiveClasses},
     buildPairCosts,
     NodeCS::addFootprint,
     true,
     true,
     notALargestValue,
     make<NodeCS>},
    {kCostSensitiveNaive,
     "naive cost-sensitive",
     2,
     1,
     {Values::kGains, Columns::kAtLeastClasses, kAnyClassCount},
     nullptr,
     NodeCSN::addFootprint,
     true,
     true,
     notALargestValue,
     make<NodeCSN>},
    {kRegression,
     "regression",
     3,
     3,
     {Values::kResponses, Columns::kClasses, kAnyClassCount},
     nullptr,
     NodeREG::addFootprint,
     false,
     false,
     meanSquaredError,
     make<NodeREG>},
};

}  // namespace

// Needs at least one class, since shares[0] is read unconditionally. The strict > keeps the first
// of equal shares: 0.4, 0.4, 0.2 gives 0. A NaN in first place is never displaced and gives -1,
// but a later NaN never wins a comparison: 0.2, NaN, 0.5 gives 2.
int32_t predictedClass(const float* shares, int32_t classes) {
  int32_t best = 0;
  for (int32_t c = 1; c < classes; ++c) {
    if (shares[c] > shares[best]) best = c;
  }
  return shares[best] != shares[best] ? -1 : best;  // NaN != NaN
}

NodeTypeRows nodeTypes() { return {kNodeTypes, sizeof kNodeTypes / sizeof kNodeTypes[0]}; }

std::string nodeTypeNamesText() {
  std::string text;
  const NodeTypeRows rows = nodeTypes();
  for (size_t k = 0; k < rows.count; ++k) {
    // With four rows, the second and third names follow a comma and the last follows "or".
    if (k > 0) text += k + 1 == rows.count ? " or " : ", ";
    text += "\"" + std::string(rows.first[k].name) + "\"";
  }
  return text;
}

const NodeType* findNodeType(std::string_view name) {
  for (const NodeType& type : kNodeTypes) {
    if (type.name == name) return &type;
  }
  return nullptr;
}

const NodeType* findNodeTypeByCode(uint32_t modelCode) {
  for (const NodeType& type : kNodeTypes) {
    if (type.modelCode == modelCode) return &type;
  }
  return nullptr;
}

const NodeType& nodeTypeOf(const Params& params) {
  const NodeType* type = findNodeType(params.nodeType);
  if (type == nullptr) throw std::invalid_argument("unknown node type: " + params.nodeType);
  return *type;
}

bool isKnownNodeType(std::string_view name) { return findNodeType(name) != nullptr; }

std::unique_ptr<Node> createNode(const Params& params, const MatrixView& Y, int32_t rows) {
  const NodeType* type = findNodeType(params.nodeType);
  return type == nullptr ? nullptr : type->create(params, Y, rows);
}

void prepareLabels(const Params& params, MatrixView& labels) {
  const NodeType* type = findNodeType(params.nodeType);
  // Two cases leave the labels as they are: an unknown name, and a type whose row has no
  // preparation.
  if (type != nullptr && type->prepareLabels != nullptr) type->prepareLabels(labels);
}

Footprint footprintOf(const Params& params, int32_t rows, int32_t columns, uint64_t rowCopyLimit) {
  Footprint f = workspaceFootprint(params, rows);
  // This assignment replaces the shared part, so it must come before the feature ranks and the
  // type's own part are added, or it would discard them.
  f.shared = TrainingData::rowCopyBytes(rows, columns, rowCopyLimit);
  if (bestThresholds(params)) f.shared = sizeSum(f.shared, FeatureRanks::bytes(rows, columns));
  const NodeType* type = findNodeType(params.nodeType);
  if (type != nullptr) type->addFootprint(f, params, rows);
  return f;
}

}  // namespace tarvic
