// The one place where a node type's name becomes a class.
#pragma once

#include <memory>
#include <string_view>

#include "core/node.h"

namespace tarvic {

inline constexpr std::string_view kClassification = "classification";
inline constexpr std::string_view kCostSensitive = "costsensitive";
inline constexpr std::string_view kCostSensitiveNaive = "costsensitivenaive";

// The node type that params.nodeType names exactly (whole word, case sensitive), with its
// labels prepared from Y for growing trees on X (both views must outlive it; for
// "costsensitive", Y carries its pair-cost table); null for any other name. X is copied
// row by row while the copy takes at most rowCopyLimit bytes.
std::unique_ptr<Node> createNode(const Params& params, const MatrixView& X, const MatrixView& Y,
                                 size_t rowCopyLimit = Node::kRowCopyLimit);

// Makes what the node type that params names needs beside the labels, before any tree
// grows: for "costsensitive" the label view's pair-cost table (the view owns it).
void prepareLabels(const Params& params, MatrixView& labels);

// What a training of the node type that params names needs at the least (see Footprint),
// over rows x columns samples whose row copy is made up to rowCopyLimit bytes.
Footprint footprintOf(const Params& params, int32_t rows, int32_t columns, uint64_t rowCopyLimit);

// Whether createNode makes a node type for this name.
bool isKnownNodeType(std::string_view nodeType);

}  // namespace tarvic
