// The rule that the class-balanced bootstrap sets for the labels of a training.
#pragma once

#include <cstdint>

#include "core/params.h"

namespace tarvic {

// Refuses (tarvic:invalidLabels, naming the class) labels that leave a class without a
// training sample where p's sampling is the class-balanced bootstrap: it draws as many
// rows of every class as the rarest has, so every tree would be empty. Labels of a valid
// shape and class indices; `seed` the training's, which draws the ties of value rows. A
// tree range or a part of a later merge is refused alike, since the class lists are
// always those of all the rows.
void checkBalancedClasses(const MatrixView& labels, const Params& p, uint32_t seed);

}  // namespace tarvic
