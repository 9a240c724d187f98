/*
 * Stops a training whose labels leave a class empty: classWithoutSamples names such a class, or
 * gives a negative number when there is nothing to refuse, and the rest only builds the message.
 */
#include "gateway/balanced_classes.h"

#include <string>

#include "core/ensemble.h"
#include "gateway/gateway_error.h"

namespace tarvic {

void checkBalancedClasses(const MatrixView& labels, const Params& p, uint32_t seed) {
  const int32_t empty = classWithoutSamples(p, labels, labels.rows(), seed);
  if (empty < 0) return;
  const bool valueRows = labels.cols() >= 2;
  // Classes count from 0 but label columns from 1, so class 2 is reported as column 3.
  const std::string which = valueRows ? " (label column " + std::to_string(empty + 1) + ")" : "";
  const std::string how =
      valueRows ? " (a row's class is the column of its largest value, a tie drawn from the seed)"
                : "";
  refuse("tarvic:invalidLabels",
         "Class " + std::to_string(empty) + which + " has no training sample" + how +
             ": the class-balanced bootstrap (samplingMode 3) draws from every class 0 to " +
             std::to_string(p.numClasses - 1) + ".");
}

}  // namespace tarvic
