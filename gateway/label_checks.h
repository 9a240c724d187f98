// The labels that a node type can use, as a training and the error on new data take
// them.
#pragma once

#include "core/params.h"

namespace tarvic {

// Refuses (tarvic:invalidLabels, or tarvic:invalidClassIndex for an index out of range)
// labels of other rows than X, of columns the node type does not take, or of values it
// cannot read: class indices out of 0 to numClasses - 1, gains that are not finite and 0
// or more, responses that are not finite. Each refusal names its row and column.
void checkLabels(const MatrixView& labels, const MatrixView& X, const Params& p);

}  // namespace tarvic
