#include "core/value_rows.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "core/accumulate.h"
#include "core/kernels/vectors.h"
#include "core/prefetch.h"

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

namespace {

// The rows lie wherever their samples do: ask for the coming ones, or each waits.
constexpr int32_t kRowsAhead = 8;

template <typename Add>
TARVIC_INLINE void forEachRow(const float* valueRows, const int32_t* samples, int32_t count,
                              int32_t classes, Add&& add) {
  const std::ptrdiff_t rowBytes = std::ptrdiff_t{4} * classes;
  const auto rowOf = [&](int32_t k) {
    return valueRows + static_cast<std::ptrdiff_t>(samples[k]) * classes;
  };
  for (int32_t k = 0; k < std::min(count, kRowsAhead); ++k) prefetchBytes(rowOf(k), rowBytes);
  for (int32_t k = 0; k < count; ++k) {
    if (k + kRowsAhead < count) prefetchBytes(rowOf(k + kRowsAhead), rowBytes);
    add(rowOf(k));
  }
}

void sumByTheRule(const float* valueRows, const int32_t* samples, int32_t count, int32_t classes,
                  float* distribution) {
  std::fill_n(distribution, classes, 0.0f);
  forEachRow(valueRows, samples, count, classes,
             [&](const float* row) { accumulateEach(distribution, row, classes); });
}

#if defined(TARVIC_VECTORS)
// The same sums in registers, four classes to a vector and the last few one by one, each
// lane the chain of its class in sample order. Only a NaN sum can differ from the rule's
// (which NaN an add keeps depends on how the compiler orders it): those are summed again.
template <int32_t kClasses>
void sumInRegisters(const float* valueRows, const int32_t* samples, int32_t count,
                    float* distribution) {
  constexpr int32_t kVectors = kClasses / 4;
  constexpr int32_t kTail = kClasses % 4;
  Floats4 sums[kVectors > 0 ? kVectors : 1] = {};
  float tail[kTail > 0 ? kTail : 1] = {};
  forEachRow(valueRows, samples, count, kClasses, [&](const float* row) {
    for (int32_t v = 0; v < kVectors; ++v) {
      Floats4 values;
      loadLanes(values, row + 4 * v);
      sums[v] += values;
    }
    for (int32_t c = 0; c < kTail; ++c) tail[c] += row[4 * kVectors + c];
  });
  bool anyNaN = false;
  for (int32_t v = 0; v < kVectors; ++v) {
    storeLanes(distribution + 4 * v, sums[v]);
    for (int32_t i = 0; i < 4; ++i) anyNaN |= sums[v][i] != sums[v][i];
  }
  for (int32_t c = 0; c < kTail; ++c) {
    distribution[4 * kVectors + c] = tail[c];
    anyNaN |= tail[c] != tail[c];
  }
  if (anyNaN) sumByTheRule(valueRows, samples, count, kClasses, distribution);
}

using SumKernel = void (*)(const float*, const int32_t*, int32_t, float*);

template <int32_t... kMinusOne>
constexpr std::array<SumKernel, sizeof...(kMinusOne)> sumKernels(
    std::integer_sequence<int32_t, kMinusOne...>) {
  return {&sumInRegisters<kMinusOne + 1>...};
}

// Up to this many classes the sums stay in registers.
constexpr int32_t kRegisterClasses = 32;
constexpr std::array<SumKernel, kRegisterClasses> kSumKernels =
    sumKernels(std::make_integer_sequence<int32_t, kRegisterClasses>());
#endif

}  // namespace

void sumValueRows(const float* valueRows, const int32_t* samples, int32_t count, int32_t classes,
                  float* distribution) {
#if defined(TARVIC_VECTORS)
  if (classes >= 1 && classes <= kRegisterClasses) {
    kSumKernels[static_cast<size_t>(classes - 1)](valueRows, samples, count, distribution);
    return;
  }
#endif
  sumByTheRule(valueRows, samples, count, classes, distribution);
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
