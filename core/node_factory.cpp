/*
 * Turns the name in params.nodeType into one of three node classes, and picks label preparation
 * and memory needs by the same name. For the cost-sensitive type prepareLabels has to run before
 * createNode, as its node expects the pair-cost table on the labels. A new type needs a branch in
 * createNode and footprintOf and a place in isKnownNodeType, or these will disagree.
 */
#include "core/node_factory.h"

#include "core/node_cl.h"
#include "core/node_cs.h"
#include "core/node_csn.h"

namespace tarvic {

std::unique_ptr<Node> createNode(const Params& params, const MatrixView& X, const MatrixView& Y,
                                 size_t rowCopyLimit) {
  if (params.nodeType == kCostSensitive) {
    return std::make_unique<NodeCS>(params, X, Y, rowCopyLimit);
  }
  if (params.nodeType == kCostSensitiveNaive) {
    return std::make_unique<NodeCSN>(params, X, Y, rowCopyLimit);
  }
  if (params.nodeType == kClassification) {
    return std::make_unique<NodeCL>(params, X, Y, rowCopyLimit);
  }
  return nullptr;
}

void prepareLabels(const Params& params, MatrixView& labels) {
  if (params.nodeType == kCostSensitive) buildPairCosts(labels);
}

Footprint footprintOf(const Params& params, int32_t rows, int32_t columns, uint64_t rowCopyLimit) {
  // A name that is not known gets this base part alone.
  Footprint f = Node::footprint(params, rows, columns, rowCopyLimit);
  if (params.nodeType == kCostSensitive) NodeCS::addFootprint(f, params, rows);
  if (params.nodeType == kCostSensitiveNaive) NodeCSN::addFootprint(f, params, rows);
  if (params.nodeType == kClassification) NodeCL::addFootprint(f, params, rows);
  return f;
}

bool isKnownNodeType(std::string_view nodeType) {
  return nodeType == kCostSensitive || nodeType == kCostSensitiveNaive ||
         nodeType == kClassification;
}

}  // namespace tarvic
