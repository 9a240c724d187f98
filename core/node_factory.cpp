#include "core/node_factory.h"

#include "core/node_cl.h"
#include "core/node_cs.h"
#include "core/node_csn.h"

namespace tarvic {

std::unique_ptr<Node> createNode(Params params) {
  if (params.nodeType == kCostSensitive) return std::make_unique<NodeCS>(0, params);
  if (params.nodeType == kCostSensitiveNaive) return std::make_unique<NodeCSN>(0, params);
  if (params.nodeType == kClassification) return std::make_unique<NodeCL>(0, params);
  return nullptr;
}

bool isKnownNodeType(std::string_view nodeType) {
  return nodeType == kCostSensitive || nodeType == kCostSensitiveNaive ||
         nodeType == kClassification;
}

}  // namespace tarvic
