#include "core/value_rows.h"

#include <algorithm>
#include <cstddef>

#include "core/accumulate.h"

namespace tarvic {

std::vector<float> valueRowsOf(const MatrixView& Y, int32_t rows, int32_t classes) {
  std::vector<float> valueRows(static_cast<size_t>(std::max(rows, 0)) *
                               static_cast<size_t>(std::max(classes, 0)));
  float* row = valueRows.data();
  for (int32_t s = 0; s < rows; ++s) {
    for (int32_t c = 0; c < classes; ++c) *row++ = Y(s, c);
  }
  return valueRows;
}

void sumValueRows(const float* valueRows, const int32_t* samples, int32_t count, int32_t classes,
                  float* distribution) {
  std::fill_n(distribution, classes, 0.0f);
  for (int32_t k = 0; k < count; ++k) {
    const float* row = valueRows + static_cast<std::ptrdiff_t>(samples[k]) * classes;
    accumulateEach(distribution, row, classes);
  }
}

void valueSumsToShares(float* distributions, int32_t count, int32_t classes) {
  const auto uniform = static_cast<float>(1.0 / classes);
  finishRowsByTotal(distributions, count, classes, [classes, uniform](float* row, float total) {
    if (total == 0.0f) {
      std::fill_n(row, classes, uniform);
      return;
    }
    for (int32_t c = 0; c < classes; ++c) row[c] /= total;
  });
}

}  // namespace tarvic
