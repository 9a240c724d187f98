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

bool isKnownNodeType(std::string_view nodeType) {
  return nodeType == kCostSensitive || nodeType == kCostSensitiveNaive ||
         nodeType == kClassification;
}

}  // namespace tarvic
