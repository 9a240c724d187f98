// The commands that apply a forest to data: "test" and "error", and on its training data
// "quantiles", "oob" and "importance".
#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/ensemble.h"
#include "core/fingerprint.h"
#include "core/node_types.h"
#include "core/out_of_bag.h"
#include "core/quantiles.h"
#include "core/sizes.h"
#include "gateway/arguments.h"
#include "gateway/command_families.h"
#include "gateway/gateway_error.h"
#include "gateway/label_checks.h"
#include "gateway/object_handle.h"
#include "gateway/owned_array.h"

namespace tarvic::commands {

namespace {

// The training data of a forest: X and the labels as they were given to "train".
struct TrainingData {
  MatrixView X;
  MatrixView labels;
};

// From inputs at and at + 1.
TrainingData trainingDataOf(const Ensemble& forest, const Call& call, int at = 2) {
  TrainingData data{singleMatrixView(call.prhs[at], "tarvic:invalidSamples", "X"),
                    singleMatrixView(call.prhs[at + 1], "tarvic:invalidLabels", "The labels")};
  if (forest.fingerprint() == 0) {
    refuse("tarvic:notTrainingData",
           forest.trees().empty() ? "The forest has not been trained."
                                  : "The forest does not know its training data (a model that "
                                    "was saved without it).");
  }
  if (data.X.cols() != forest.params().dimensionality || data.labels.rows() != data.X.rows() ||
      dataFingerprint(data.X, data.labels) != forest.fingerprint()) {
    refuse("tarvic:notTrainingData",
           "X and the labels are not the data the forest was trained on (their fingerprint "
           "differs).");
  }
  return data;
}

void checkColumns(const Ensemble& forest, const MatrixView& X) {
  const int32_t dimensionality = forest.params().dimensionality;
  if (X.cols() < dimensionality) {
    refuse("tarvic:invalidSamples", "X must have at least " + std::to_string(dimensionality) +
                                        " columns, as many as the training data had.");
  }
}

// The probabilities of "quantiles": real numbers in [0, 1], any shape.
std::vector<double> probabilitiesArgument(const mxArray* array) {
  if (!mxIsDouble(array) || mxIsComplex(array) || mxIsSparse(array)) {
    refuse("tarvic:invalidParameter", "The probabilities p must be real doubles.");
  }
  const double* p = mxGetPr(array);
  std::vector<double> values(p, p + mxGetNumberOfElements(array));
  for (const double value : values) {
    if (!(value >= 0.0 && value <= 1.0)) {
      refuse("tarvic:invalidParameter",
             "The probabilities p must lie in [0, 1]; one is " + numberText(value) + ".");
    }
  }
  return values;
}

// The positions in forest.trees() of the trees that `array` lists by their indices (as
// "info" gives them), ascending; nullopt for [] (every tree).
std::optional<std::vector<int32_t>> treePositionsArgument(const Ensemble& forest,
                                                          const mxArray* array) {
  if (isEmptyDouble(array)) return std::nullopt;
  if (!mxIsDouble(array) || mxIsComplex(array) || mxIsSparse(array)) {
    refuse("tarvic:invalidTreeRange",
           "The trees must be real doubles, tree indices as \"info\" "
           "gives them, or [] for all.");
  }
  const auto& trees = forest.trees();
  const double* indices = mxGetPr(array);
  std::vector<int32_t> positions;
  const size_t count = mxGetNumberOfElements(array);
  positions.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    const double index = indices[k];
    const auto held = std::lower_bound(
        trees.begin(), trees.end(), index,
        [](const std::unique_ptr<Tree>& tree, double i) { return tree->index() < i; });
    if (held == trees.end() || (*held)->index() != index) {
      refuse("tarvic:invalidTreeRange",
             "Tree " + numberText(index) +
                 " is not a tree of the forest (its trees are those that \"info\" lists).");
    }
    positions.push_back(static_cast<int32_t>(held - trees.begin()));
  }
  std::sort(positions.begin(), positions.end());
  const auto twice = std::adjacent_find(positions.begin(), positions.end());
  if (twice != positions.end()) {
    refuse("tarvic:invalidTreeRange",
           "Tree " + std::to_string(trees[static_cast<size_t>(*twice)]->index()) +
               " is listed twice.");
  }
  return positions;
}

// The optional cost matrix of "oob", "error" and "importance" at input `at`: numClasses x
// numClasses real doubles, finite, of a forest of class indices; none where absent or [].
Costs costsArgument(const Ensemble& forest, const Call& call, int at) {
  if (call.nrhs <= at || isEmptyDouble(call.prhs[at])) return {};
  const mxArray* array = call.prhs[at];
  const Params& p = forest.params();
  if (nodeTypeOf(p).labels.values != LabelRule::Values::kClassIndices) {
    refuse("tarvic:invalidParameter",
           "A cost matrix applies to forests of class labels (\"classification\") only.");
  }
  const auto classes = static_cast<size_t>(p.numClasses);
  if (!mxIsDouble(array) || mxIsComplex(array) || mxIsSparse(array) || mxGetM(array) != classes ||
      mxGetN(array) != classes) {
    refuse("tarvic:invalidParameter", "The cost matrix must be " + std::to_string(classes) + " x " +
                                          std::to_string(classes) + " real doubles.");
  }
  const double* values = mxGetPr(array);
  Costs costs(values, values + classes * classes);
  for (const double cost : costs) {
    if (!std::isfinite(cost)) refuse("tarvic:invalidParameter", "The costs must be finite.");
  }
  return costs;
}

}  // namespace

