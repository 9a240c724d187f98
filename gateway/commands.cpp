#include "gateway/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <string_view>

#include "core/ensemble.h"
#include "core/fingerprint.h"
#include "core/node_types.h"
#include "core/out_of_bag.h"
#include "core/random.h"
#include "core/sizes.h"
#include "core/threads.h"
#include "dump/model_file.h"
#include "dump/model_format.h"
#include "dump/text_dump.h"
#include "gateway/arguments.h"
#include "gateway/balanced_classes.h"
#include "gateway/gateway_error.h"
#include "gateway/object_handle.h"
#include "gateway/owned_array.h"
#include "gateway/unload.h"

namespace tarvic {

namespace {

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kMaxTrainingRows = 1 << 24;  // sample counts are exact floats up to here
constexpr int32_t kMaxDepth = 62;              // heap ids of depth 63 do not fit
constexpr int32_t kMaxCostSensitiveClasses = 46341;

// One call as the host made it.
struct Call {
  int nlhs;
  mxArray** plhs;
  int nrhs;
  const mxArray** prhs;

  // Output k was asked for (slot 0 always exists: a host keeps it as its answer).
  bool wants(int k) const { return k == 0 || k < nlhs; }
};

// The command word, or "" when it cannot be read whole: no command then matches.
std::string commandWord(const mxArray* array) {
  if (!mxIsChar(array)) refuse("tarvic:commandNotText", "The command must be a character array.");
  char word[64] = {};
  if (mxGetString(array, word, sizeof word) != 0) return "";
  return word;
}

Params newParams(const Call& call) {
  const mxArray* const* in = call.prhs;
  Params p;
  p.numClasses = integerParameter(in[1], "numClasses", 1, kInt32Max);
  p.numTrees = integerParameter(in[2], "numTrees", 0, kInt32Max);
  p.maxDepth = integerParameter(in[3], "maxDepth", kInt32Min, kMaxDepth);
  p.numFeatureTrials = integerParameter(in[4], "numFeatureTrials", kInt32Min, kInt32Max);
  p.numThresholdTrials = integerParameter(in[5], "numThresholdTrials", kInt32Min, kInt32Max);
  p.samplingMode = integerParameter(in[6], "samplingMode", 0, 3);
  p.samplingRate = floatParameter(in[7], "samplingRate");
  p.minLeafSamples = integerParameter(in[8], "minLeafSamples", kInt32Min, kInt32Max);
  p.nodeType = textArgument(in[9], "tarvic:unknownNodeType", "nodeType");
  if (!isKnownNodeType(p.nodeType)) {
    refuse("tarvic:unknownNodeType",
           "nodeType must be \"classification\", \"costsensitive\" or "
           "\"costsensitivenaive\".");
  }
  // The cost-sensitive nodes count numClasses * (numClasses - 1) / 2 class pairs in 32 bits.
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
      refuse("tarvic:invalidClassIndex",
             "Label " + std::to_string(s + 1) + " (" + numberText(value) +
                 ") is not a class index from 0 to " + std::to_string(p.numClasses - 1) + ".");
    }
  }
}

void newForest(const Call& call) {
  call.plhs[0] = createHandle(std::make_unique<Ensemble>(newParams(call)));
}

void deleteForest(const Call& call) { destroyHandle(lookupHandle(call.prhs[1])); }

