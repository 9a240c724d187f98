#include "core/node_types.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "core/node_cl.h"
#include "core/node_cs.h"
#include "core/node_csn.h"
#include "core/sizes.h"

namespace tarvic {

namespace {

template <typename T>
std::unique_ptr<Node> make(const Params& params, const MatrixView& labels, int32_t rows) {
  return std::make_unique<T>(params, labels, rows);
}

// Wrong where the class is not the sample's.
bool otherClass(const MatrixView& labels, int32_t row, int32_t predicted, int32_t /*classes*/) {
  return predicted != classIndexOf(labels(row, 0));
}

// Wrong where another class has a larger value than the predicted one (any of equal largest
// values is right), or any value is NaN.
bool notALargestValue(const MatrixView& labels, int32_t row, int32_t predicted, int32_t classes) {
  const float value = labels(row, predicted);
  for (int32_t c = 0; c < classes; ++c) {
    if (!(labels(row, c) <= value)) return true;
  }
  return false;
}

constexpr int32_t kAnyClassCount = std::numeric_limits<int32_t>::max();

using Values = LabelRule::Values;
using Columns = LabelRule::Columns;

constexpr NodeType kNodeTypes[] = {
    {kClassification,
     "classification",
     0,
     {Values::kClassIndices, Columns::kOneOrClasses, kAnyClassCount},
     nullptr,
     NodeCL::addFootprint,
     false,
     otherClass,
     make<NodeCL>},
    {kCostSensitive,
     "cost-sensitive",
     1,
     {Values::kPerClass, Columns::kClasses, kMaxCostSensitiveClasses},
     buildPairCosts,
     NodeCS::addFootprint,
     true,
     notALargestValue,
     make<NodeCS>},
    {kCostSensitiveNaive,
     "naive cost-sensitive",
     2,
     {Values::kPerClass, Columns::kAtLeastClasses, kAnyClassCount},
     nullptr,
     NodeCSN::addFootprint,
     true,
     notALargestValue,
     make<NodeCSN>},
};

}  // namespace

NodeTypeRows nodeTypes() { return {kNodeTypes, sizeof kNodeTypes / sizeof kNodeTypes[0]}; }

std::string nodeTypeNamesText() {
  std::string text;
  const NodeTypeRows rows = nodeTypes();
  for (size_t k = 0; k < rows.count; ++k) {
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
  if (type != nullptr && type->prepareLabels != nullptr) type->prepareLabels(labels);
}

Footprint footprintOf(const Params& params, int32_t rows, int32_t columns, uint64_t rowCopyLimit) {
  Footprint f = workspaceFootprint(params, rows);
  f.shared = TrainingData::rowCopyBytes(rows, columns, rowCopyLimit);
  if (bestThresholds(params)) f.shared = sizeSum(f.shared, FeatureRanks::bytes(rows, columns));
  const NodeType* type = findNodeType(params.nodeType);
  if (type != nullptr) type->addFootprint(f, params, rows);
  return f;
}

}  // namespace tarvic
