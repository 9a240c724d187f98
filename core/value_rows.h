// Operations shared by the two node types whose labels are per-class value rows
// (Y(s, c) is sample s's value for class c): their distribution sums those values.
#pragma once

#include "core/node.h"

namespace tarvic {

// distribution[c] += Y(s, c) over the node's samples, in single precision.
void sumValueRows(Node& node, const MatrixView& Y);

// applySplit: route the node's samples into its children by goesRight and sum their
// value rows there.
void splitValueRows(Node& node, const MatrixView& X, const MatrixView& Y);

// finalizeDistribution: sums to shares; uniform shares when the sum is 0.
void finalizeValueShares(Node& node);

}  // namespace tarvic
