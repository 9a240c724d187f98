/*
 * Copies label values into contiguous rows, sums the rows that a node's samples pick, and turns
 * such sums into class shares.
 */
#include "core/value_rows.h"

#include <algorithm>

#include "core/accumulate.h"
#include "core/kernels/shared_loops.h"

namespace tarvic {

std::vector<float> valueRowsOf(const MatrixView& Y, int32_t rows, int32_t classes) {
  std::vector<float> valueRows(static_cast<size_t>(std::max(rows, 0)) *
                               static_cast<size_t>(std::max(classes, 0)));
  // The matrix is stored column by column, so this walk transposes it; a negative size gives an
  // empty result.
  float* row = valueRows.data();
  for (int32_t s = 0; s < rows; ++s) {
    for (int32_t c = 0; c < classes; ++c) *row++ = Y(s, c);
  }
  return valueRows;
}

void sumValueRows(const float* valueRows, const int32_t* samples, int32_t count, int32_t classes,
                  float* distribution) {
  sharedKernels().sumValueRows(valueRows, samples, count, classes, distribution);
}

void valueSumsToShares(float* distributions, int32_t count, int32_t classes) {
  const auto uniform = static_cast<float>(1.0 / classes);
  finishRowsByTotal(distributions, count, classes, [classes, uniform](float* row, float total) {
    // Sums 1 and 3 become 0.25 and 0.75; 1 and -1 total 0, where dividing would give infinities,
    // so both become 0.5.
    if (total == 0.0f) {
      std::fill_n(row, classes, uniform);
      return;
    }
    for (int32_t c = 0; c < classes; ++c) row[c] /= total;
  });
}

}  // namespace tarvic