// [out, spread] = tarvic('test', h, X[, levels[, trees]])
void test(const Call& call) {
  const Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  const MatrixView X = singleMatrixView(call.prhs[2], "tarvic:invalidSamples", "X");
  checkColumns(forest, X);
  // The level limit ([] or Inf: none) and the trees ([]: all); inputs after are ignored.
  std::optional<int32_t> levels;
  if (call.nrhs >= 4 && !isEmptyDouble(call.prhs[3])) levels = levelLimitArgument(call.prhs[3]);
  std::optional<std::vector<int32_t>> positions;
  if (call.nrhs >= 5) positions = treePositionsArgument(forest, call.prhs[4]);

  const int32_t classes = forest.params().numClasses;
  const bool withSpread = call.wants(1);
  const uint64_t outBytes = sizeProduct(sizeProduct(sizeOf(X.rows()), sizeOf(classes)), 4);
  const int32_t trees = positions ? static_cast<int32_t>(positions->size()) : -1;
  requireMemory(sizeSum(sizeProduct(outBytes, withSpread ? 2 : 1),
                        forest.predictionBytes(X.rows(), withSpread, trees)),
                "The prediction");
  const auto single = [&] {
    return OwnedArray(mxCreateNumericMatrix(static_cast<size_t>(X.rows()),
                                            static_cast<size_t>(classes), mxSINGLE_CLASS, mxREAL));
  };
  OwnedArray result = single();
  MatrixView out(X.rows(), classes, static_cast<float*>(mxGetData(result.get())));
  if (positions) {
    OwnedArray spreadResult = withSpread ? single() : nullptr;
    std::optional<MatrixView> spread;
    if (withSpread) {
      spread.emplace(X.rows(), classes, static_cast<float*>(mxGetData(spreadResult.get())));
    }
    forest.testTrees(X, out, spread ? &*spread : nullptr, levels ? *levels : INT32_MAX, *positions);
    if (withSpread) call.plhs[1] = spreadResult.release();
  } else if (withSpread) {
    OwnedArray spreadResult = single();
    MatrixView spread(X.rows(), classes, static_cast<float*>(mxGetData(spreadResult.get())));
    forest.testWithSpread(X, out, spread, levels ? *levels : INT32_MAX);
    call.plhs[1] = spreadResult.release();
  } else if (levels) {
    forest.testToDepth(X, out, *levels);
  } else {
    forest.test(X, out);
  }
  call.plhs[0] = result.release();
}

