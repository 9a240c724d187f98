#include "gateway/commands.h"

#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "core/ensemble.h"
#include "core/node_factory.h"
#include "dump/text_dump.h"
#include "gateway/arguments.h"
#include "gateway/gateway_error.h"
#include "gateway/object_handle.h"

namespace tarvic {

namespace {

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kMaxTrainingRows = 1 << 24;  // sample counts are exact floats up to here
constexpr int32_t kMaxDepth = 62;              // heap ids of depth 63 do not fit
constexpr int32_t kMaxCostSensitiveClasses = 46341;

[[noreturn]] void refuse(const char* identifier, const std::string& message) {
  throw GatewayError(identifier, message);
}

void requireInputs(int nrhs, int needed, const char* command) {
  if (nrhs < needed) {
    refuse("tarvic:notEnoughInputs", std::string("\"") + command + "\" needs " +
                                         std::to_string(needed) + " inputs; it was given " +
                                         std::to_string(nrhs) + ".");
  }
}

// The command word, or "" when it cannot be read whole: no command then matches.
std::string commandWord(const mxArray* array) {
  if (!mxIsChar(array)) refuse("tarvic:commandNotText", "The command must be a character array.");
  char word[64] = {};
  if (mxGetString(array, word, sizeof word) != 0) return "";
  return word;
}

Params newParams(const mxArray* const prhs[]) {
  Params p;
  p.numClasses = integerParameter(prhs[1], "numClasses", 1, kInt32Max);
  p.numTrees = integerParameter(prhs[2], "numTrees", 0, kInt32Max);
  p.maxDepth = integerParameter(prhs[3], "maxDepth", kInt32Min, kMaxDepth);
  p.numFeatureTrials = integerParameter(prhs[4], "numFeatureTrials", kInt32Min, kInt32Max);
  p.numThresholdTrials = integerParameter(prhs[5], "numThresholdTrials", kInt32Min, kInt32Max);
  p.samplingMode = integerParameter(prhs[6], "samplingMode", 0, 3);
  p.samplingRate = floatParameter(prhs[7], "samplingRate");
  p.minLeafSamples = integerParameter(prhs[8], "minLeafSamples", kInt32Min, kInt32Max);
  p.nodeType = textArgument(prhs[9], "tarvic:unknownNodeType", "nodeType");
  if (!isKnownNodeType(p.nodeType)) {
    refuse("tarvic:unknownNodeType",
           "nodeType must be \"classification\", \"costsensitive\" or "
           "\"costsensitivenaive\".");
  }
  // The cost-sensitive nodes index numClasses * (numClasses - 1) class pairs in 32 bits.
  if (p.nodeType == kCostSensitive && p.numClasses > kMaxCostSensitiveClasses) {
    refuse("tarvic:invalidParameter", "numClasses of a cost-sensitive forest must lie in 1 to " +
                                          std::to_string(kMaxCostSensitiveClasses) + ".");
  }
  return p;
}

void checkTrainingSamples(const MatrixView& X) {
  if (X.cols() < 1) refuse("tarvic:invalidSamples", "X must have at least one column.");
  if (X.rows() > kMaxTrainingRows) {
    refuse("tarvic:invalidSamples", "X may have at most 16777216 rows.");
  }
}

void checkLabelShape(const MatrixView& labels, const MatrixView& X, const Params& p) {
  if (labels.rows() != X.rows()) {
    refuse("tarvic:invalidLabels",
           "The labels must have as many rows as X (" + std::to_string(X.rows()) + ").");
  }
  const int32_t cols = labels.cols();
  const std::string classes = std::to_string(p.numClasses);
  if (p.nodeType == kClassification && cols != 1 && cols != p.numClasses) {
    refuse("tarvic:invalidLabels",
           "Classification labels must have 1 or numClasses (" + classes + ") columns.");
  }
  if (p.nodeType == kCostSensitive && cols != p.numClasses) {
    refuse("tarvic:invalidLabels",
           "Cost-sensitive labels must have numClasses (" + classes + ") columns.");
  }
  if (p.nodeType == kCostSensitiveNaive && cols < p.numClasses) {
    refuse("tarvic:invalidLabels",
           "Naive cost-sensitive labels must have at least numClasses (" + classes + ") columns.");
  }
}

// Where a class index is read from the first label column, it must truncate to 0 to
// numClasses - 1.
void checkClassIndices(const MatrixView& labels, const Params& p) {
  const bool indexColumn =
      p.nodeType == kClassification || (p.samplingMode == kBalancedBootstrap && labels.cols() == 1);
  if (!indexColumn) return;
  for (int32_t s = 0; s < labels.rows(); ++s) {
    const double value = labels(s, 0);
    if (!(value > -1.0 && value < static_cast<double>(p.numClasses))) {
      refuse("tarvic:invalidClassIndex", "Label " + std::to_string(s + 1) +
                                             " is not a class index from 0 to " +
                                             std::to_string(p.numClasses - 1) + ".");
    }
  }
}

void newForest(mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  requireInputs(nrhs, 10, "new");
  plhs[0] = createHandle(std::make_unique<Ensemble>(newParams(prhs)));
}

void deleteForest(int nrhs, const mxArray* prhs[]) {
  requireInputs(nrhs, 2, "delete");
  destroyHandle(lookupHandle(prhs[1]));
}

void train(mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  requireInputs(nrhs, 4, "train");
  Ensemble& forest = *lookupHandle(prhs[1]).object;
  const MatrixView X = singleMatrixView(prhs[2], "tarvic:invalidSamples", "X");
  checkTrainingSamples(X);
  MatrixView labels = singleMatrixView(prhs[3], "tarvic:invalidLabels", "The labels");
  checkLabelShape(labels, X, forest.params());
  checkClassIndices(labels, forest.params());
  std::optional<uint32_t> seed;
  if (nrhs >= 5) seed = seedArgument(prhs[4]);

  mxArray* result = mxCreateDoubleMatrix(1, 1, mxREAL);
  const int32_t previousDimensionality = forest.params().dimensionality;
  forest.setDimensionality(X.cols());
  try {
    forest.train(X, labels, seed);
  } catch (...) {
    forest.setDimensionality(previousDimensionality);  // the forest stays as it was
    mxDestroyArray(result);
    throw;
  }
  *mxGetPr(result) = forest.nodeCount();
  plhs[0] = result;
}

void test(mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  requireInputs(nrhs, 3, "test");
  const Ensemble& forest = *lookupHandle(prhs[1]).object;
  const MatrixView X = singleMatrixView(prhs[2], "tarvic:invalidSamples", "X");
  const int32_t dimensionality = forest.params().dimensionality;
  if (X.cols() < dimensionality) {
    refuse("tarvic:invalidSamples", "X must have at least " + std::to_string(dimensionality) +
                                        " columns, as many as the training data had.");
  }
  // Exactly four inputs use the level limit; more are ignored.
  std::optional<int32_t> levels;
  if (nrhs == 4) levels = levelLimitArgument(prhs[3]);

  const int32_t classes = forest.params().numClasses;
  mxArray* result = mxCreateNumericMatrix(static_cast<size_t>(X.rows()),
                                          static_cast<size_t>(classes), mxSINGLE_CLASS, mxREAL);
  MatrixView out(X.rows(), classes, static_cast<float*>(mxGetData(result)));
  try {
    if (levels) {
      forest.testToDepth(X, out, *levels);
    } else {
      forest.test(X, out);
    }
  } catch (...) {
    mxDestroyArray(result);
    throw;
  }
  plhs[0] = result;
}

void writeForest(int nrhs, const mxArray* prhs[]) {
  requireInputs(nrhs, 3, "write");
  const Ensemble& forest = *lookupHandle(prhs[1]).object;
  const std::string path = textArgument(prhs[2], "tarvic:pathNotText", "The path");
  try {
    write(forest, path);
  } catch (const WriteError& error) {
    refuse("tarvic:writeFailed",
           "The forest could not be written to \"" + path + "\": the file " + error.what() + ".");
  }
}

void dispatch(mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 1) refuse("tarvic:notEnoughInputs", "A command word is needed.");
  const std::string word = commandWord(prhs[0]);
  if (word == "new") return newForest(plhs, nrhs, prhs);
  if (word == "delete") return deleteForest(nrhs, prhs);
  if (word == "train") return train(plhs, nrhs, prhs);
  if (word == "test") return test(plhs, nrhs, prhs);
  if (word == "write") return writeForest(nrhs, prhs);
  // Any other word does nothing, but only with a valid handle.
  if (nrhs < 2)
    refuse("tarvic:notEnoughInputs", "A command needs a forest handle as its second input.");
  lookupHandle(prhs[1]);
}

}  // namespace

bool runCommand(int /*nlhs*/, mxArray* plhs[], int nrhs, const mxArray* prhs[],
                Failure& failure) noexcept {
  try {
    try {
      dispatch(plhs, nrhs, prhs);
      return true;
    } catch (const GatewayError& error) {
      failure = {error.identifier(), error.what()};
    } catch (const std::bad_alloc&) {
      failure = {"tarvic:outOfMemory", "Out of memory; the forest is unchanged."};
    } catch (const std::exception& error) {
      failure = {"tarvic:internal", std::string("Internal error: ") + error.what()};
    } catch (...) {
      failure = {"tarvic:internal", "Internal error."};
    }
  } catch (...) {
    // Even the message could not be made.
    failure.identifier.clear();
    failure.message.clear();
  }
  return false;
}

}  // namespace tarvic
