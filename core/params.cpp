/*
 * Gives a matrix view storage of its own, for its elements or its pair costs.
 */
#include "core/params.h"

namespace tarvic {

void MatrixView::allocate(int32_t rows, int32_t cols) {
  const bool empty = rows <= 0 || cols <= 0;
  // Allocated before any member changes, so a throwing new leaves the view as it was.
  std::unique_ptr<float[]> buffer(
      empty ? nullptr : new float[static_cast<size_t>(rows) * static_cast<size_t>(cols)]);
  rows_ = rows;
  cols_ = cols;
  borrowed_ = false;
  ownedData_ = std::move(buffer);
  data_ = ownedData_.get();
  pairCosts_.reset();
  pairCount_ = 0;
}

void MatrixView::adoptPairCosts(std::unique_ptr<float[]> table, int32_t pairCount) {
  pairCosts_ = std::move(table);
  pairCount_ = pairCount;
}

}  // namespace tarvic
