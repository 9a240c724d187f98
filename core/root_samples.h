// A tree's root sample list, drawn from its seed: by its growth, and again by the
// out-of-bag passes, which must find the same list.
#pragma once

#include <cstdint>
#include <vector>

#include "core/params.h"

namespace tarvic {

// Per class, the row numbers of the samples of that class (balanced bootstrap only).
using ClassIndexLists = std::vector<std::vector<int32_t>>;

// A root's sample list over `rows` rows into `samples` (replacing what it held), in
// ascending order, repeats allowed, drawn from the calling thread's random source. The
// draws, in order: one index per row (bootstrap), one fraction per row whatever the rate
// (subsample, kept when rate >= fraction; a NaN rate keeps nothing), none (all samples),
// or per class, class 0 first, as many indices into its list as the shortest list holds
// (balanced bootstrap; one empty list leaves the sample empty). Any other mode gives an
// empty list. sortCounts is scratch memory of the sort.
void drawRootSamples(const Params& params, int32_t rows, const ClassIndexLists& classIndexLists,
                     std::vector<int32_t>& samples, std::vector<int32_t>& sortCounts);

}  // namespace tarvic
