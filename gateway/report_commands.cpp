// The commands that apply a forest to data: "test" and "error", and on its training data
// "quantiles", "oob" and "importance".
#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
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
  // Braces evaluate their initializers from left to right, so a bad X is refused before the labels
  // are looked at.
  TrainingData data{singleMatrixView(call.prhs[at], "tarvic:invalidSamples", "X"),
                    singleMatrixView(call.prhs[at + 1], "tarvic:invalidLabels", "The labels")};
  // A fingerprint of 0 means that no training data is known. It is tested on its own so that the
  // caller learns why, instead of being told that the data differs.
  if (forest.fingerprint() == 0) {
    refuse("tarvic:notTrainingData",
           forest.trees().empty() ? "The forest has not been trained."
                                  : "The forest does not know its training data (a model that "
                                    "was saved without it).");
  }
  // The cheap size tests come first, and the fingerprint, which has to go through the data, is
  // computed only when they pass. X needs exactly the training's column count here, while
  // checkColumns also lets wider matrices through.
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
  // Extra columns are accepted: a forest of 5 dimensions takes an X of 5 or 8 columns and refuses
  // one of 4.
  if (X.cols() < dimensionality) {
    refuse("tarvic:invalidSamples", "X must have at least " + std::to_string(dimensionality) +
                                        " columns, as many as the training data had.");
  }
}

// The probabilities of "quantiles": real numbers in [0, 1], any shape.
std::vector<double> probabilitiesArgument(const mxArray* array) {
  // These tests must come before mxGetPr is read: in a sparse array it holds just the stored
  // entries, fewer than the number of elements that the copy below runs over.
  if (!mxIsDouble(array) || mxIsComplex(array) || mxIsSparse(array)) {
    refuse("tarvic:invalidParameter", "The probabilities p must be real doubles.");
  }
  const double* p = mxGetPr(array);
  std::vector<double> values(p, p + mxGetNumberOfElements(array));
  for (const double value : values) {
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // too.
    if (!(value >= 0.0 && value <= 1.0)) {
      refuse("tarvic:invalidParameter",
             "The probabilities p must lie in [0, 1]; one is " + numberText(value) + ".");
    }
  }
  return values;
}

// The positions in forest.trees() of the trees of the given indices (as "info" gives
// them), in their order; a tree the forest does not hold is refused with `identifier`.
std::vector<int32_t> positionsOfIndices(const Ensemble& forest, const double* indices, size_t count,
                                        const char* identifier) {
  const auto& trees = forest.trees();
  std::vector<int32_t> positions;
  positions.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    const double index = indices[k];
    // The binary search relies on the forest keeping its trees in ascending order of index. With
    // trees 1, 3 and 7, index 3 gives position 1.
    const auto held = std::lower_bound(
        trees.begin(), trees.end(), index,
        [](const std::unique_ptr<Tree>& tree, double i) { return tree->index() < i; });
    // lower_bound finds the first tree not below the index, which need not be the one asked for.
    // With trees 1, 3 and 7, both 4 and 5.5 stop at tree 7 and are refused, and 8 reaches the end.
    // A NaN stops at the first tree and differs from its index, so it is refused as well.
    if (held == trees.end() || (*held)->index() != index) {
      refuse(identifier, "Tree " + numberText(index) +
                             " is not a tree of the forest (its trees are those that \"info\" "
                             "lists).");
    }
    positions.push_back(static_cast<int32_t>(held - trees.begin()));
  }
  return positions;
}

