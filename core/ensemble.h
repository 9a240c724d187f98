// The forest: an ordered list of trees and the forest's parameters. Trains its trees on
// threads that take them as they come free, and predicts by averaging their per-class
// outputs in tree order, so results do not depend on the number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/params.h"
#include "core/tree.h"

namespace tarvic {

// Below this many rows times trees a prediction, and below this many samples times trees
// a training, runs on the calling thread alone: about 2 ms of work on one thread, where
// waking threads costs 10 to 50 us on an idle machine, and more on a busy one. Measured
// with core_bench --latency 1.
inline constexpr int64_t kSerialPredictionWork = int64_t{1} << 14;
inline constexpr int64_t kSerialTrainingWork = int64_t{1} << 14;
// The draws of a node's search (numFeatureTrials x (1 + numThresholdTrials)) that the
// training limit was measured with: 6 features of 40, 1 threshold.
inline constexpr int64_t kSerialTrainingDraws = 12;

// Many draws make few samples much work: above this weighed work (see trainingWork, about
// 30 ms on one thread) a training takes the team even with fewer samples times trees than
// the limit above. It is higher than that limit since a team of all threads must be
// scheduled, 8 to 40 ms on a busy machine, and a training of few trees gains at most their
// number.
inline constexpr double kSerialTrainingDrawsWork = double{kSerialTrainingWork} * 16;

// A training's work in samples times trees at the measure's draws: times (d + D) / 2D for
// d draws per search and the measure's D where that is more than 1. A sample costs about as
// much for its draws as for the rest at D (core_bench --latency 1 with 20040 draws: 63 to
// 107 us per sample and tree, from 10 to 1000 samples); in double, since it may pass 2^63.
double trainingWork(const Params& params, int32_t rows, int32_t trees);

// Whether a training of `trees` trees on `rows` samples grows them on the calling thread.
bool smallTraining(const Params& params, int32_t rows, int32_t trees);

// The threads that such a training grows its trees on: one for a small training, else one
// for every half of the small training's work, at least two, at most one a tree and
// threadCount().
int32_t trainingThreads(const Params& params, int32_t rows, int32_t trees);

// How a prediction is cut into pieces: chunks of rows, each walked by blocks of trees, on
// up to `threads` threads; blocks of trees take windows of windowChunks chunks at a time
// (0: as many as the kept nodes allow).
struct PredictionCut {
  int32_t threads;
  int32_t chunkRows;
  int32_t blockTrees;
  int32_t windowChunks = 0;
};

class Ensemble {
 public:
  explicit Ensemble(Params forestParams) : params_(std::move(forestParams)) {}
  // A forest as a model file holds it: trees in ascending order of their indices, every
  // one grown from (a copy of) these parameters; `seed` and `fingerprint` the training's.
  Ensemble(Params forestParams, uint32_t seed, uint64_t fingerprint,
           std::vector<std::unique_ptr<Tree>> trees)
      : trees_(std::move(trees)),
        params_(std::move(forestParams)),
        seed_(seed),
        fingerprint_(fingerprint) {}
  Ensemble(const Ensemble&) = delete;
  Ensemble& operator=(const Ensemble&) = delete;

  // Grows trees firstTree to firstTree + treeCount - 1 (all numTrees by default) of the
  // forest that `seed` defines on X and the labels, and puts them in place of the old ones
  // only when all of them grew: on any exception (out of memory included) the forest is
  // left exactly as it was. A tree is the same whichever range grows it. For
  // "costsensitive" the label view gains its pair-cost table (the view owns it).
  // Throws std::invalid_argument for a nodeType that names no node type.
  // Preconditions (unchecked): dimensionality = columns of X >= 1; labels as the node
  // type needs them, with as many rows as X; 0 <= firstTree, 0 <= treeCount,
  // firstTree + treeCount <= numTrees. Trains on fewer threads than it would where memory
  // holds the workspaces of fewer (the same trees: a tree depends only on its seed), and
  // refuses where it does not hold one thread's.
  void train(const MatrixView& X, MatrixView& labels, uint32_t seed, int32_t firstTree = 0,
             int32_t treeCount = -1);
  // The seed of the last training (0 before any), and its data's fingerprint (0 before
  // any, or unknown for a forest from a model that had none).
  uint32_t seed() const { return seed_; }
  uint64_t fingerprint() const { return fingerprint_; }
  // The threads of the last training in this process (0 before any), and those it would
  // have taken had memory held their workspaces (the fewer of threadCount() and its trees;
  // 1 for a small training).
  struct TrainingThreads {
    int32_t used = 0;
    int32_t wanted = 0;
  };
  TrainingThreads lastTrainingThreads() const { return trainingThreads_; }

  // A new forest of all the parts' trees, in index order: equal, in every bit, to the
  // forest that one training of all their trees grows. Parts may differ in their number
  // of trees (the forest's is the largest) unless their trees depend on it, so that a
  // forest grows by a part of a larger one. Throws MergeError where the parts cannot be
  // one forest.
  static std::unique_ptr<Ensemble> merge(const std::vector<const Ensemble*>& parts);
  // The same, moving the parts' trees instead of copying them: the parts are left
  // without trees, or as they were where merge would throw.
  static std::unique_ptr<Ensemble> mergeMoving(const std::vector<Ensemble*>& parts);

  // Sum of the trees' node counts, in list order.
  double nodeCount() const;