void train(const Call& call) {
  Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  const MatrixView X = singleMatrixView(call.prhs[2], "tarvic:invalidSamples", "X");
  checkTrainingSamples(X);
  MatrixView labels = singleMatrixView(call.prhs[3], "tarvic:invalidLabels", "The labels");
  checkLabelShape(labels, X, forest.params());
  checkClassIndices(labels, forest.params());
  // Without a seed (or with [], before a range), a fresh one: every training differs, and
  // the seed it returns grows the same forest again.
  const bool seedGiven = call.nrhs >= 5 && !isEmptyDouble(call.prhs[4]);
  const uint32_t seed = seedGiven ? seedArgument(call.prhs[4]) : freshSeed();
  // A range of the forest's trees, or all of them.
  int32_t firstTree = 0;
  int32_t treeCount = forest.params().numTrees;
  if (call.nrhs == 6) {
    refuse("tarvic:notEnoughInputs", "A range of trees needs its first tree and its count.");
  }
  if (call.nrhs >= 7) {
    const int32_t numTrees = forest.params().numTrees;
    firstTree = integerParameter(call.prhs[5], "tarvic:invalidTreeRange", "firstTree", 0, numTrees);
    treeCount = integerParameter(call.prhs[6], "tarvic:invalidTreeRange", "treeCount", 0,
                                 numTrees - firstTree);
  }

  checkBalancedClasses(labels, forest.params(), seed);
  OwnedArray nodes(mxCreateDoubleMatrix(1, 1, mxREAL));
  OwnedArray seedOut(call.wants(1) ? mxCreateDoubleMatrix(1, 1, mxREAL) : nullptr);
  const int32_t previousDimensionality = forest.params().dimensionality;
  forest.setDimensionality(X.cols());
  try {
    forest.train(X, labels, seed, firstTree, treeCount);
  } catch (...) {
    forest.setDimensionality(previousDimensionality);  // the forest stays as it was
    throw;
  }
  *mxGetPr(nodes.get()) = forest.nodeCount();
  call.plhs[0] = nodes.release();
  if (seedOut != nullptr) {
    *mxGetPr(seedOut.get()) = seed;
    call.plhs[1] = seedOut.release();
  }
}

void test(const Call& call) {
  const Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  const MatrixView X = singleMatrixView(call.prhs[2], "tarvic:invalidSamples", "X");
  const int32_t dimensionality = forest.params().dimensionality;
  if (X.cols() < dimensionality) {
    refuse("tarvic:invalidSamples", "X must have at least " + std::to_string(dimensionality) +
                                        " columns, as many as the training data had.");
  }
  // Exactly four inputs use the level limit; more are ignored.
  std::optional<int32_t> levels;
  if (call.nrhs == 4) levels = levelLimitArgument(call.prhs[3]);

  const int32_t classes = forest.params().numClasses;
  requireMemory(sizeSum(sizeProduct(sizeProduct(sizeOf(X.rows()), sizeOf(classes)), 4),
                        forest.predictionBytes(X.rows())),
                "The prediction");
  OwnedArray result(mxCreateNumericMatrix(static_cast<size_t>(X.rows()),
                                          static_cast<size_t>(classes), mxSINGLE_CLASS, mxREAL));
  MatrixView out(X.rows(), classes, static_cast<float*>(mxGetData(result.get())));
  if (levels) {
    forest.testToDepth(X, out, *levels);
  } else {
    forest.test(X, out);
  }
  call.plhs[0] = result.release();
}

void writeForest(const Call& call) {
  const Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  const std::string path = pathArgument(call.prhs[2]);
  try {
    write(forest, path);
  } catch (const WriteError& error) {
    refuse("tarvic:writeFailed",
           "The forest could not be written to \"" + path + "\": the file " + error.what() + ".");
  }
}

// The caller's bytes, the optional input at `position`.
ByteView userBytesOf(const Call& call, int position) {
  if (call.nrhs <= position) return {nullptr, 0};
  return bytesArgument(call.prhs[position], "The caller's bytes");
}

OwnedArray byteRow(size_t count) {
  return OwnedArray(mxCreateNumericMatrix(1, count, mxUINT8_CLASS, mxREAL));
}

OwnedArray byteRow(const std::vector<uint8_t>& bytes) {
  OwnedArray row = byteRow(bytes.size());
  if (!bytes.empty()) std::memcpy(mxGetData(row.get()), bytes.data(), bytes.size());
  return row;
}