// The positions in forest.trees() of the trees that `array` lists by their indices (as
// "info" gives them), ascending; nullopt for [] (every tree).
std::optional<std::vector<int32_t>> treePositionsArgument(const Ensemble& forest,
                                                          const mxArray* array) {
  // An empty list means every tree, not none. The callers tell the two apart by nullopt, so it
  // must not be turned into an empty vector.
  if (isEmptyDouble(array)) return std::nullopt;
  if (!mxIsDouble(array) || mxIsComplex(array) || mxIsSparse(array)) {
    refuse("tarvic:invalidTreeRange",
           "The trees must be real doubles, tree indices as \"info\" "
           "gives them, or [] for all.");
  }
  std::vector<int32_t> positions = positionsOfIndices(
      forest, mxGetPr(array), mxGetNumberOfElements(array), "tarvic:invalidTreeRange");
  // Ascending positions are also ascending indices, whatever order the caller used: in a forest of
  // trees 1, 3 and 7, the list 7, 1 becomes positions 0, 2. The test for duplicates below needs
  // equal positions side by side, and partialTrees takes the first position as the smallest.
  std::sort(positions.begin(), positions.end());
  const auto twice = std::adjacent_find(positions.begin(), positions.end());
  if (twice != positions.end()) {
    // The position is turned back into the tree's index, the number the caller knows it by.
    refuse("tarvic:invalidTreeRange",
           "Tree " + std::to_string(forest.trees()[static_cast<size_t>(*twice)]->index()) +
               " is listed twice.");
  }
  return positions;
}

// The partial results of "oob" and the permutation importance: what the call before gave
// as its last output, for a call over later trees to go on from. `trees` lists the trees
// they hold (as "info" gives them, ascending), the other fields their sums.
[[noreturn]] void refusePartial(const std::string& what) {
  // `what` continues the sentence after "The partial results", so it starts with a verb, as in
  // "are no struct".
  refuse("tarvic:invalidPartial", "The partial results " + what +
                                      " (they must be the last output of the call before, "
                                      "or [] for none).");
}

// The field `name` of a partial: a real, full matrix of `type`, rows x cols.
const mxArray* partialField(const mxArray* partial, const char* name, mxClassID type, size_t rows,
                            size_t cols) {
  const mxArray* field = mxGetField(partial, 0, name);
  // The exact shape matters because the callers then copy rows x cols values from the field
  // without a further test. A field that the struct lacks comes back from mxGetField as null and
  // is refused the same way.
  if (field == nullptr || mxGetClassID(field) != type || mxIsComplex(field) || mxIsSparse(field) ||
      mxGetNumberOfDimensions(field) != 2 || mxGetM(field) != rows || mxGetN(field) != cols) {
    refusePartial(std::string("need a field ") + name + " of " + std::to_string(rows) + " x " +
                  std::to_string(cols) + (type == mxSINGLE_CLASS ? " single" : " double") +
                  " values");
  }
  return field;
}

// The positions of a partial's trees, ascending, all before the first of `positions`.
std::vector<int32_t> partialTrees(const Ensemble& forest, const mxArray* partial,
                                  const std::vector<int32_t>& positions) {
  // The struct test comes first because the fields are read by name from here on.
  if (!mxIsStruct(partial) || mxGetNumberOfElements(partial) != 1) refusePartial("are no struct");
  const mxArray* trees = mxGetField(partial, 0, "trees");
  if (trees == nullptr || !mxIsDouble(trees) || mxIsComplex(trees) || mxIsSparse(trees)) {
    refusePartial("need a field trees of tree indices");
  }
  // Unlike a list of trees from the caller, this one is not sorted: its order says which values
  // belong to which tree, so a wrong order has to be refused.
  std::vector<int32_t> held = positionsOfIndices(
      forest, mxGetPr(trees), mxGetNumberOfElements(trees), "tarvic:invalidPartial");
  // greater_equal finds a neighbour that is equal or smaller, so the list must rise strictly:
  // positions 0, 1, 1 and 0, 2, 1 are both refused.
  if (std::adjacent_find(held.begin(), held.end(), std::greater_equal<>()) != held.end()) {
    refusePartial("list their trees out of order");
  }
  // Both lists ascend, so comparing the last held tree with the first new one settles it for all
  // of them. If the partial holds positions 0 to 4, the new trees may start at 5; starting at 4
  // would count that tree twice.
  if (!held.empty() && !positions.empty() && held.back() >= positions.front()) {
    refuse("tarvic:invalidTreeRange",
           "The trees must come after those of the partial results (the last of them is tree " +
               std::to_string(forest.trees()[static_cast<size_t>(held.back())]->index()) + ").");
  }
  return held;
}

