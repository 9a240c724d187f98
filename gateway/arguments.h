// Checked conversions from host arrays to the core's views and values. Each throws a
// GatewayError naming the argument and what was expected, before anything is changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/params.h"
#include "mex.h"

namespace tarvic {

// A borrowed view over a real, full, two-dimensional single array. `what` names the
// argument in messages ("X", "the labels").
MatrixView singleMatrixView(const mxArray* array, const char* identifier, const char* what);

// A real numeric scalar, truncated toward zero, that must lie in [low, high] after the
// truncation; NaN is refused.
int32_t integerParameter(const mxArray* array, const char* name, int64_t low, int64_t high);
// The same, refused with that identifier.
int32_t integerParameter(const mxArray* array, const char* identifier, const char* name,
                         int64_t low, int64_t high);

// A real numeric scalar as the nearest float; NaN is refused.
float floatParameter(const mxArray* array, const char* name);

// A real numeric scalar holding an integer from 0 to 2^32 - 1.
uint32_t seedArgument(const mxArray* array);

// Whether the array is [] (an empty double), which stands for an argument not given.
bool isEmptyDouble(const mxArray* array);

// A real numeric scalar, truncated toward zero; values beyond the 32-bit range clamp to it
// (a walk never takes more than 62 steps); NaN is refused.
int32_t levelLimitArgument(const mxArray* array);

// The bytes of a real, full uint8 array (any shape), borrowed from it.
struct ByteView {
  const uint8_t* data;
  size_t count;
};
ByteView bytesArgument(const mxArray* array, const char* what);

// A number as a message shows it: up to 7 significant digits, NaN, Inf, -Inf.
std::string numberText(double value);

// The text of a character array.
std::string textArgument(const mxArray* array, const char* identifier, const char* what);

// A file's path: the text of a character row (one row, or empty) without a NUL, which
// would cut it short; tarvic:pathNotText otherwise.
std::string pathArgument(const mxArray* array);

}  // namespace tarvic
