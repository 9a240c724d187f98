#include "core/ensemble.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "core/accumulate.h"
#include "core/fingerprint.h"
#include "core/node_types.h"
#include "core/prefetch.h"
#include "core/random.h"
#include "core/sizes.h"
#include "core/threads.h"

namespace tarvic {

namespace {

int32_t classOfValueRow(const MatrixView& labels, int32_t row, int32_t numClasses) {
  // Start from a random column so that ties do not always favour the lowest class.
  int32_t best = randomIndex(numClasses);
  float bestValue = labels(row, best);
  for (int32_t c = 0; c < numClasses; ++c) {
    const float value = labels(row, c);
    if (value > bestValue) {
      best = c;
      bestValue = value;
    }
  }
  return best;
}

// Prediction is cut into pieces, each a chunk of rows walked by a block of trees (by all
// trees on one thread, or where the trees are too few to busy a team), which threads take
// as they come free (runPieces): a thread that is descheduled delays one piece, not the
// call. A tree walks a chunk's rows together, so that its upper nodes serve them all while
// cached. A piece of all trees adds each tree's shares into its chunk's sums as soon as the
// tree has walked it; blocks of trees keep the nodes they reached, for a window of chunks
// at a time, and the piece that ends a chunk's last block adds them; in tree order either
// way.
//
// Pieces per thread, so that threads that come late or go slow still even out.
constexpr int32_t kPredictionPiecesPerThread = 8;
// A chunk has at least this many rows (the walks' pool keeps 128 in flight) where the call
// has them, and at most kPredictionMaxChunkRows, whose sums take at most
// kPredictionRunFloats (unless one row takes more);
constexpr int32_t kPredictionMinChunkRows = 64;
constexpr int32_t kPredictionMaxChunkRows = 16384;
constexpr int64_t kPredictionRunFloats = int64_t{1} << 18;
// with the spread (which reads every tree's node twice), at most this many reached nodes
// per thread. On a team, at most kPredictionReuseRows: a tree's upper nodes then serve many
// rows, where chunks of a few hundred fetched them from memory again and again.
constexpr int64_t kPredictionChunkReached = int64_t{1} << 18;
constexpr int64_t kPredictionReuseRows = 4096;
// Blocks of trees keep the node of every tree for the rows of a window: up to this many.
constexpr int64_t kPredictionSharedReached = int64_t{1} << 20;
// A thread for every this much work (rows times trees, 0.5 to 2 ms on one thread), so that
// a call wakes no more threads than it can busy: below two of them, the calling thread
// alone (kSerialPredictionWork).
constexpr int64_t kPredictionWorkPerThread = kSerialPredictionWork / 2;
// How many rows ahead a chunk's sums ask for the shares of a row's node.
constexpr int32_t kSharesAhead = 8;

int32_t ceilDiv(int64_t a, int64_t b) { return static_cast<int32_t>((a + b - 1) / b); }

}  // namespace

uint32_t treeSeedOf(uint32_t seed, int32_t index) {
  return static_cast<uint32_t>(randomStepAt(seed, static_cast<uint64_t>(index)) >> 32);
}

bool treesDependOnForestSize(const Params& params) {
  if (params.samplingMode != kBalancedBootstrap) return false;
  const NodeType* type = findNodeType(params.nodeType);
  return type != nullptr && type->balancedTreesDependOnForestSize;
}

namespace {

// The calling thread's random source as a training with `seed` starts its class lists:
// after the trees' seeds, so that the lists never change a tree's seed.
void startClassDraws(const Params& params, uint32_t seed) {
  srand(seed);
  skipRandomSteps(static_cast<uint64_t>(std::max(params.numTrees, 0)));
}

// The class whose list takes the row; rows go in order, since value rows draw.
int32_t classOfRow(const MatrixView& labels, int32_t row, int32_t numClasses, bool classIndices) {
  return classIndices || labels.cols() < 2 ? static_cast<int32_t>(labels(row, 0))
                                           : classOfValueRow(labels, row, numClasses);
}

// Whether the labels of the node type that params names hold a class index in their first
// column, whatever their columns (a weight beside it, say).
bool indexLabels(const Params& params) {
  const NodeType* type = findNodeType(params.nodeType);
  return type != nullptr && type->labels.values == LabelRule::Values::kClassIndices;
}

}  // namespace

ClassIndexLists classIndexListsOf(const Params& params, const MatrixView& labels, int32_t rows,
                                  uint32_t seed) {
  if (params.samplingMode != kBalancedBootstrap) return {};
  startClassDraws(params, seed);
  return buildClassIndexLists(labels, rows, params.numClasses, indexLabels(params));
}

ClassIndexLists buildClassIndexLists(const MatrixView& labels, int32_t rows, int32_t numClasses,
                                     bool classIndices) {
  ClassIndexLists lists(static_cast<size_t>(numClasses));
  for (int32_t i = 0; i < rows; ++i) {
    lists[static_cast<size_t>(classOfRow(labels, i, numClasses, classIndices))].push_back(i);
  }
  return lists;
}

int32_t classWithoutSamples(const Params& params, const MatrixView& labels, int32_t rows,
                            uint32_t seed) {
  if (params.samplingMode != kBalancedBootstrap) return -1;
  // The first empty class is at most `rows`, so flags up to there tell it without a list
  // per class (numClasses may be far larger than the data).
  const int32_t classes = params.numClasses;
  std::vector<char> taken(static_cast<size_t>(std::min<int64_t>(classes, int64_t{rows} + 1)), 0);
  startClassDraws(params, seed);
  for (int32_t i = 0; i < rows; ++i) {
    const auto c = static_cast<size_t>(classOfRow(labels, i, classes, indexLabels(params)));
    if (c < taken.size()) taken[c] = 1;
  }
  const auto empty = std::find(taken.begin(), taken.end(), 0);
  return empty == taken.end() ? -1 : static_cast<int32_t>(empty - taken.begin());
}

double trainingWork(const Params& params, int32_t rows, int32_t trees) {
  // A best-threshold search costs about what 8 random thresholds do.
  const double thresholds =
      bestThresholds(params) ? 8.0 : static_cast<double>(std::max(params.numThresholdTrials, 0));
  const double draws =
      static_cast<double>(std::max(params.numFeatureTrials, 1)) * (1.0 + thresholds);
  const auto measured = static_cast<double>(kSerialTrainingDraws);
  return static_cast<double>(rows) * static_cast<double>(trees) *
         std::max(1.0, (draws + measured) / (2.0 * measured));
}

bool smallTraining(const Params& params, int32_t rows, int32_t trees) {
  return (static_cast<int64_t>(rows) * trees < kSerialTrainingWork &&
          trainingWork(params, rows, trees) < kSerialTrainingDrawsWork) ||
         threadCount() == 1;
}

int32_t trainingThreads(const Params& params, int32_t rows, int32_t trees) {
  if (smallTraining(params, rows, trees)) return 1;
  const double work = trainingWork(params, rows, trees) / (double{kSerialTrainingWork} / 2);
  const int32_t most = std::max(1, std::min(threadCount(), trees));
  return work >= most ? most : std::clamp(static_cast<int32_t>(work), std::min(2, most), most);
}

void Ensemble::train(const MatrixView& X, MatrixView& labels, uint32_t seed, int32_t firstTree,
                     int32_t treeCount) {
  nodeTypeOf(params_);  // throws for an unknown name, before anything is done
  const int32_t numTrees = treeCount < 0 ? params_.numTrees - firstTree : treeCount;
  const int32_t rows = X.rows();
  // A small training grows its trees on the calling thread: a team would cost more to
  // wake than the trees take. Few samples may still be much work, with many draws.
  const int32_t wanted = trainingThreads(params_, rows, numTrees);
  // As many threads as memory holds the workspaces of; one at the least, which
  // requireMemory refuses where it does not fit either.
  const uint64_t wantedBytes =
      trainingBytes(rows, X.cols(), wanted, rowCopyLimitOf(wanted, rows), numTrees);
  const int32_t threads = wanted == 1 || fitsInMemory(wantedBytes, 0)
                              ? wanted
                              : std::max(1, threadsWithinMemory(rows, X.cols(), wanted, numTrees,
                                                                availableMemoryBytes()));
  const uint64_t rowCopyLimit = rowCopyLimitOf(threads, rows);
  requireMemory(trainingBytes(rows, X.cols(), threads, rowCopyLimit, numTrees), "The training");

  const uint64_t fingerprint = dataFingerprint(X, labels);
  const ClassIndexLists classIndexLists = classIndexListsOf(params_, labels, rows, seed);
  prepareLabels(params_, labels);
  const TrainingData data(X, static_cast<size_t>(std::min<uint64_t>(rowCopyLimit, SIZE_MAX)),
                          bestThresholds(params_));
  const std::unique_ptr<Node> nodeType = createNode(params_, labels, rows);

  // New trees grow aside and replace the old ones only when all grew.
  std::vector<std::unique_ptr<Tree>> grown(static_cast<size_t>(numTrees));
  const auto growTree = [&](int32_t i, Workspace& workspace) {
    const uint32_t treeSeed = treeSeedOf(seed, firstTree + i);
    srand(treeSeed);
    auto tree = std::make_unique<Tree>(params_, treeSeed, firstTree + i);
    tree->grow(*nodeType, data, classIndexLists, workspace);
    grown[static_cast<size_t>(i)] = std::move(tree);
  };
  // A tree depends only on its seed, so any thread may grow it: threads take the next tree
  // as they come free (runPieces), and a thread that is descheduled delays only the tree
  // it holds. Each thread keeps its scratch memory from tree to tree.
  std::vector<std::unique_ptr<Workspace>> scratch(static_cast<size_t>(threads));
  runPieces(numTrees, threads, [&](int64_t i, int32_t slot) {
    std::unique_ptr<Workspace>& workspace = scratch[static_cast<size_t>(slot)];
    if (workspace == nullptr) workspace = std::make_unique<Workspace>(*nodeType);
    growTree(static_cast<int32_t>(i), *workspace);
  });
  trees_.swap(grown);
  seed_ = seed;
  fingerprint_ = fingerprint;
  trainingThreads_ = {threads, wanted};
}

namespace {

// Differences that merge names; any other is "different parameters". The first named one
// found, in this order, is the reason given.
struct NamedDifference {
  ParamId id;
  const char* reason;
};
constexpr NamedDifference kNamedDifferences[] = {
    {ParamId::nodeType, "different node types"},
    {ParamId::dimensionality, "different dimensionalities"},
};

// Why two parts' parameters cannot be one forest's, or "".
std::string differences(const Params& a, const Params& b) {
  bool differs[kParamCount] = {};
  const bool sizeMatters = treesDependOnForestSize(a);
  forEachParamPair(a, b, [&](const ParamSpec& param, const auto& x, const auto& y) {
    const bool mayDiffer =
        param.merge == MergeRule::kAgreeWhereTreesDependOnForestSize && !sizeMatters;
    differs[static_cast<int>(param.id)] = !sameValue(x, y) && !mayDiffer;
  });
  for (const NamedDifference& named : kNamedDifferences) {
    if (differs[static_cast<int>(named.id)]) return named.reason;
  }
  for (const bool any : differs) {
    if (any) return "different parameters";
  }
  return "";
}

}  // namespace

Ensemble::MergePlan Ensemble::planMerge(const std::vector<const Ensemble*>& parts) {
  if (parts.empty()) throw MergeError("no forests");
  const Ensemble& first = *parts.front();
  MergePlan plan{first.params_, {}};
  for (size_t k = 0; k < parts.size(); ++k) {
    const Ensemble& part = *parts[k];
    const std::string which = "forests 1 and " + std::to_string(k + 1);
    const std::string different = differences(first.params_, part.params_);
    if (!different.empty()) throw MergeError(which + " have " + different);
    plan.params.numTrees = std::max(plan.params.numTrees, part.params_.numTrees);
    if (part.seed_ != first.seed_) throw MergeError(which + " have different seeds");
    if (part.fingerprint_ != first.fingerprint_) {
      throw MergeError(which + " were trained on different data");
    }
    for (size_t i = 0; i < part.trees_.size(); ++i) plan.order.push_back({k, i});
  }
  const auto indexOf = [&parts](const TreePlace& place) {
    return parts[place.part]->trees_[place.position]->index();
  };
  std::stable_sort(plan.order.begin(), plan.order.end(),
                   [&](const TreePlace& a, const TreePlace& b) { return indexOf(a) < indexOf(b); });
  for (size_t t = 1; t < plan.order.size(); ++t) {
    if (indexOf(plan.order[t]) == indexOf(plan.order[t - 1])) {
      throw MergeError("two of them hold tree " + std::to_string(indexOf(plan.order[t])));
    }
  }
  return plan;
}

std::unique_ptr<Ensemble> Ensemble::merge(const std::vector<const Ensemble*>& parts) {
  MergePlan plan = planMerge(parts);
  const size_t count = plan.order.size();
  std::vector<std::unique_ptr<Tree>> copies(count);
  double nodes = 0.0;
  for (const Ensemble* part : parts) nodes += part->nodeCount();
  // Copying a large forest is bound by page faults and memory, which threads share out.
  const bool serial = nodes < static_cast<double>(kSerialTrainingWork);
  forEachIndex(static_cast<int64_t>(count), serial, [&](int64_t k) {
    const auto t = static_cast<size_t>(k);
    const TreePlace& place = plan.order[t];
    copies[t] = parts[place.part]->trees_[place.position]->clone();
  });
  const Ensemble& first = *parts.front();
  return std::make_unique<Ensemble>(plan.params, first.seed_, first.fingerprint_,
                                    std::move(copies));
}

std::unique_ptr<Ensemble> Ensemble::mergeMoving(const std::vector<Ensemble*>& parts) {
  const MergePlan plan = planMerge(std::vector<const Ensemble*>(parts.begin(), parts.end()));
  std::vector<std::unique_ptr<Tree>> trees;
  trees.reserve(plan.order.size());
  auto merged =
      std::make_unique<Ensemble>(plan.params, parts.front()->seed_, parts.front()->fingerprint_,
                                 std::vector<std::unique_ptr<Tree>>());
  // Nothing below allocates: the parts lose their trees only once nothing can fail.
  for (const TreePlace& place : plan.order) {
    trees.push_back(std::move(parts[place.part]->trees_[place.position]));
  }
  for (Ensemble* part : parts) part->trees_.clear();
  merged->trees_.swap(trees);
  return merged;
}

uint64_t Ensemble::trainingBytes(int32_t rows, int32_t columns, int32_t threads,
                                 uint64_t rowCopyLimit, int32_t treeCount) const {
  const Footprint footprint = footprintOf(params_, rows, columns, rowCopyLimit);
  // A root that can split needs the trial slots beside its own.
  const bool rootSearches = params_.maxDepth >= 1 && params_.numFeatureTrials >= 1 &&
                            (params_.numThresholdTrials >= 1 || bestThresholds(params_)) &&
                            rows >= 2;
  const uint64_t slots = rootSearches ? 5 : 1;
  const uint64_t perThread = sizeSum(footprint.perThread, sizeProduct(slots, footprint.perSlot));
  // Per tree: its seed, its place in the list, its exception, the tree itself.
  const uint64_t perTree =
      sizeof(uint32_t) + sizeof(std::unique_ptr<Tree>) + sizeof(std::exception_ptr) + sizeof(Tree);
  uint64_t bytes = sizeSum(footprint.shared, sizeProduct(sizeOf(threads), perThread));
  bytes = sizeSum(bytes, sizeProduct(sizeOf(treeCount), perTree));
  if (params_.samplingMode == kBalancedBootstrap) {
    bytes = sizeSum(bytes, sizeProduct(sizeOf(rows), sizeof(int32_t)));  // the class lists
  }
  return bytes;
}

int32_t Ensemble::threadsWithinMemory(int32_t rows, int32_t columns, int32_t wanted,
                                      int32_t treeCount, uint64_t available) const {
  for (int32_t threads = wanted; threads >= 1; --threads) {
    const uint64_t bytes =
        trainingBytes(rows, columns, threads, rowCopyLimitOf(threads, rows), treeCount);
    if (fitsInMemory(bytes, available)) return threads;
  }
  return 0;
}

uint64_t Ensemble::rowCopyLimitOf(int32_t threads, int32_t rows) {
  // The row copy of X pays most when many threads read X at once.
  const uint64_t workspaces =
      sizeProduct(sizeOf(threads), sizeProduct(kWorkspaceBytesPerSample, sizeOf(rows)));
  return std::max<uint64_t>(TrainingData::kRowCopyLimit, workspaces);
}

double Ensemble::nodeCount() const {
  double total = 0.0;
  for (const auto& tree : trees_) total += tree->numNodes();
  return total;
}

void Ensemble::test(const MatrixView& X, MatrixView& out) const { predict(X, out, INT32_MAX); }

void Ensemble::testToDepth(const MatrixView& X, MatrixView& out, int32_t levels) const {
  predict(X, out, levels);
}

void Ensemble::testWithSpread(const MatrixView& X, MatrixView& out, MatrixView& spread,
                              int32_t levels) const {
  predict(X, out, levels, &spread);
}

void Ensemble::testTrees(const MatrixView& X, MatrixView& out, MatrixView* spread, int32_t levels,
                         const std::vector<int32_t>& positions) const {
  std::vector<const Tree*> trees;
  trees.reserve(positions.size());
  for (const int32_t position : positions)
    trees.push_back(trees_[static_cast<size_t>(position)].get());
  predict(trees, X, out, levels, spread);
}

void Ensemble::predict(const MatrixView& X, MatrixView& out, int32_t levels,
                       MatrixView* spread) const {
  std::vector<const Tree*> trees;
  trees.reserve(trees_.size());
  for (const auto& tree : trees_) trees.push_back(tree.get());
  predict(trees, X, out, levels, spread);
}

namespace {

// How a prediction of `rows` rows by `numTrees` trees is cut (see the constants above).
struct PredictionPlan {
  PredictionPlan(int32_t rows, int32_t numTrees, int32_t classes, const PredictionCut& cut,
                 bool withSpread)
      : width(std::max(classes, 1)), threads(std::max(cut.threads, 1)) {
    chunkRows = ceilDiv(rows, ceilDiv(rows, std::clamp(cut.chunkRows, 1, std::max(rows, 1))));
    blockTrees = std::clamp(cut.blockTrees, 1, numTrees);
    treeBlocks = ceilDiv(numTrees, blockTrees);
    if (treeBlocks == 1) blockTrees = numTrees;
    // Blocks of trees keep the nodes of a window of whole chunks at a time.
    const int64_t windowChunks =
        cut.windowChunks > 0
            ? cut.windowChunks
            : std::max<int64_t>(kPredictionSharedReached / (int64_t{chunkRows} * numTrees), 1);
    windowRows = treeBlocks == 1
                     ? rows
                     : static_cast<int32_t>(std::min<int64_t>(rows, windowChunks * chunkRows));
    chunks = ceilDiv(windowRows, chunkRows);
    sumFloats = sizeProduct(sizeOf(chunkRows), sizeOf(width));
    spreadDoubles = withSpread ? sizeProduct(sumFloats, 2) : 0;
    // A piece of all trees keeps one tree's nodes in its thread's slot (every tree's for the
    // spread); blocks share one list.
    fused = treeBlocks == 1 && !withSpread;
    slotReached =
        treeBlocks == 1 ? sizeProduct(sizeOf(chunkRows), fused ? 1 : sizeOf(numTrees)) : 0;
    sharedReached = treeBlocks == 1 ? 0 : sizeProduct(sizeOf(windowRows), sizeOf(numTrees));
    const uint64_t perThread =
        sizeSum(sizeSum(sizeProduct(sumFloats, sizeof(float)), sizeProduct(spreadDoubles, 8)),
                sizeProduct(slotReached, sizeof(int32_t)));
    bytes = sizeSum(sizeProduct(sizeOf(threads), perThread),
                    sizeProduct(sharedReached, sizeof(int32_t)));
    bytes = sizeSum(bytes, sizeProduct(sizeOf(chunks), sizeof(std::atomic<int32_t>)));
  }
  int32_t width;
  int32_t threads;
  int32_t chunkRows;
  int32_t treeBlocks;
  int32_t blockTrees;
  int32_t windowRows;  // rows whose pieces run at a time: all of them, or whole chunks
  int32_t chunks;      // of a window
  bool fused;          // each tree's shares added as soon as it has walked the chunk
  uint64_t sumFloats;
  uint64_t spreadDoubles;  // the spread's two passes' sums
  uint64_t slotReached;
  uint64_t sharedReached;
  uint64_t bytes;
};

// The spread of the rows first to first + count - 1 of a run into spread (see
// testWithSpread): per row and class the trees' values summed in double in tree order, then
// their squared deviations from the mean. `sums` holds 2 * count * width doubles.
template <typename NodesOf>
void spreadOfRun(const std::vector<const Tree*>& trees, NodesOf&& nodesOf, int32_t count,
                 int32_t classes, int32_t width, double* sums, MatrixView& spread,
                 int32_t outFirst) {
  const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(count) * width;
  double* mean = sums;
  double* squares = sums + size;
  std::fill_n(sums, 2 * size, 0.0);
  const auto numTrees = static_cast<double>(trees.size());
  for (size_t t = 0; t < trees.size(); ++t) {
    const int32_t* nodes = nodesOf(static_cast<int32_t>(t));
    for (int32_t r = 0; r < count; ++r) {
      const float* values = trees[t]->shares(nodes[r]);
      double* into = mean + static_cast<std::ptrdiff_t>(r) * width;
      for (int32_t c = 0; c < classes; ++c) into[c] += static_cast<double>(values[c]);
    }
  }
  for (std::ptrdiff_t k = 0; k < size; ++k) mean[k] /= numTrees;
  for (size_t t = 0; t < trees.size(); ++t) {
    const int32_t* nodes = nodesOf(static_cast<int32_t>(t));
    for (int32_t r = 0; r < count; ++r) {
      const float* values = trees[t]->shares(nodes[r]);
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(r) * width;
      for (int32_t c = 0; c < classes; ++c) {
        const double d = static_cast<double>(values[c]) - mean[at + c];
        squares[at + c] += d * d;
      }
    }
  }
  for (int32_t c = 0; c < classes; ++c) {
    for (int32_t r = 0; r < count; ++r) {
      spread(outFirst + r, c) = static_cast<float>(
          std::sqrt(squares[static_cast<std::ptrdiff_t>(r) * width + c] / numTrees));
    }
  }
}

}  // namespace

PredictionCut Ensemble::predictionCut(int32_t rows, int32_t trees, int32_t classes,
                                      bool withSpread) {
  const int64_t work = static_cast<int64_t>(rows) * trees;
  const auto threads =
      static_cast<int32_t>(std::clamp<int64_t>(work / kPredictionWorkPerThread, 1, threadCount()));
  const int64_t width = std::max(classes, 1);
  int64_t mostRows = std::clamp<int64_t>(kPredictionRunFloats / width, 1, kPredictionMaxChunkRows);
  if (withSpread) {
    mostRows = std::min(mostRows, std::max<int64_t>(kPredictionChunkReached / std::max(trees, 1),
                                                    kPredictionMinChunkRows));
  }
  if (threads == 1) return {1, static_cast<int32_t>(std::min<int64_t>(rows, mostRows)), trees, 0};
  // Chunks as long as a tree's upper nodes pay for (and the kept nodes allow), the threads
  // busied by blocks of trees; shorter chunks only where the trees are too few.
  const int64_t pieces = int64_t{kPredictionPiecesPerThread} * threads;
  int64_t chunkRows = std::min<int64_t>(
      {mostRows, kPredictionReuseRows, rows,
       std::max<int64_t>(kPredictionSharedReached / std::max(trees, 1), kPredictionMinChunkRows)});
  const int64_t windowChunks = std::min<int64_t>(
      std::max<int64_t>(kPredictionSharedReached / (chunkRows * std::max(trees, 1)), 1),
      ceilDiv(rows, chunkRows));
  const auto treeBlocks =
      static_cast<int32_t>(std::clamp<int64_t>(ceilDiv(pieces, windowChunks), 1, trees));
  if (ceilDiv(rows, chunkRows) * treeBlocks < pieces) {
    chunkRows = std::clamp<int64_t>(ceilDiv(rows, ceilDiv(pieces, treeBlocks)),
                                    std::min<int64_t>(kPredictionMinChunkRows, rows), chunkRows);
  }
  return {threads, static_cast<int32_t>(chunkRows), ceilDiv(trees, treeBlocks), 0};
}

uint64_t Ensemble::predictionBytes(int32_t rows, bool withSpread, int32_t trees) const {
  const int32_t numTrees = trees < 0 ? static_cast<int32_t>(trees_.size()) : trees;
  if (numTrees == 0 || rows <= 0) return 0;
  const PredictionCut cut = predictionCut(rows, numTrees, params_.numClasses, withSpread);
  return PredictionPlan(rows, numTrees, params_.numClasses, cut, withSpread).bytes;
}

void Ensemble::testCut(const MatrixView& X, MatrixView& out, MatrixView* spread, int32_t levels,
                       const PredictionCut& cut) const {
  std::vector<const Tree*> trees;
  trees.reserve(trees_.size());
  for (const auto& tree : trees_) trees.push_back(tree.get());
  predict(trees, X, out, levels, spread, &cut);
}

void Ensemble::predict(const std::vector<const Tree*>& trees, const MatrixView& X, MatrixView& out,
                       int32_t levels, MatrixView* spread, const PredictionCut* given) const {
  // Every element is summed in tree order whichever thread walks or sums its row, and
  // memory does not grow with trees times rows.
  const int32_t rows = X.rows();
  const int32_t classes = params_.numClasses;
  const auto numTrees = static_cast<int32_t>(trees.size());
  const auto divisor = static_cast<float>(numTrees);
  if (numTrees == 0) {
    for (int32_t c = 0; c < classes; ++c) {
      for (int32_t r = 0; r < rows; ++r) out(r, c) = 0.0f / divisor;  // NaN
      for (int32_t r = 0; r < rows && spread != nullptr; ++r) (*spread)(r, c) = 0.0f / divisor;
    }
    return;
  }
  if (rows == 0) return;
  const PredictionCut cut =
      given != nullptr ? *given : predictionCut(rows, numTrees, classes, spread != nullptr);
  const PredictionPlan plan(rows, numTrees, classes, cut, spread != nullptr);
  requireMemory(plan.bytes, "The prediction");
  // Allocated before the pieces run, so that they allocate nothing.
  const auto threads = static_cast<size_t>(plan.threads);
  std::vector<float> sums(static_cast<size_t>(sizeProduct(threads, plan.sumFloats)));
  std::vector<double> spreadSums(static_cast<size_t>(sizeProduct(threads, plan.spreadDoubles)));
  std::vector<int32_t> reached(
      static_cast<size_t>(sizeSum(sizeProduct(threads, plan.slotReached), plan.sharedReached)));
  // Per chunk, the blocks of trees still to walk it.
  std::vector<std::atomic<int32_t>> blocksLeft(
      static_cast<size_t>(plan.treeBlocks == 1 ? 0 : plan.chunks));
  const int32_t width = plan.width;
  // The nodes that tree `tree` reached for the rows of chunk `chunk` (of the window),
  // walked in slot `slot`.
  const auto reachedOf = [&](int32_t chunk, int32_t slot, int32_t tree) {
    if (plan.treeBlocks == 1) {
      return reached.data() +
             static_cast<std::ptrdiff_t>(slot) * static_cast<std::ptrdiff_t>(plan.slotReached) +
             static_cast<std::ptrdiff_t>(tree) * plan.chunkRows;
    }
    return reached.data() + static_cast<std::ptrdiff_t>(tree) * plan.windowRows +
           static_cast<std::ptrdiff_t>(chunk) * plan.chunkRows;
  };
  const auto sumOf = [&](int32_t slot) {
    return sums.data() +
           static_cast<std::ptrdiff_t>(slot) * static_cast<std::ptrdiff_t>(plan.sumFloats);
  };
  // Tree t's shares of the nodes its walks reached, into the sums of `count` rows.
  const auto addTree = [&](float* sum, int32_t t, const int32_t* nodes, int32_t count) {
    const Tree& tree = *trees[static_cast<size_t>(t)];
    for (int32_t r = 0; r < count; ++r) {
      if (r + kSharesAhead < count) {
        prefetchBytes(tree.shares(nodes[r + kSharesAhead]), std::ptrdiff_t{4} * classes);
      }
      accumulateEach(sum + static_cast<std::ptrdiff_t>(r) * width, tree.shares(nodes[r]), classes);
    }
  };
  const auto writeOut = [&](const float* sum, int32_t first, int32_t count) {
    for (int32_t c = 0; c < classes; ++c) {
      for (int32_t r = 0; r < count; ++r) {
        out(first + r, c) = sum[static_cast<std::ptrdiff_t>(r) * width + c] / divisor;
      }
    }
  };
  // A chunk whose every tree's nodes are kept.
  const auto sumChunk = [&](int32_t chunk, int32_t slot, int32_t first, int32_t count) {
    float* sum = sumOf(slot);
    std::fill_n(sum, static_cast<std::ptrdiff_t>(count) * width, 0.0f);
    for (int32_t t = 0; t < numTrees; ++t) addTree(sum, t, reachedOf(chunk, slot, t), count);
    writeOut(sum, first, count);
    if (spread == nullptr) return;
    double* spreadSum = spreadSums.data() + static_cast<std::ptrdiff_t>(slot) *
                                                static_cast<std::ptrdiff_t>(plan.spreadDoubles);
    spreadOfRun(
        trees, [&](int32_t t) { return reachedOf(chunk, slot, t); }, count, classes, width,
        spreadSum, *spread, first);
  };
  for (int32_t windowFirst = 0; windowFirst < rows; windowFirst += plan.windowRows) {
    const int32_t chunks = ceilDiv(std::min(plan.windowRows, rows - windowFirst), plan.chunkRows);
    for (std::atomic<int32_t>& left : blocksLeft) left.store(plan.treeBlocks);
    const int64_t pieces = int64_t{chunks} * plan.treeBlocks;
    runPieces(pieces, plan.threads, [&](int64_t piece, int32_t slot) {
      const auto chunk = static_cast<int32_t>(piece / plan.treeBlocks);
      const auto block = static_cast<int32_t>(piece % plan.treeBlocks);
      const int32_t first = windowFirst + chunk * plan.chunkRows;
      const int32_t count = std::min(plan.chunkRows, rows - first);
      if (plan.fused) {
        float* sum = sumOf(slot);
        int32_t* nodes = reachedOf(chunk, slot, 0);
        std::fill_n(sum, static_cast<std::ptrdiff_t>(count) * width, 0.0f);
        for (int32_t t = 0; t < numTrees; ++t) {
          trees[static_cast<size_t>(t)]->reachRows(X, first, count, levels, nodes);
          addTree(sum, t, nodes, count);
        }
        writeOut(sum, first, count);
        return;
      }
      const int32_t lastTree = std::min(numTrees, (block + 1) * plan.blockTrees);
      for (int32_t t = block * plan.blockTrees; t < lastTree; ++t) {
        trees[static_cast<size_t>(t)]->reachRows(X, first, count, levels,
                                                 reachedOf(chunk, slot, t));
      }
      // The block that ends a chunk sees every other block's nodes (acquire and release).
      if (plan.treeBlocks == 1 ||
          blocksLeft[static_cast<size_t>(chunk)].fetch_sub(1, std::memory_order_acq_rel) == 1) {
        sumChunk(chunk, slot, first, count);
      }
    });
  }
}

}  // namespace tarvic
