#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/kernels/value_sums.h"
#include "core/node.h"

namespace tarvic {

// The trials of a node whose samples are value rows of two classes, all features' at once
// (the kernels' sumTwoClassTrials): per trial its left, then right sums, and its right
// child's count. The naive cost-sensitive type and weighted classification share them.
struct TwoClassTrials {
  std::vector<float> sums;
  std::vector<int32_t> rights;

  // One trial per feature, `rows` the node's value rows (two floats a sample).
  void evaluate(const ValueKernels& kernels, const float* rows, int32_t count, const float* values,
                int32_t features, const float* thresholds) {
    const auto trials = static_cast<size_t>(std::max(features, 0));
    if (sums.size() < 4 * trials) sums.resize(4 * trials);
    if (rights.size() < trials) rights.resize(trials);
    kernels.sumTwoClassTrials(rows, count, values, features, thresholds, sums.data(),
                              rights.data());
  }

  // Trial k's sums into the workspace's trial slots, and its children's counts.
  void take(Workspace& w, int32_t count, int32_t k, Trial& trial) const {
    const float* trialSums = sums.data() + static_cast<std::ptrdiff_t>(4) * k;
    std::copy_n(trialSums, 2, w.slots.distribution(w.slots.trialLeft()));
    std::copy_n(trialSums + 2, 2, w.slots.distribution(w.slots.trialRight()));
    trial.rightCount = rights[static_cast<size_t>(k)];
    trial.leftCount = count - trial.rightCount;
  }
};

}  // namespace tarvic
