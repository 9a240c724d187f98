// The response-sum kernels of one instruction set (see for_each_instruction_set.h: no
// include guard, compiled once per set, in the set's namespace, with kSet and
// TARVIC_KERNEL_VECTORS given).

// One trial's left sum and count in four chains (scalar) or vector lanes: a response that
// goes right is masked to +0, which leaves a sum unchanged.
void sumLeftSide(const float* responses, int32_t count, const float* values, float threshold,
                 double& leftSum, int32_t& leftCount) {
  int32_t i = 0;
  double sum = 0.0;
  int32_t left = 0;
#if TARVIC_KERNEL_VECTORS
  Doubles4 low{};
  Doubles4 high{};
  Ints8 lefts{};
  const Floats8 t = Floats8{} + threshold;
  for (; i + 8 <= count; i += 8) {
    Floats8 v;
    Ints8 y;
    loadLanes(v, values + i);
    loadLanes(y, responses + i);
    const Ints8 toLeft = ~(v > t);  // all ones where the sample stays left (NaN too)
    lefts -= toLeft;
    const Floats8 kept = reinterpret_cast<Floats8>(y & toLeft);
    float parts[8];
    storeLanes(parts, kept);
    Doubles4 a;
    Doubles4 b;
    widenFloats(parts, a);
    widenFloats(parts + 4, b);
    low += a;
    high += b;
  }
  const Doubles4 both = low + high;
  sum = (both[0] + both[1]) + (both[2] + both[3]);
  for (int32_t lane = 0; lane < 8; ++lane) left += lefts[lane];
#else
  double chains[4] = {};
  int32_t lefts[4] = {};
  for (; i + 4 <= count; i += 4) {
    for (int32_t lane = 0; lane < 4; ++lane) {
      const bool toLeft = !goesRight(values[i + lane], threshold);
      chains[lane] += toLeft ? static_cast<double>(responses[i + lane]) : 0.0;
      lefts[lane] += toLeft ? 1 : 0;
    }
  }
  sum = (chains[0] + chains[1]) + (chains[2] + chains[3]);
  left = (lefts[0] + lefts[1]) + (lefts[2] + lefts[3]);
#endif
  for (; i < count; ++i) {
    const bool toLeft = !goesRight(values[i], threshold);
    sum += toLeft ? static_cast<double>(responses[i]) : 0.0;
    left += toLeft ? 1 : 0;
  }
  leftSum = sum;
  leftCount = left;
}

void sumLeftSides(const float* responses, int32_t count, const float* values, int32_t trials,
                  const float* thresholds, double* leftSums, int32_t* leftCounts) {
  for (int32_t k = 0; k < trials; ++k) {
    sumLeftSide(responses, count, values + static_cast<std::ptrdiff_t>(k) * count, thresholds[k],
                leftSums[k], leftCounts[k]);
  }
}

constexpr ResponseKernels kKernels = {&sumLeftSides};