// The row of the indices of the trees at `before`, then at `positions`.
OwnedArray treeIndicesRow(const Ensemble& forest, const std::vector<int32_t>& before,
                          const std::vector<int32_t>& positions) {
  std::vector<double> indices;
  indices.reserve(before.size() + positions.size());
  // Earlier trees come first. As partialTrees lets only later trees follow them, the joined row
  // ascends and passes its order test when the next call brings it back.
  for (const std::vector<int32_t>* list : {&before, &positions}) {
    for (const int32_t at : *list) {
      indices.push_back(forest.trees()[static_cast<size_t>(at)]->index());
    }
  }
  return doubleRow(indices);
}

OwnedArray partialStruct(const std::vector<const char*>& names) {
  // mxCreateStructMatrix takes a pointer to names that are not const, which a const vector cannot
  // give, hence the copy.
  std::vector<const char*> fields = names;
  return OwnedArray(mxCreateStructMatrix(1, 1, static_cast<int>(fields.size()), fields.data()));
}

// The running sums of a partial of "oob" over `trees` trees: rows x classes.
OutOfBagSums outOfBagSumsOf(const mxArray* partial, int32_t rows, int32_t classes, size_t trees) {
  const auto r = static_cast<size_t>(rows);
  const mxArray* sums =
      partialField(partial, "sums", mxSINGLE_CLASS, r, static_cast<size_t>(classes));
  const mxArray* counts = partialField(partial, "counts", mxDOUBLE_CLASS, r, 1);
  const mxArray* losses = partialField(partial, "losses", mxDOUBLE_CLASS, r, 1);
  // Rounded up, so that a last block that is not full counts too: one row more than two full
  // blocks gives 3, and 0 rows give 0.
  const size_t blocks = (r + kLossBlockRows - 1) / kLossBlockRows;
  const mxArray* made = partialField(partial, "made", mxDOUBLE_CLASS, blocks, 1);
  OutOfBagSums running;
  const auto* sumData = static_cast<const float*>(mxGetData(sums));
  running.sums.assign(sumData, sumData + r * static_cast<size_t>(classes));
  running.counts.resize(r);
  const double* countData = mxGetPr(counts);
  for (size_t k = 0; k < r; ++k) {
    const double count = countData[k];
    // A row can be out of bag for at most as many trees as the partial lists. With 5 trees, 0 to 5
    // pass, while 6, 2.5 and NaN are refused. This also keeps the conversion to int32_t below
    // within range.
    if (!(count >= 0.0 && count <= static_cast<double>(trees) && count == std::trunc(count))) {
      refusePartial("count " + numberText(count) + " trees for row " + std::to_string(k + 1) +
                    ", of " + std::to_string(trees));
    }
    running.counts[k] = static_cast<int32_t>(count);
  }
  const double* lossData = mxGetPr(losses);
  running.losses.assign(lossData, lossData + r);
  running.made.assign(mxGetPr(made), mxGetPr(made) + blocks);
  return running;
}

