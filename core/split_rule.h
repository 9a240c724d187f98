// The two facts of a split that the node types, the kernels, growth and prediction share:
// which side a value goes to, and the impurity of a node without samples.
#pragma once

namespace tarvic {

// A sample goes right exactly when its value is > the threshold: equal values and NaN go
// left, and so does every value against a NaN threshold.
inline bool goesRight(float value, float threshold) { return value > threshold; }

// The impurity of an empty node: the largest finite float, held in a double.
inline constexpr double kEmptyImpurity = 3.4028234663852886e38;

}  // namespace tarvic
