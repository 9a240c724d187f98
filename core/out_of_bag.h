// What a forest tells of itself on its training data: each sample's prediction by the
// trees that did not see it (out of bag), the error of those predictions, and which
// features matter (importance). Nothing is stored per sample: a tree's in-bag samples are
// drawn again from its seed, exactly as its training drew them.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ensemble.h"
#include "core/node_types.h"

namespace tarvic {

// The loss of a prediction (`classes` shares or means) of a training sample, as the node
// type's table row measures it (NodeType::predictionLoss): for the classification types 1
// where the class of the largest share (the first of equal ones; NaN is never right) is
// wrong, else 0; for regression the squared error averaged over the outputs. Labels that
// weigh their samples (LabelRule::weighted) multiply it by the sample's weight.
double predictionLoss(const NodeType& type, const MatrixView& labels, int32_t row,
                      const float* prediction, int32_t classes);

// A classification forest's predictions by their least expected cost: costs(i, j), at
// costs[i + j * classes], the cost of predicting class j for a sample of class i; the
// prediction of shares s is the class j of the least sum over i of s_i costs(i, j) (in
// double, in class order; the first of equal ones, none where a share is NaN). Empty: the
// class of the largest share.
using Costs = std::vector<double>;

// The class of least expected cost of `classes` shares; -1 where a share is NaN.
int32_t leastCostClass(const float* shares, int32_t classes, const Costs& costs);

struct OutOfBag {
  // Per training sample and class (or output), the mean share (or mean) of the trees
  // whose root sample list does not hold the sample, in tree order; NaN where every tree
  // holds it.
  std::vector<float> shares;  // rows x numClasses, column-major
  // The mean loss (predictionLoss) over the samples that some tree left out: the share of
  // wrong predictions, or the mean squared error (over weighted samples, the weighted
  // mean: the weights of wrong predictions over those of all). The losses are added in row order
  // within blocks of 1024 rows, the blocks' sums in block order, in double (whole numbers for the
  // classification types, so exact). NaN where no tree left a sample out (all samples as the
  // sampling mode).
  double error = 0.0;
  // The error of the forest's first k trees, k = 1 to the number of trees it holds (in
  // index order; a forest with gaps has no entry for a tree it lacks), where asked for.
  std::vector<double> curve;
};

// Of the training data X and labels (the caller checks the fingerprint); labels as given
// to the training, before any pair-cost table. The curve costs a prediction of every
// sample after every tree that leaves it out. With costs (class indices only), a
// prediction is wrong where its class of least expected cost is not the label's.
OutOfBag outOfBag(const Ensemble& forest, const MatrixView& X, const MatrixView& labels,
                  bool withCurve = true, const Costs& costs = {});

// Every position of forest.trees(): a run of the whole forest.
std::vector<int32_t> allPositions(const Ensemble& forest);

// Where an out-of-bag pass stands after some trees, for a pass over later trees to go on
// from: per training row, the sum of the shares (or means) of those trees that left it out
// (added in tree order, as the pass adds them), their count, and the loss of their mean
// (0 where there is none); per block of 1024 rows, the weight of its rows predicted so far
// (their count, or their weights' sum), added in the order the pass first predicted them.
inline constexpr int32_t kLossBlockRows = 1024;
struct OutOfBagSums {
  std::vector<float> sums;      // rows x numClasses, column-major
  std::vector<int32_t> counts;  // rows
  std::vector<double> losses;   // rows
  std::vector<double> made;     // blocks
};

// outOfBag of the trees at `positions` of forest.trees() (ascending) alone, going on from
// `running` (empty: no trees before) and leaving in it the sums after them; the curve has
// an entry per listed tree. Passes over consecutive runs of trees, each going on from the
// one before, give the bits of one pass over all of them: only each tree's own in-bag list
// is drawn, so no pass draws a tree twice.
OutOfBag outOfBagOfTrees(const Ensemble& forest, const MatrixView& X, const MatrixView& labels,
                         bool withCurve, const Costs& costs, const std::vector<int32_t>& positions,
                         OutOfBagSums& running);

// The same of any data, where every tree predicts every row: shares are the forest's
// prediction (as Ensemble::test gives it), `error` its mean loss and `curve` that of the
// forest's first k trees, all in one pass over the trees; the same on any number of
// threads. Labels as the training takes them.
OutOfBag predictionError(const Ensemble& forest, const MatrixView& X, const MatrixView& labels,
                         bool withCurve = true, const Costs& costs = {});
// The same of the trees at `positions` going on from `running`, as outOfBagOfTrees.
OutOfBag predictionErrorOfTrees(const Ensemble& forest, const MatrixView& X,
                                const MatrixView& labels, bool withCurve, const Costs& costs,
                                const std::vector<int32_t>& positions, OutOfBagSums& running);

// Mean decrease in impurity per feature: each tree's split gains (weighted by their nodes'
// sample counts where impurities are per sample, see ImpurityScale), per feature, normalised to sum
// 1 over the features (a tree of no positive total gives zeros), averaged over the trees. Empty
// when a tree has no importance (a forest read from a model that had none).
std::vector<double> impurityImportance(const Ensemble& forest);

// Permutation importance on the out-of-bag samples: per tree, the increase of its mean loss
// (predictionLoss: its drop in accuracy, or the rise of its mean squared error) on its
// out-of-bag samples when feature f's values are permuted among them (permutations
// drawn from the tree's seed and f), averaged over the trees that have out-of-bag
// samples, with its standard error (the trees' sample standard deviation over the square
// root of their number; NaN below two trees). Every tree's result is its own, so the
// result is the same on any number of threads and for any cut of the forest into parts.
struct PermutationImportance {
  std::vector<double> mean;
  std::vector<double> standardError;
};
PermutationImportance permutationImportance(const Ensemble& forest, const MatrixView& X,
                                            const MatrixView& labels, const Costs& costs = {});

// Its parts: per tree at `positions` of forest.trees(), the increase of its mean loss per
// feature (dimensionality x positions.size(), column-major: a column per tree; 0 for a
// feature it does not split on, NaN throughout for a tree without out-of-bag samples) ...
std::vector<double> permutationIncreases(const Ensemble& forest, const MatrixView& X,
                                         const MatrixView& labels, const Costs& costs,
                                         const std::vector<int32_t>& positions);
// ... and the mean and standard error per feature of such columns, over the trees in column
// order: the columns of runs of trees put side by side give the importance of one call.
PermutationImportance importanceOfIncreases(const std::vector<double>& increases, size_t d);

}  // namespace tarvic