// The partial of "oob" after the trees at `before`, then at `positions`.
OwnedArray outOfBagPartial(const Ensemble& forest, const std::vector<int32_t>& before,
                           const std::vector<int32_t>& positions, const OutOfBagSums& running,
                           int32_t rows, int32_t classes) {
  // Each row takes 4 bytes per class for its sums and 16 for its count and its loss, two doubles:
  // 1000 rows of 3 classes need 28000 bytes.
  requireMemory(sizeProduct(sizeOf(rows), sizeSum(sizeProduct(sizeOf(classes), 4), 16)),
                "The partial results");
  OwnedArray partial = partialStruct({"trees", "sums", "counts", "losses", "made"});
  // mxSetField hands the array to the struct, which then destroys it together with its other
  // fields. Hence the release here, and if a later step throws, `partial` frees everything set so
  // far.
  mxSetField(partial.get(), 0, "trees", treeIndicesRow(forest, before, positions).release());
  const auto r = static_cast<size_t>(rows);
  mxArray* sums = mxCreateNumericMatrix(r, static_cast<size_t>(classes), mxSINGLE_CLASS, mxREAL);
  // Set at once, before it is filled and before the next array is made, so that the struct owns it
  // from the start.
  mxSetField(partial.get(), 0, "sums", sums);
  std::copy(running.sums.begin(), running.sums.end(), static_cast<float*>(mxGetData(sums)));
  mxArray* counts = mxCreateDoubleMatrix(r, 1, mxREAL);
  mxSetField(partial.get(), 0, "counts", counts);
  std::copy(running.counts.begin(), running.counts.end(), mxGetPr(counts));
  mxArray* losses = mxCreateDoubleMatrix(r, 1, mxREAL);
  mxSetField(partial.get(), 0, "losses", losses);
  std::copy(running.losses.begin(), running.losses.end(), mxGetPr(losses));
  // The length must be the number of loss blocks of these rows, since outOfBagSumsOf demands that
  // when the struct comes back.
  mxArray* made = mxCreateDoubleMatrix(running.made.size(), 1, mxREAL);
  mxSetField(partial.get(), 0, "made", made);
  std::copy(running.made.begin(), running.made.end(), mxGetPr(made));
  return partial;
}

// A pass of "oob" or "error" over a run of trees: those of input 5 ([]: all) going on from
// the partial results of input 6 ([] or none: no trees before), by pass(positions, running);
// its partial results into `partial` where output `slot` is asked for. nullopt for a call
// that neither lists trees nor asks for partial results.
template <typename Pass>
std::optional<OutOfBag> passOverRun(const Call& call, const Ensemble& forest, int32_t rows,
                                    int slot, OwnedArray& partial, Pass&& pass) {
  // Input 5 exists from 6 inputs on. With nullopt the caller takes its plain path over the whole
  // forest, which keeps no running sums.
  if (call.nrhs < 6 && !call.wants(slot)) return std::nullopt;
  std::optional<std::vector<int32_t>> listed;
  if (call.nrhs >= 6) listed = treePositionsArgument(forest, call.prhs[5]);
  const std::vector<int32_t> positions = listed ? *std::move(listed) : allPositions(forest);
  const int32_t classes = forest.params().numClasses;
  std::vector<int32_t> before;
  OutOfBagSums running;
  if (call.nrhs >= 7 && !isEmptyDouble(call.prhs[6])) {
    // The trees are read first because their number is the upper limit for the counts that
    // outOfBagSumsOf checks.
    before = partialTrees(forest, call.prhs[6], positions);
    running = outOfBagSumsOf(call.prhs[6], rows, classes, before.size());
  }
  // The pass gets `running` by reference and adds its trees to it, so the partial results must be
  // written after it and not before. They list the earlier trees and the new ones, as the sums
  // cover both.
  OutOfBag result = pass(positions, running);
  if (call.wants(slot))
    partial = outOfBagPartial(forest, before, positions, running, rows, classes);
  return result;
}

