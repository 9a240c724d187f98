// The shared loops of one instruction set (see for_each_instruction_set.h: no include
// guard, compiled once per set, in the set's namespace, with kSet and
// TARVIC_KERNEL_VECTORS given).

constexpr bool kUsesVectors = TARVIC_KERNEL_VECTORS;

uint64_t leftSetOf(const float* values, int32_t count, float threshold) {
  uint64_t set = 0;
  int32_t i = 0;
#if TARVIC_KERNEL_VECTORS && defined(__SSE2__)
  const __m128 t = _mm_set1_ps(threshold);
  for (; i + 4 <= count; i += 4) {
    const int right = _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(values + i), t));
    set |= static_cast<uint64_t>(~right & 0xF) << i;
  }
#endif
  for (; i < count; ++i) {
    set |= static_cast<uint64_t>(goesRight(values[i], threshold) ? 0 : 1) << i;
  }
  return set;
}

int32_t rightOfTwoClasses(const float* values, const uint8_t* classes, int32_t count,
                          float threshold, int32_t* ones) {
  int32_t total = 0;
  int32_t rightOnes = 0;
  int32_t i = 0;
#if TARVIC_KERNEL_VECTORS && defined(__SSE2__)
  // Sixteen positions at a time, as bytes: the comparisons' masks packed, their sums by
  // sums of absolute differences (a byte's class widened to 32 bits would cost more).
  const __m128 t = _mm_set1_ps(threshold);
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  __m128i totals = zero;
  __m128i onesSums = zero;
  const auto mask = [&](int32_t at) {
    return _mm_castps_si128(_mm_cmpgt_ps(_mm_loadu_ps(values + at), t));
  };
  for (; i + 16 <= count; i += 16) {
    const __m128i right = _mm_packs_epi16(_mm_packs_epi32(mask(i), mask(i + 4)),
                                          _mm_packs_epi32(mask(i + 8), mask(i + 12)));
    const __m128i ofClasses = _mm_loadu_si128(reinterpret_cast<const __m128i*>(classes + i));
    totals = _mm_add_epi64(totals, _mm_sad_epu8(_mm_and_si128(right, one), zero));
    onesSums = _mm_add_epi64(onesSums, _mm_sad_epu8(_mm_and_si128(right, ofClasses), zero));
  }
  total = _mm_cvtsi128_si32(totals) + _mm_cvtsi128_si32(_mm_srli_si128(totals, 8));
  rightOnes = _mm_cvtsi128_si32(onesSums) + _mm_cvtsi128_si32(_mm_srli_si128(onesSums, 8));
#endif
  for (; i < count; ++i) {
    const int32_t toRight = goesRight(values[i], threshold) ? 1 : 0;
    total += toRight;
    rightOnes += toRight & classes[i];
  }
  *ones = rightOnes;
  return total;
}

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
             [&](const float* row) { accumulateLanes<kUsesVectors>(distribution, row, classes); });
}

#if TARVIC_KERNEL_VECTORS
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

constexpr std::array<SumKernel, kRegisterClasses> kSumKernels =
    sumKernels(std::make_integer_sequence<int32_t, kRegisterClasses>());
#endif

void sumValueRows(const float* valueRows, const int32_t* samples, int32_t count, int32_t classes,
                  float* distribution) {
#if TARVIC_KERNEL_VECTORS
  if (classes >= 1 && classes <= kRegisterClasses) {
    kSumKernels[static_cast<size_t>(classes - 1)](valueRows, samples, count, distribution);
    return;
  }
#endif
  sumByTheRule(valueRows, samples, count, classes, distribution);
}

void accumulateEach(float* sums, const float* values, int32_t count) {
  accumulateLanes<kUsesVectors>(sums, values, count);
}

constexpr SharedKernels kKernels = {&leftSetOf, &rightOfTwoClasses, &sumValueRows, &accumulateEach};