// A loaded forest, a new one with its own handle, and the caller's bytes it came with.
void giveLoaded(const Call& call, LoadedModel loaded) {
  OwnedArray userBytes = call.wants(1) ? byteRow(loaded.userBytes) : nullptr;
  call.plhs[0] = createHandle(std::move(loaded.forest));
  if (userBytes != nullptr) call.plhs[1] = userBytes.release();
}

[[noreturn]] void refuseModel(const ModelError& error, const std::string& source) {
  refuse("tarvic:invalidModel", source + " hold no valid model: " + error.what() + ".");
}

void saveForest(const Call& call) {
  const Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  const std::string path = pathArgument(call.prhs[2]);
  const ByteView user = userBytesOf(call, 3);
  try {
    saveModel(serialize(forest, user.data, user.count), path);
  } catch (const WriteError& error) {
    refuse("tarvic:writeFailed",
           "The forest could not be saved to \"" + path + "\": the file " + error.what() + ".");
  }
}

void loadForest(const Call& call) {
  const std::string path = pathArgument(call.prhs[1]);
  std::vector<uint8_t> bytes;
  try {
    bytes = readModelFile(path);
  } catch (const ReadError& error) {
    refuse("tarvic:readFailed",
           "No forest could be read from \"" + path + "\": the file " + error.what() + ".");
  }
  try {
    giveLoaded(call, deserialize(bytes.data(), bytes.size()));
  } catch (const ModelError& error) {
    refuseModel(error, "The bytes of \"" + path + "\"");
  }
}

void serializeForest(const Call& call) {
  const Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  const ByteView user = userBytesOf(call, 2);
  const SerializedModel model = serialize(forest, user.data, user.count);
  OwnedArray bytes = byteRow(model.size());
  model.copyTo(static_cast<uint8_t*>(mxGetData(bytes.get())));
  call.plhs[0] = bytes.release();
}

void deserializeForest(const Call& call) {
  const ByteView bytes = bytesArgument(call.prhs[1], "The model's bytes");
  try {
    giveLoaded(call, deserialize(bytes.data, bytes.count));
  } catch (const ModelError& error) {
    refuseModel(error, "The bytes");
  }
}

// The training data of a forest: X and the labels as they were given to "train".
struct TrainingData {
  MatrixView X;
  MatrixView labels;
};

