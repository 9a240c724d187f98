// The commands that grow forests: "train", and "merge" of forests grown apart.
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "core/ensemble.h"
#include "core/node_types.h"
#include "core/random.h"
#include "gateway/arguments.h"
#include "gateway/balanced_classes.h"
#include "gateway/command_families.h"
#include "gateway/gateway_error.h"
#include "gateway/label_checks.h"
#include "gateway/object_handle.h"
#include "gateway/owned_array.h"

namespace tarvic::commands {

namespace {

// An infinity in X would draw thresholds towards it, which then split off nothing in every
// node that holds it. (At prediction it goes to the side its comparison says.)
void checkTrainingSamples(const MatrixView& X) {
  if (X.cols() < 1) refuse("tarvic:invalidSamples", "X must have at least one column.");
  for (int32_t c = 0; c < X.cols(); ++c) {
    for (int32_t s = 0; s < X.rows(); ++s) {
      const float value = X(s, c);
      if (value - value != 0.0f && value == value) {  // the infinities, not NaN
        refuse("tarvic:invalidSamples",
               "The value in row " + std::to_string(s + 1) + ", column " + std::to_string(c + 1) +
                   " of X (" + numberText(value) +
                   ") is not finite: training takes finite values, and NaN where a value is "
                   "missing.");
      }
    }
  }
}

// A handle made and not yet given: if the call fails first, it goes with its forest.
class NewHandle {
 public:
  explicit NewHandle(std::unique_ptr<Ensemble> forest)
      : array_(createHandle(std::move(forest))), record_(&lookupHandle(array_.get())) {}
  NewHandle(const NewHandle&) = delete;
  NewHandle& operator=(const NewHandle&) = delete;
  ~NewHandle() {
    if (array_ != nullptr) destroyHandle(*record_);
  }

  ObjectHandle& record() { return *record_; }
  mxArray* release() { return array_.release(); }

 private:
  OwnedArray array_;
  ObjectHandle* record_;
};

}  // namespace

void train(const Call& call) {
  Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  const MatrixView X = singleMatrixView(call.prhs[2], "tarvic:invalidSamples", "X");
  checkTrainingSamples(X);
  MatrixView labels = singleMatrixView(call.prhs[3], "tarvic:invalidLabels", "The labels");
  checkLabels(labels, X, forest.params());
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
  OwnedArray threadsOut(call.wants(2) ? mxCreateDoubleMatrix(1, 2, mxREAL) : nullptr);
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
  // The threads it ran on, and those it would have run on had memory held their workspaces.
  if (threadsOut != nullptr) {
    mxGetPr(threadsOut.get())[0] = forest.lastTrainingThreads().used;
    mxGetPr(threadsOut.get())[1] = forest.lastTrainingThreads().wanted;
    call.plhs[2] = threadsOut.release();
  }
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
    NewHandle merged(std::make_unique<Ensemble>(Params{}));
    std::vector<Ensemble*> parts;
    for (ObjectHandle* record : records) parts.push_back(record->object.get());
    merged.record().object = Ensemble::mergeMoving(parts);
    for (ObjectHandle* record : records) destroyHandle(*record);
    call.plhs[0] = merged.release();
  } catch (const MergeError& error) {
    refuse("tarvic:cannotMerge",
           std::string("The forests cannot be merged: ") + error.what() + ".");
  }
}

}  // namespace tarvic::commands
