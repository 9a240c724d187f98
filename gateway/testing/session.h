// Calls the plug-in's mexFunction through the test host, as MATLAB would, and owns every
// array that a test makes or receives.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mex.h"
#include "testhost.h"

namespace tarvic::testing {

struct Outcome {
  bool ok = false;
  std::string identifier;
  std::string message;
  mxArray* out = nullptr;      // output 0, when the call set it
  std::vector<mxArray*> outs;  // every output slot the call had
};

class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    for (mxArray* array : arrays_) mxDestroyArray(array);
  }

  mxArray* keep(mxArray* array) {
    arrays_.push_back(array);
    return array;
  }
  mxArray* text(const char* value) { return keep(mxCreateString(value)); }
  mxArray* number(double value) { return keep(mxCreateDoubleScalar(value)); }
  mxArray* uint64Scalar(uint64_t value) {
    mxArray* array = keep(mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL));
    *static_cast<uint64_t*>(mxGetData(array)) = value;
    return array;
  }
  // A rows x cols single matrix holding values (column-major).
  mxArray* singles(size_t rows, size_t cols, const std::vector<float>& values) {
    mxArray* array = keep(mxCreateNumericMatrix(rows, cols, mxSINGLE_CLASS, mxREAL));
    if (rows * cols != 0) std::memcpy(mxGetData(array), values.data(), rows * cols * sizeof(float));
    return array;
  }

  Outcome call(std::vector<const mxArray*> inputs, int nlhs = 1) {
    std::vector<mxArray*> out(static_cast<size_t>(nlhs > 1 ? nlhs : 1), nullptr);
    tarvic::testhost::CallError error;
    Outcome outcome;
    outcome.ok = tarvic::testhost::call(mexFunction, nlhs, out.data(),
                                        static_cast<int>(inputs.size()), inputs.data(), &error);
    if (!outcome.ok) {
      outcome.identifier = error.identifier;
      outcome.message = error.message;
    }
    for (mxArray* array : out) outcome.outs.push_back(array != nullptr ? keep(array) : nullptr);
    outcome.out = outcome.outs[0];
    return outcome;
  }

  // "new" with these parameters; the handle, or null when it was refused.
  // A threshold rule, when given, is the tenth input, and a feature rule the eleventh.
  mxArray* newForest(int numClasses, int numTrees, const char* nodeType = "classification",
                     int samplingMode = 0, const char* thresholdRule = nullptr,
                     const char* featureRule = nullptr) {
    std::vector<const mxArray*> inputs = {
        text("new"), number(numClasses),   number(numTrees), number(8), number(2),
        number(3),   number(samplingMode), number(0.7),      number(1), text(nodeType)};
    if (thresholdRule != nullptr) inputs.push_back(text(thresholdRule));
    if (featureRule != nullptr) inputs.push_back(text(featureRule));
    return call(inputs).out;
  }

 private:
  std::vector<mxArray*> arrays_;
};

inline uint64_t handleValueOf(const mxArray* handle) {
  return *static_cast<const uint64_t*>(mxGetData(handle));
}

// The characters of a char array.
inline std::string textOf(const mxArray* array) {
  return std::string(static_cast<const char*>(mxGetData(array)), mxGetNumberOfElements(array));
}

// The elements of a single array.
inline std::vector<float> singlesOf(const mxArray* array) {
  const auto* data = static_cast<const float*>(mxGetData(array));
  return std::vector<float>(data, data + mxGetNumberOfElements(array));
}

}  // namespace tarvic::testing