TrainingData trainingDataOf(const Ensemble& forest, const Call& call) {
  TrainingData data{singleMatrixView(call.prhs[2], "tarvic:invalidSamples", "X"),
                    singleMatrixView(call.prhs[3], "tarvic:invalidLabels", "The labels")};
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

OwnedArray doubleRow(const std::vector<double>& values) {
  OwnedArray row(mxCreateDoubleMatrix(1, values.size(), mxREAL));
  std::copy(values.begin(), values.end(), mxGetPr(row.get()));
  return row;
}

// [shares, err, curve] = tarvic('oob', h, X, labels)
void outOfBagCommand(const Call& call) {
  const Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  const TrainingData data = trainingDataOf(forest, call);
  const OutOfBag oob = outOfBag(forest, data.X, data.labels, call.wants(2));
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

// imp = tarvic('importance', h) (impurity); imp = tarvic('importance', h, X, labels)
// (permutation, a second row of standard errors).
void importanceCommand(const Call& call) {
  const Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  if (call.nrhs == 3) refuse("tarvic:notEnoughInputs", "\"importance\" needs X with the labels.");
  if (call.nrhs >= 4) {
    const TrainingData data = trainingDataOf(forest, call);
    const PermutationImportance importance = permutationImportance(forest, data.X, data.labels);
    const size_t d = importance.mean.size();
    mxArray* out = mxCreateDoubleMatrix(2, d, mxREAL);
    double* at = mxGetPr(out);
    for (size_t f = 0; f < d; ++f) {
      at[2 * f] = importance.mean[f];
      at[2 * f + 1] = importance.standardError[f];
    }
    call.plhs[0] = out;
    return;
  }
  const std::vector<double> importance = impurityImportance(forest);
  if (importance.empty() && !forest.trees().empty()) {
    refuse("tarvic:noImportance",
           "The forest holds no impurity importance (a model that was saved without it).");
  }
  call.plhs[0] = doubleRow(importance).release();
}

// s = tarvic('info', h): the forest's parameters, seed, trees and size, as a struct.
void forestInfo(const Call& call) {
  const Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  const Params& p = forest.params();
  const char* names[] = {"nodeType",
                         "numClasses",
                         "numTrees",
                         "maxDepth",
                         "numFeatureTrials",
                         "numThresholdTrials",
                         "samplingMode",
                         "samplingRate",
                         "minLeafSamples",
                         "dimensionality",
                         "seed",
                         "trees",
                         "nodes",
                         "fingerprint"};
  OwnedArray info(mxCreateStructMatrix(1, 1, static_cast<int>(std::size(names)), names));
  const auto set = [&info](const char* name, mxArray* value) {
    mxSetField(info.get(), 0, name, value);
  };
  set("nodeType", mxCreateString(p.nodeType.c_str()));
  set("numClasses", mxCreateDoubleScalar(p.numClasses));
  set("numTrees", mxCreateDoubleScalar(p.numTrees));
  set("maxDepth", mxCreateDoubleScalar(p.maxDepth));
  set("numFeatureTrials", mxCreateDoubleScalar(p.numFeatureTrials));
  set("numThresholdTrials", mxCreateDoubleScalar(p.numThresholdTrials));
  set("samplingMode", mxCreateDoubleScalar(p.samplingMode));
  set("samplingRate", mxCreateDoubleScalar(p.samplingRate));
  set("minLeafSamples", mxCreateDoubleScalar(p.minLeafSamples));
  set("dimensionality", mxCreateDoubleScalar(p.dimensionality));
  set("seed", mxCreateDoubleScalar(forest.seed()));
  std::vector<double> indices;
  indices.reserve(forest.trees().size());
  for (const auto& tree : forest.trees()) indices.push_back(tree->index());
  set("trees", doubleRow(indices).release());
  set("nodes", mxCreateDoubleScalar(forest.nodeCount()));
  // 16 hexadecimal digits, since a double cannot hold every 64-bit value.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(forest.fingerprint()));
  set("fingerprint", mxCreateString(hex));
  call.plhs[0] = info.release();
}

// h = tarvic('merge', h1, h2, ...) copies the parts' trees; with 'move' as the last input
// they move instead (no second copy in memory) and the parts are deleted.
void mergeForests(const Call& call) {
  const bool move = call.nrhs >= 3 && mxIsChar(call.prhs[call.nrhs - 1]);
  if (move && textArgument(call.prhs[call.nrhs - 1], "tarvic:invalidParameter",
                           "The last input of \"merge\"") != "move") {
    refuse("tarvic:invalidParameter", "The last input of \"merge\" may be 'move' alone.");
  }
  const int last = move ? call.nrhs - 1 : call.nrhs;
  std::vector<ObjectHandle*> records;
  for (int k = 1; k < last; ++k) {
    ObjectHandle* record = &lookupHandle(call.prhs[k]);
    if (move && std::find(records.begin(), records.end(), record) != records.end()) {
      refuse("tarvic:cannotMerge",
             "The forests cannot be merged: a forest to move is given twice.");
    }
    records.push_back(record);
  }
  if (records.empty()) refuse("tarvic:notEnoughInputs", "\"merge\" needs a forest to merge.");
  try {
    if (!move) {
      std::vector<const Ensemble*> parts;
      for (ObjectHandle* record : records) parts.push_back(record->object.get());
      call.plhs[0] = createHandle(Ensemble::merge(parts));
      return;
    }
    // The new handle first, so that once the trees have moved nothing can fail.
    mxArray* handle = createHandle(std::make_unique<Ensemble>(Params{}));
    ObjectHandle& merged = lookupHandle(handle);
    std::vector<Ensemble*> parts;
    try {
      for (ObjectHandle* record : records) parts.push_back(record->object.get());
      merged.object = Ensemble::mergeMoving(parts);
    } catch (...) {
      destroyHandle(merged);
      mxDestroyArray(handle);
      throw;
    }
    for (ObjectHandle* record : records) destroyHandle(*record);
    call.plhs[0] = handle;
  } catch (const MergeError& error) {
    refuse("tarvic:cannotMerge",
           std::string("The forests cannot be merged: ") + error.what() + ".");
  }
}

// n = tarvic('threads') reads the number of threads; previous = tarvic('threads', n) sets
// it (0: the default) for every later command.
void threads(const Call& call) {
  std::optional<int32_t> chosen;
  if (call.nrhs >= 2) {
    chosen = integerParameter(call.prhs[1], "The number of threads", 0, maxThreadCount());
  }
  mxArray* result = mxCreateDoubleMatrix(1, 1, mxREAL);
  const int32_t previous = threadCount();
  if (chosen && (*chosen > 0 ? *chosen : defaultThreadCount()) != previous) {
    // The old pool ends now, waited for, rather than on its own when a team of another
    // size starts.
    endWorkerThreads();
    setThreadCount(*chosen);
  }
  *mxGetPr(result) = previous;
  call.plhs[0] = result;
}

// Any other word does nothing, but only with a valid handle.
void noCommand(const Call& call) { lookupHandle(call.prhs[1]); }

struct Command {
  std::string_view word;
  int inputs;   // at least, the word included
  int outputs;  // at most
  void (*run)(const Call&);
};

constexpr Command kCommands[] = {
    {"new", 10, 1, newForest},
    {"delete", 2, 0, deleteForest},
    {"train", 4, 2, train},
    {"test", 3, 1, test},
    {"write", 3, 0, writeForest},
    {"save", 3, 0, saveForest},
    {"load", 2, 2, loadForest},
    {"serialize", 2, 1, serializeForest},
    {"deserialize", 2, 2, deserializeForest},
    {"merge", 2, 1, mergeForests},
    {"oob", 4, 3, outOfBagCommand},
    {"importance", 2, 1, importanceCommand},
    {"info", 2, 1, forestInfo},
    {"threads", 1, 1, threads},
};
constexpr Command kNoCommand = {"", 2, 0, noCommand};

const Command& commandOf(const std::string& word) {
  for (const Command& command : kCommands) {
    if (command.word == word) return command;
  }
  return kNoCommand;
}

std::string outputsText(int n) {
  return n == 0   ? "no output"
         : n == 1 ? "at most 1 output"
                  : "at most " + std::to_string(n) + " outputs";
}

void dispatch(const Call& call) {
  if (call.nrhs < 1) refuse("tarvic:notEnoughInputs", "A command word is needed.");
  const std::string word = commandWord(call.prhs[0]);
  const Command& command = commandOf(word);
  const std::string name = command.word.empty() ? "A word that is no command" : "\"" + word + "\"";
  // Before anything is done: an output the host cannot get would lose what made it.
  if (call.nlhs > command.outputs) {
    refuse("tarvic:tooManyOutputs", name + " gives " + outputsText(command.outputs) + "; " +
                                        std::to_string(call.nlhs) +
                                        (call.nlhs == 1 ? " was" : " were") + " asked for.");
  }
  if (call.nrhs < command.inputs) {
    if (command.word.empty()) {
      refuse("tarvic:notEnoughInputs", "A command needs a forest handle as its second input.");
    }
    refuse("tarvic:notEnoughInputs", name + " needs " + std::to_string(command.inputs) +
                                         " inputs; it was given " + std::to_string(call.nrhs) +
                                         ".");
  }
  command.run(call);
}

}  // namespace

bool runCommand(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[],
                Failure& failure) noexcept {
  try {
    try {
      dispatch(Call{nlhs, plhs, nrhs, prhs});
      return true;
    } catch (const GatewayError& error) {
      failure = {error.identifier(), error.what()};
    } catch (const SizeError& error) {
      failure = {"tarvic:invalidParameter", error.what()};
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
