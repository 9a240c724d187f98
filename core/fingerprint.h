// A 64-bit fingerprint of training data, so that a forest can tell the data it was
// trained on from other data: the same shapes and bytes give the same value on every
// build and any number of threads.
#pragma once

#include <cstdint>

#include "core/params.h"

namespace tarvic {

// Of X and the labels: their shapes and every byte, in blocks hashed in parallel and
// joined in order. Never 0, which stands for "unknown".
uint64_t dataFingerprint(const MatrixView& X, const MatrixView& labels);

}  // namespace tarvic