  // out (rows(X) x numClasses) = the average over all trees of their predictions; NaN
  // everywhere when the forest has no trees. X needs at least dimensionality columns.
  void test(const MatrixView& X, MatrixView& out) const;
  // As test, with every tree stopped after at most `levels` levels.
  void testToDepth(const MatrixView& X, MatrixView& out, int32_t levels) const;
  // As testToDepth (INT32_MAX levels: test), with spread (rows(X) x numClasses) the
  // population standard deviation of the trees' values (shares, or means) of every row and
  // class: sqrt(sum of (v - m)^2 / T) over the T trees, m = (sum of v) / T, both sums in
  // double in tree order, the root in double, rounded once to single. 0 where every tree
  // gives the same value; NaN without trees.
  void testWithSpread(const MatrixView& X, MatrixView& out, MatrixView& spread,
                      int32_t levels) const;
  // As testWithSpread (without the spread where it is null) of the trees at these
  // positions of trees() alone, as if they were the forest: positions ascending and
  // distinct (unchecked), so the sums are in tree order; none gives NaN.
  void testTrees(const MatrixView& X, MatrixView& out, MatrixView* spread, int32_t levels,
                 const std::vector<int32_t>& positions) const;

  // How a prediction of `rows` rows by `trees` trees of `classes` classes (with the
  // spread or not) is cut: its threads follow from its work (at most threadCount()).
  static PredictionCut predictionCut(int32_t rows, int32_t trees, int32_t classes, bool withSpread);
  // As testWithSpread (without the spread where it is null), cut as given: every cut gives
  // the same bits.
  void testCut(const MatrixView& X, MatrixView& out, MatrixView* spread, int32_t levels,
               const PredictionCut& cut) const;

  // Bytes that a training of treeCount trees on rows x columns samples needs at the least
  // on `threads` threads (saturated at kSizeOverflow), before any of it is allocated;
  // train refuses what this build cannot address (SizeError) or the memory cannot give
  // (bad_alloc). The trees of the forest that a range leaves out cost nothing.
  uint64_t trainingBytes(int32_t rows, int32_t columns, int32_t threads, uint64_t rowCopyLimit,
                         int32_t treeCount) const;
  // The most threads, up to `wanted`, whose training (trainingBytes, with its row copy's
  // limit at that many threads) fits in `available` bytes as requireMemory has it; 0 where
  // not even one thread's does.
  int32_t threadsWithinMemory(int32_t rows, int32_t columns, int32_t wanted, int32_t treeCount,
                              uint64_t available) const;
  // The most bytes the row copy of X may take on `threads` threads: no more than their
  // workspaces take anyway, or a small fixed amount.
  static uint64_t rowCopyLimitOf(int32_t threads, int32_t rows);
  // The working memory of a prediction of `rows` rows, in bytes (with the spread's sums).
  // Of `trees` trees where not all (testTrees).
  uint64_t predictionBytes(int32_t rows, bool withSpread = false, int32_t trees = -1) const;

  const Params& params() const { return params_; }
  void setDimensionality(int32_t columns) { params_.dimensionality = columns; }
  const std::vector<std::unique_ptr<Tree>>& trees() const { return trees_; }

 private:
  void predict(const MatrixView& X, MatrixView& out, int32_t levels,
               MatrixView* spread = nullptr) const;
  void predict(const std::vector<const Tree*>& trees, const MatrixView& X, MatrixView& out,
               int32_t levels, MatrixView* spread, const PredictionCut* cut = nullptr) const;

  // Where a tree of a merge comes from: which part, and its place there.
  struct TreePlace {
    size_t part;
    size_t position;
  };
  // The merged forest's parameters and its trees in index order, after every check.
  struct MergePlan {
    Params params;
    std::vector<TreePlace> order;
  };
  static MergePlan planMerge(const std::vector<const Ensemble*>& parts);

  std::vector<std::unique_ptr<Tree>> trees_;
  Params params_;
  uint32_t seed_ = 0;
  uint64_t fingerprint_ = 0;
  TrainingThreads trainingThreads_;
};

// Parts that cannot be one forest, and why ("different seeds", "tree 3 twice").
class MergeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The seed of tree `index` of the forest that `seed` defines: the high 32 bits of step
// index + 1 of a generator started at it. (rand() seeds would allow only 32768 different
// trees, and repeat trees within a forest of a few hundred.)
uint32_t treeSeedOf(uint32_t seed, int32_t index);

// Whether a tree depends on the forest's number of trees, not only on the seed, its
// index and the data: then a forest cannot grow by a part of a larger one.
bool treesDependOnForestSize(const Params& params);

// The class index lists that a training with `seed` draws (empty where its sampling needs
// none), from the calling thread's random source set as that training sets it.
ClassIndexLists classIndexListsOf(const Params& params, const MatrixView& labels, int32_t rows,
                                  uint32_t seed);

// The first class that the class lists of a training with `seed` leave without a row
// (every tree of the balanced bootstrap would then be empty), or -1: none, or a sampling
// without class lists. Labels as classIndexListsOf takes them, their class indices valid;
// draws from the calling thread's random source as that does.
int32_t classWithoutSamples(const Params& params, const MatrixView& labels, int32_t rows,
                            uint32_t seed);

// Per class, the rows of that class (the column holding the row's largest value for
// multi-column labels, a random one of them first on a tie; the first column's class index
// where classIndices). Draws from the calling thread's random source once per row when
// labels of value rows have two or more columns.
ClassIndexLists buildClassIndexLists(const MatrixView& labels, int32_t rows, int32_t numClasses,
                                     bool classIndices = false);

}  // namespace tarvic
