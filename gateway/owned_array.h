// What the call has made of the host's and not yet given back or freed: an array, a text
// copy. The owner destroys it if the call fails first, so that an error leaves nothing
// behind. Owners live inside the command alone: all are gone before the host's error is
// raised (which may leave by a long jump, past every destructor).
#pragma once

#include <memory>

#include "mex.h"

namespace tarvic {

struct ArrayDestroyer {
  void operator()(mxArray* array) const { mxDestroyArray(array); }
};

using OwnedArray = std::unique_ptr<mxArray, ArrayDestroyer>;

struct TextFreer {
  void operator()(char* text) const { mxFree(text); }
};

// A copy that mxArrayToString made.
using OwnedText = std::unique_ptr<char, TextFreer>;

}  // namespace tarvic
