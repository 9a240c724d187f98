// What the two node types whose labels are per-class value rows share: Y(s, c) is sample
// s's value for class c, and a node's statistics sum those values over its samples.
#pragma once

#include <cstdint>
#include <vector>

#include "core/params.h"

namespace tarvic {

// Y's first `classes` columns row by row, one row per row of X.
std::vector<float> valueRowsOf(const MatrixView& Y, int32_t rows, int32_t classes);

// distribution[c] = the sum of row[c] over the samples' rows, in sample order.
void sumValueRows(const float* valueRows, const int32_t* samples, int32_t count, int32_t classes,
                  float* distribution);

// Value sums to shares in place, divided by their single-precision total; uniform shares
// (1 / numClasses, rounded from double) when that total is 0. For `count` distributions
// one after another.
void valueSumsToShares(float* distributions, int32_t count, int32_t classes);

}  // namespace tarvic
