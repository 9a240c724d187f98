/*
 * Turns host arrays into plain values and views, and hands whatever does not fit to refuse with an
 * identifier and a message. Scalars pass through realScalar, which settles type, element count and
 * NaN, so each conversion adds only its own range rule. Matrix and byte views point into the host
 * array's memory and last no longer than it does, while texts are copies.
 */
#include "gateway/arguments.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

#include "gateway/gateway_error.h"
#include "gateway/owned_array.h"

namespace tarvic {

namespace {

// mxIsNumeric is false for logical and char arrays, so true or 'a' does not pass as a number.
bool isRealNumericScalar(const mxArray* array) {
  return mxIsNumeric(array) && !mxIsComplex(array) && !mxIsSparse(array) &&
         mxGetNumberOfElements(array) == 1;
}

// Infinities get through, so each caller must deal with them before it casts.
double realScalar(const mxArray* array, const char* identifier, const std::string& name) {
  if (!isRealNumericScalar(array)) refuse(identifier, name + " must be a real numeric scalar.");
  const double value = mxGetScalar(array);
  if (std::isnan(value)) refuse(identifier, name + " must not be NaN.");
  return value;
}

}  // namespace

MatrixView singleMatrixView(const mxArray* array, const char* identifier, const char* what) {
  if (!mxIsSingle(array) || mxIsComplex(array) || mxIsSparse(array) ||
      mxGetNumberOfDimensions(array) != 2) {
    refuse(identifier, std::string(what) + " must be a real, full, two-dimensional single matrix.");
  }
  const auto rows = static_cast<uint64_t>(mxGetM(array));
  const auto cols = static_cast<uint64_t>(mxGetN(array));
  // Sizes are compared in 64 bits before narrowing; 2^31 rows would not fit the view's int32_t.
  // Zero rows or columns pass.
  constexpr uint64_t kLimit = std::numeric_limits<int32_t>::max();
  if (rows > kLimit || cols > kLimit) refuse(identifier, std::string(what) + " is too large.");
  return MatrixView(static_cast<int32_t>(rows), static_cast<int32_t>(cols),
                    static_cast<float*>(mxGetData(array)));
}

int32_t integerParameter(const mxArray* array, const char* name, int64_t low, int64_t high) {
  return integerParameter(array, "tarvic:invalidParameter", name, low, high);
}

int32_t integerParameter(const mxArray* array, const char* identifier, const char* name,
                         int64_t low, int64_t high) {
  // Truncation comes before the range test: with low = 1, 1.9 gives 1, but 0.9 becomes 0 and is
  // refused.
  const double value = std::trunc(realScalar(array, identifier, name));
  // An infinity fails this test too. The bounds must themselves fit int32_t, or the cast below
  // could meet a value it cannot hold.
  if (!(value >= static_cast<double>(low) && value <= static_cast<double>(high))) {
    refuse(identifier, std::string(name) + " must lie in " + std::to_string(low) + " to " +
                           std::to_string(high) + ".");
  }
  return static_cast<int32_t>(value);
}

float floatParameter(const mxArray* array, const char* name) {
  const double value = realScalar(array, "tarvic:invalidParameter", name);
  // Beyond the float range the nearest value is an infinity.
  if (std::fabs(value) > static_cast<double>(FLT_MAX)) {
    // C++ leaves the cast of a finite double outside float's range undefined, so 1e39 is mapped
    // here by its sign.
    return value > 0 ? std::numeric_limits<float>::infinity()
                     : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

uint32_t seedArgument(const mxArray* array) {
  const double value = realScalar(array, "tarvic:invalidSeed", "The seed");
  // An infinity equals its own truncation, so only the range test stops it; 1.5 falls to the first
  // test.
  if (value != std::trunc(value) || value < 0.0 || value > 4294967295.0) {
    refuse("tarvic:invalidSeed", "The seed must be an integer from 0 to 4294967295.");
  }
  return static_cast<uint32_t>(value);
}

bool isEmptyDouble(const mxArray* array) {
  return mxIsDouble(array) && mxGetNumberOfElements(array) == 0;
}

int32_t levelLimitArgument(const mxArray* array) {
  const double value = std::trunc(realScalar(array, "tarvic:invalidLevelLimit", "The level limit"));
  constexpr double kLow = std::numeric_limits<int32_t>::min();
  constexpr double kHigh = std::numeric_limits<int32_t>::max();
  // Clamping in double keeps the cast defined: 3e9 and Inf both give 2147483647. Both limits are
  // exact as doubles.
  return static_cast<int32_t>(std::fmin(std::fmax(value, kLow), kHigh));
}

ByteView bytesArgument(const mxArray* array, const char* what) {
  if (mxGetClassID(array) != mxUINT8_CLASS || mxIsComplex(array) || mxIsSparse(array)) {
    refuse("tarvic:invalidBytes", std::string(what) + " must be a real uint8 array.");
  }
  const size_t count = mxGetNumberOfElements(array);
  // An empty array gives a null pointer with count 0.
  return {count > 0 ? static_cast<const uint8_t*>(mxGetData(array)) : nullptr, count};
}

std::string numberText(double value) {
  // Handled before snprintf, which would spell these in lower case.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  // Ample room: the longest results, such as -1.234567e-308, take 14 characters.
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", value);
  return text;
}

std::string textArgument(const mxArray* array, const char* identifier, const char* what) {
  if (!mxIsChar(array)) refuse(identifier, std::string(what) + " must be a character array.");
  // Owned while the string is made, which may fail.
  const OwnedText copy(mxArrayToString(array));
  if (copy == nullptr) refuse(identifier, std::string(what) + " could not be read as text.");
  // Copies up to the first NUL; pathArgument relies on this to notice one.
  return std::string(copy.get());
}

std::string pathArgument(const mxArray* array) {
  constexpr const char* kNotText = "tarvic:pathNotText";
  // An array that is not text skips this test and is refused by textArgument under the same
  // identifier.
  if (mxIsChar(array) && (mxGetNumberOfDimensions(array) != 2 || mxGetM(array) > 1)) {
    refuse(kNotText, "The path must be a character row, not a matrix of characters.");
  }
  std::string path = textArgument(array, kNotText, "The path");
  // Every character gives at least one byte, so a shorter text ended at a NUL.
  if (path.size() < mxGetNumberOfElements(array)) {
    refuse(kNotText, "The path must not hold a NUL character.");
  }
  return path;
}

}  // namespace tarvic
