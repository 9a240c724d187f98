// The one place where a node type's name becomes a class.
#pragma once

#include <memory>
#include <string_view>

#include "core/node.h"

namespace tarvic {

inline constexpr std::string_view kClassification = "classification";
inline constexpr std::string_view kCostSensitive = "costsensitive";
inline constexpr std::string_view kCostSensitiveNaive = "costsensitivenaive";

// A root (id 0) of the class that params.nodeType names exactly (whole word, case
// sensitive); null for any other name.
std::unique_ptr<Node> createNode(Params params);

// Whether createNode makes a node for this name.
bool isKnownNodeType(std::string_view nodeType);

}  // namespace tarvic
