// A host array the call has made and not yet given back: destroyed if the call fails first,
// so that an error leaves nothing behind.
#pragma once

#include <memory>

#include "mex.h"

namespace tarvic {

struct ArrayDestroyer {
  void operator()(mxArray* array) const { mxDestroyArray(array); }
};

using OwnedArray = std::unique_ptr<mxArray, ArrayDestroyer>;

}  // namespace tarvic