// The optional cost matrix of "oob", "error" and "importance" at input `at`: numClasses x
// numClasses real doubles, finite, of a forest of class indices; none where absent or [].
Costs costsArgument(const Ensemble& forest, const Call& call, int at) {
  // Empty costs stand for no cost matrix. This test comes before that of the labels, so a
  // regression forest can be given [] to reach the inputs after it.
  if (call.nrhs <= at || isEmptyDouble(call.prhs[at])) return {};
  const mxArray* array = call.prhs[at];
  const Params& p = forest.params();
  if (nodeTypeOf(p).labels.values != LabelRule::Values::kClassIndices) {
    refuse("tarvic:invalidParameter",
           "A cost matrix applies to forests of class labels (\"classification\") only.");
  }
  const auto classes = static_cast<size_t>(p.numClasses);
  // The size must be settled before the copy below, which reads classes x classes values.
  if (!mxIsDouble(array) || mxIsComplex(array) || mxIsSparse(array) || mxGetM(array) != classes ||
      mxGetN(array) != classes) {
    refuse("tarvic:invalidParameter", "The cost matrix must be " + std::to_string(classes) + " x " +
                                          std::to_string(classes) + " real doubles.");
  }
  const double* values = mxGetPr(array);
  // The values keep the host's order, column after column.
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
  // Checked before anything is allocated; the forest reads its features from these columns.
  checkColumns(forest, X);
  // The level limit ([] or Inf: none) and the trees ([]: all); inputs after are ignored.
  std::optional<int32_t> levels;
  if (call.nrhs >= 4 && !isEmptyDouble(call.prhs[3])) levels = levelLimitArgument(call.prhs[3]);
  std::optional<std::vector<int32_t>> positions;
  if (call.nrhs >= 5) positions = treePositionsArgument(forest, call.prhs[4]);

  const int32_t classes = forest.params().numClasses;
  const bool withSpread = call.wants(1);
  // 4 bytes per single: 1000 rows of 3 classes take 12000 bytes, and the spread, which has the
  // same shape, doubles that below.
  const uint64_t outBytes = sizeProduct(sizeProduct(sizeOf(X.rows()), sizeOf(classes)), 4);
  // -1 tells predictionBytes that no trees were listed, as distinct from a count of listed trees.
  const int32_t trees = positions ? static_cast<int32_t>(positions->size()) : -1;
  // The demand is tested before the first output is made, so a refusal comes before any large
  // allocation.
  requireMemory(sizeSum(sizeProduct(outBytes, withSpread ? 2 : 1),
                        forest.predictionBytes(X.rows(), withSpread, trees)),
                "The prediction");
  const auto single = [&] {
    return OwnedArray(mxCreateNumericMatrix(static_cast<size_t>(X.rows()),
                                            static_cast<size_t>(classes), mxSINGLE_CLASS, mxREAL));
  };
  OwnedArray result = single();
  // The view lies over the host array's own memory, so the forest writes its prediction straight
  // into the output. `result` must therefore stay alive until the forest is done.
  MatrixView out(X.rows(), classes, static_cast<float*>(mxGetData(result.get())));
  // Listed trees go through testTrees, with or without a spread or a level limit. Without a list,
  // the spread, the limit and the plain case each have their own method. Where a method needs a
  // limit and none was given, INT32_MAX stands for no limit.
  if (positions) {
    OwnedArray spreadResult = withSpread ? single() : nullptr;
    std::optional<MatrixView> spread;
    if (withSpread) {
      spread.emplace(X.rows(), classes, static_cast<float*>(mxGetData(spreadResult.get())));
    }
    // A null pointer tells testTrees that no spread is wanted.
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
  // Outputs are handed over only after the forest has finished. If it throws, the owners destroy
  // the arrays.
  call.plhs[0] = result.release();
}

// Q = tarvic('quantiles', h, X, p, Xtrain, Ytrain); X 'oob': the training rows out of bag.
void quantilesCommand(const Call& call) {
  const Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  const Params& params = forest.params();
  // Quantiles are taken of a single response per row, so class labels, gains and several outputs
  // are refused before any other input is read.
  if (nodeTypeOf(params).labels.values != LabelRule::Values::kResponses || params.numClasses != 1) {
    refuse("tarvic:invalidParameter",
           "\"quantiles\" needs a regression forest of one output (numClasses 1).");
  }
  // Text in place of a matrix selects the training rows. It must be exactly 'oob', so that another
  // text is refused and not read as data.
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
  // The training data sits at inputs 4 and 5 here, after X and p, not at the default 2 and 3.
  const TrainingData data = trainingDataOf(forest, call, 4);
  const int32_t rows = outOfBag ? data.X.rows() : X.rows();
  // The output takes 4 bytes per row and probability, so 200 rows at 3 probabilities need 2400
  // bytes, on top of what quantileBytes gives for the work itself.
  requireMemory(sizeSum(sizeProduct(sizeProduct(sizeOf(rows), sizeOf(p.size())), 4),
                        quantileBytes(forest, rows, data.X.rows())),
                "The quantiles");
  OwnedArray result(
      mxCreateNumericMatrix(static_cast<size_t>(rows), p.size(), mxSINGLE_CLASS, mxREAL));
  MatrixView out(rows, static_cast<int32_t>(p.size()),
                 static_cast<float*>(mxGetData(result.get())));
  // For 'oob' the rows asked about are those of data.X, so X was left unset above and must not be
  // used on this path.
  if (outOfBag) {
    outOfBagQuantiles(forest, p, data.X, data.labels, out);
  } else {
    predictQuantiles(forest, X, p, data.X, data.labels, out);
  }
  call.plhs[0] = result.release();
}

// [shares, err, curve, partial] = tarvic('oob', h, X, labels[, costs[, trees[, partial]]])
void outOfBagCommand(const Call& call) {
  const Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  // Which rows are out of bag is a matter of the forest's own training, so only that data is
  // accepted, unlike in "error".
  const TrainingData data = trainingDataOf(forest, call);
  const int32_t classes = forest.params().numClasses;
  const int32_t rows = data.X.rows();
  const Costs costs = costsArgument(forest, call, 4);
  OwnedArray partial;
  // Slot 3 is the fourth output, the partial results. The curve is requested from the pass only if
  // output 2 is asked for.
  std::optional<OutOfBag> run =
      passOverRun(call, forest, rows, 3, partial,
                  [&](const std::vector<int32_t>& positions, OutOfBagSums& running) {
                    return outOfBagOfTrees(forest, data.X, data.labels, call.wants(2), costs,
                                           positions, running);
                  });
  // An empty `run` means that neither trees nor partial results were involved, and the whole
  // forest is evaluated in one go.
  const OutOfBag oob =
      run ? *std::move(run) : outOfBag(forest, data.X, data.labels, call.wants(2), costs);
  OwnedArray shares(mxCreateNumericMatrix(static_cast<size_t>(rows), static_cast<size_t>(classes),
                                          mxSINGLE_CLASS, mxREAL));
  std::copy(oob.shares.begin(), oob.shares.end(), static_cast<float*>(mxGetData(shares.get())));
  OwnedArray error(call.wants(1) ? mxCreateDoubleScalar(oob.error) : nullptr);
  OwnedArray curve = call.wants(2) ? doubleRow(oob.curve) : nullptr;
  // Every array exists by now and only releases follow, so the outputs are set together or, after
  // a failure, not at all.
  call.plhs[0] = shares.release();
  if (error != nullptr) call.plhs[1] = error.release();
  if (curve != nullptr) call.plhs[2] = curve.release();
  if (partial != nullptr) call.plhs[3] = partial.release();
}

// [err, curve, partial] = tarvic('error', h, X, labels[, costs[, trees[, partial]]]): the
// forest's mean loss on any data, and that of its first k trees; of listed trees as "oob".
void errorCommand(const Call& call) {
  const Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  const MatrixView X = singleMatrixView(call.prhs[2], "tarvic:invalidSamples", "X");
  checkColumns(forest, X);
  const MatrixView labels = singleMatrixView(call.prhs[3], "tarvic:invalidLabels", "The labels");
  // Any data may come here, with no fingerprint to vouch for it, so the shape and values of the
  // labels are checked against the node type before the pass reads them.
  checkLabels(labels, X, forest.params());
  const Costs costs = costsArgument(forest, call, 4);
  OwnedArray partial;
  // Slot 2 here, not 3 as in "oob", because this command has no shares output and the others move
  // up by one.
  std::optional<OutOfBag> run = passOverRun(
      call, forest, X.rows(), 2, partial,
      [&](const std::vector<int32_t>& positions, OutOfBagSums& running) {
        return predictionErrorOfTrees(forest, X, labels, call.wants(1), costs, positions, running);
      });
  const OutOfBag result =
      run ? *std::move(run) : predictionError(forest, X, labels, call.wants(1), costs);
  OwnedArray error(mxCreateDoubleScalar(result.error));
  OwnedArray curve = call.wants(1) ? doubleRow(result.curve) : nullptr;
  call.plhs[0] = error.release();
  if (curve != nullptr) call.plhs[1] = curve.release();
  if (partial != nullptr) call.plhs[2] = partial.release();
}

// imp = tarvic('importance', h) (impurity); [imp, partial] = tarvic('importance', h, X,
// labels[, costs[, trees[, partial]]]) (permutation, a second row of standard errors).
void importanceCommand(const Call& call) {
  const Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  // Two inputs ask for the impurity importance and four or more for the permutation one. Exactly
  // three is X without its labels, which fits neither.
  if (call.nrhs == 3) refuse("tarvic:notEnoughInputs", "\"importance\" needs X with the labels.");
  if (call.nrhs >= 4) {
    const TrainingData data = trainingDataOf(forest, call);
    std::optional<std::vector<int32_t>> listed;
    if (call.nrhs >= 6) listed = treePositionsArgument(forest, call.prhs[5]);
    const std::vector<int32_t> positions = listed ? *std::move(listed) : allPositions(forest);
    // The max keeps a negative dimensionality from turning into a huge size_t.
    const auto d = static_cast<size_t>(std::max(forest.params().dimensionality, 0));
    std::vector<int32_t> before;
    std::vector<double> increases;
    if (call.nrhs >= 7 && !isEmptyDouble(call.prhs[6])) {
      before = partialTrees(forest, call.prhs[6], positions);
      // One column per earlier tree and one row per feature, so the partial must have exactly d x
      // before.size() values.
      const mxArray* earlier =
          partialField(call.prhs[6], "increases", mxDOUBLE_CLASS, d, before.size());
      increases.assign(mxGetPr(earlier), mxGetPr(earlier) + d * before.size());
    }
    // The cost matrix is read as an argument of this call, so a bad one is refused before the
    // permutations start.
    const std::vector<double> own = permutationIncreases(forest, data.X, data.labels,
                                                         costsArgument(forest, call, 4), positions);
    // The new columns go behind the earlier ones, in the same order as the tree indices. With d =
    // 4, 2 earlier and 3 new trees, 8 values grow to 20, a 4 x 5 matrix.
    increases.insert(increases.end(), own.begin(), own.end());
    // Computed from the increases of the earlier and the new trees together, so the result covers
    // all trees so far and not just this call's.
    const PermutationImportance importance = importanceOfIncreases(increases, d);
    OwnedArray out(mxCreateDoubleMatrix(2, d, mxREAL));
    double* at = mxGetPr(out.get());
    // The host stores column after column, so each feature takes two neighbouring values: feature
    // 3, counted from 0, has its mean at 6 and its standard error at 7.
    for (size_t f = 0; f < d; ++f) {
      at[2 * f] = importance.mean[f];
      at[2 * f + 1] = importance.standardError[f];
    }
    // Made before plhs[0] is set, while `out` still owns the importance, so a failure here frees
    // both.
    if (call.wants(1)) {
      OwnedArray partial = partialStruct({"trees", "increases"});
      mxSetField(partial.get(), 0, "trees", treeIndicesRow(forest, before, positions).release());
      mxArray* columns = mxCreateDoubleMatrix(d, before.size() + positions.size(), mxREAL);
      mxSetField(partial.get(), 0, "increases", columns);
      std::copy(increases.begin(), increases.end(), mxGetPr(columns));
      call.plhs[1] = partial.release();
    }
    call.plhs[0] = out.release();
    return;
  }
  // Partial results exist only for the permutation importance, so a second output is refused here.
  if (call.wants(1)) {
    refuse("tarvic:tooManyOutputs",
           "\"importance\" gives 1 output without X and the labels; 2 were asked for.");
  }
  const std::vector<double> importance = impurityImportance(forest);
  // An empty result is an error only if the forest has trees. An untrained forest passes this test
  // and gets whatever doubleRow makes of an empty list.
  if (importance.empty() && !forest.trees().empty()) {
    refuse("tarvic:noImportance",
           "The forest holds no impurity importance (a model that was saved without it).");
  }
  call.plhs[0] = doubleRow(importance).release();
}

}  // namespace tarvic::commands