// Q = tarvic('quantiles', h, X, p, Xtrain, Ytrain); X 'oob': the training rows out of bag.
void quantilesCommand(const Call& call) {
  const Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  const Params& params = forest.params();
  if (nodeTypeOf(params).labels.values != LabelRule::Values::kResponses || params.numClasses != 1) {
    refuse("tarvic:invalidParameter",
           "\"quantiles\" needs a regression forest of one output (numClasses 1).");
  }
  const bool outOfBag = mxIsChar(call.prhs[2]);
  if (outOfBag && textArgument(call.prhs[2], "tarvic:invalidSamples", "X") != "oob") {
    refuse("tarvic:invalidSamples", "X must be a matrix, or 'oob' for the training rows.");
  }
  MatrixView X;
  if (!outOfBag) {
    X = singleMatrixView(call.prhs[2], "tarvic:invalidSamples", "X");
    checkColumns(forest, X);
  }
  const std::vector<double> p = probabilitiesArgument(call.prhs[3]);
  const TrainingData data = trainingDataOf(forest, call, 4);
  const int32_t rows = outOfBag ? data.X.rows() : X.rows();
  requireMemory(sizeSum(sizeProduct(sizeProduct(sizeOf(rows), sizeOf(p.size())), 4),
                        quantileBytes(forest, rows, data.X.rows())),
                "The quantiles");
  OwnedArray result(
      mxCreateNumericMatrix(static_cast<size_t>(rows), p.size(), mxSINGLE_CLASS, mxREAL));
  MatrixView out(rows, static_cast<int32_t>(p.size()),
                 static_cast<float*>(mxGetData(result.get())));
  if (outOfBag) {
    outOfBagQuantiles(forest, p, data.X, data.labels, out);
  } else {
    predictQuantiles(forest, X, p, data.X, data.labels, out);
  }
  call.plhs[0] = result.release();
}

// [shares, err, curve] = tarvic('oob', h, X, labels[, costs])
void outOfBagCommand(const Call& call) {
  const Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  const TrainingData data = trainingDataOf(forest, call);
  const OutOfBag oob =
      outOfBag(forest, data.X, data.labels, call.wants(2), costsArgument(forest, call, 4));
  const int32_t classes = forest.params().numClasses;
  OwnedArray shares(mxCreateNumericMatrix(static_cast<size_t>(data.X.rows()),
                                          static_cast<size_t>(classes), mxSINGLE_CLASS, mxREAL));
  std::copy(oob.shares.begin(), oob.shares.end(), static_cast<float*>(mxGetData(shares.get())));
  OwnedArray error(call.wants(1) ? mxCreateDoubleScalar(oob.error) : nullptr);
  OwnedArray curve = call.wants(2) ? doubleRow(oob.curve) : nullptr;
  call.plhs[0] = shares.release();
  if (error != nullptr) call.plhs[1] = error.release();
  if (curve != nullptr) call.plhs[2] = curve.release();
}

// [err, curve] = tarvic('error', h, X, labels[, costs]): the forest's mean loss on any data,
// and that of its first k trees.
void errorCommand(const Call& call) {
  const Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  const MatrixView X = singleMatrixView(call.prhs[2], "tarvic:invalidSamples", "X");
  checkColumns(forest, X);
  const MatrixView labels = singleMatrixView(call.prhs[3], "tarvic:invalidLabels", "The labels");
  checkLabels(labels, X, forest.params());
  const OutOfBag result =
      predictionError(forest, X, labels, call.wants(1), costsArgument(forest, call, 4));
  OwnedArray error(mxCreateDoubleScalar(result.error));
  OwnedArray curve = call.wants(1) ? doubleRow(result.curve) : nullptr;
  call.plhs[0] = error.release();
  if (curve != nullptr) call.plhs[1] = curve.release();
}

// imp = tarvic('importance', h) (impurity); imp = tarvic('importance', h, X, labels[, costs])
// (permutation, a second row of standard errors).
void importanceCommand(const Call& call) {
  const Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  if (call.nrhs == 3) refuse("tarvic:notEnoughInputs", "\"importance\" needs X with the labels.");
  if (call.nrhs >= 4) {
    const TrainingData data = trainingDataOf(forest, call);
    const PermutationImportance importance =
        permutationImportance(forest, data.X, data.labels, costsArgument(forest, call, 4));
    const size_t d = importance.mean.size();
    OwnedArray out(mxCreateDoubleMatrix(2, d, mxREAL));
    double* at = mxGetPr(out.get());
    for (size_t f = 0; f < d; ++f) {
      at[2 * f] = importance.mean[f];
      at[2 * f + 1] = importance.standardError[f];
    }
    call.plhs[0] = out.release();
    return;
  }
  const std::vector<double> importance = impurityImportance(forest);
  if (importance.empty() && !forest.trees().empty()) {
    refuse("tarvic:noImportance",
           "The forest holds no impurity importance (a model that was saved without it).");
  }
  call.plhs[0] = doubleRow(importance).release();
}

}  // namespace tarvic::commands
