// Quantile regression forest predictions: the quantiles of the training responses weighed
// by the leaves that a row reaches. Nothing is stored per leaf: each tree's in-bag samples
// are drawn again from its seed, as the out-of-bag passes draw them.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ensemble.h"

namespace tarvic {

// out (rows(X) x probabilities.size()): per row of X and probability p the quantile of the
// training responses Y (one output) under the row's weights.
// - A training sample's weight: over the trees in order, in double, the sum of m / N, where
//   the tree's in-bag list holds the sample m times and N samples (with their repeats) in
//   the leaf the row reaches, if the sample lies in that leaf. (A multiple of the average
//   over the trees: the same ranking, one rounding less.)
// - The samples of positive weight in ascending order of (response, row), their weights
//   added in that order in double: the quantile is the response of the first whose running
//   sum reaches p times the total, i.e. the smallest response whose weighted cumulative
//   share reaches p (p = 0 gives the smallest response of positive weight, p = 1 the
//   largest). NaN for a row of no weight (a forest without trees).
// Preconditions (unchecked): a forest of one output trained on X_train and Y (the caller
// checks the fingerprint), X with at least dimensionality columns, probabilities in [0, 1].
// Per row only the lists of the leaves it reaches are read: no rows x training rows matrix.
void predictQuantiles(const Ensemble& forest, const MatrixView& X,
                      const std::vector<double>& probabilities, const MatrixView& trainX,
                      const MatrixView& trainY, MatrixView& out);

// The bytes that predictQuantiles takes beside its output.
uint64_t quantileBytes(const Ensemble& forest, int32_t rows, int32_t trainRows);

}  // namespace tarvic
