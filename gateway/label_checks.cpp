#include "gateway/label_checks.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/node_types.h"
#include "gateway/arguments.h"
#include "gateway/gateway_error.h"

namespace tarvic {

namespace {

void checkLabelShape(const MatrixView& labels, const MatrixView& X, const Params& p) {
  if (labels.rows() != X.rows()) {
    refuse("tarvic:invalidLabels",
           "The labels must have as many rows as X (" + std::to_string(X.rows()) + ").");
  }
  const NodeType& type = nodeTypeOf(p);
  if (!type.labels.acceptsColumns(labels.cols(), p.numClasses)) {
    std::string title(type.title);
    title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
    refuse("tarvic:invalidLabels", title + " labels must have " + type.labels.columnsText() + " (" +
                                       std::to_string(p.numClasses) + ") columns.");
  }
}

// Where a class index is read from the first label column, it must truncate to 0 to
// numClasses - 1.
void checkClassIndices(const MatrixView& labels, const Params& p) {
  const bool indexColumn = nodeTypeOf(p).labels.values == LabelRule::Values::kClassIndices ||
                           (p.samplingMode == kBalancedBootstrap && labels.cols() == 1);
  if (!indexColumn) return;
  for (int32_t s = 0; s < labels.rows(); ++s) {
    const double value = labels(s, 0);
    if (!(value > -1.0 && value < static_cast<double>(p.numClasses))) {
      refuse("tarvic:invalidClassIndex",
             "Label " + std::to_string(s + 1) + " (" + numberText(value) +
                 ") is not a class index from 0 to " + std::to_string(p.numClasses - 1) + ".");
    }
  }
}

// Responses must be finite, and gains finite and 0 or more: a NaN or an infinity would make
// every sum it enters NaN, and a negative gain a share outside 0 to 1 that favours the
// worst class. Label columns beyond numClasses are ignored, so they are not checked.
void checkValues(const MatrixView& labels, const Params& p) {
  const LabelRule::Values values = nodeTypeOf(p).labels.values;
  if (values == LabelRule::Values::kClassIndices) return;
  const bool gains = values == LabelRule::Values::kGains;
  const int32_t columns = std::min(labels.cols(), p.numClasses);
  for (int32_t c = 0; c < columns; ++c) {
    for (int32_t s = 0; s < labels.rows(); ++s) {
      const float value = labels(s, c);
      if (value - value == 0.0f && (!gains || value >= 0.0f)) continue;  // finite
      const std::string row = std::to_string(s + 1);
      const std::string column = std::to_string(c + 1);
      if (gains) {
        refuse("tarvic:invalidLabels", "The value in row " + row + " for class " +
                                           std::to_string(c) + " (label column " + column +
                                           ") is " + numberText(value) +
                                           ", not a finite gain of 0 or more: the values are "
                                           "gains, larger is better.");
      }
      refuse("tarvic:invalidLabels", "The response in row " + row + ", column " + column + " (" +
                                         numberText(value) + ") is not finite.");
    }
  }
}

// A sample's weight counts it that many times in every impurity and share: a zero weight
// would leave a child of samples without weight, and a NaN or an infinity every sum NaN.
void checkWeights(const MatrixView& labels, const Params& p) {
  if (!nodeTypeOf(p).labels.weighted(labels.cols())) return;
  for (int32_t s = 0; s < labels.rows(); ++s) {
    const float weight = labels(s, 1);
    if (weight - weight == 0.0f && weight > 0.0f) continue;
    refuse("tarvic:invalidLabels", "The weight of sample " + std::to_string(s + 1) + " (" +
                                       numberText(weight) +
                                       ") is not a finite number above 0 (label column 2).");
  }
}

}  // namespace

void checkLabels(const MatrixView& labels, const MatrixView& X, const Params& p) {
  checkLabelShape(labels, X, p);
  checkClassIndices(labels, p);
  checkWeights(labels, p);
  checkValues(labels, p);
}

}  // namespace tarvic
