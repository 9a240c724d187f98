#include "core/ensemble.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <exception>
#include <stdexcept>

#include "core/accumulate.h"
#include "core/node_cs.h"
#include "core/node_factory.h"
#include "core/random.h"

namespace tarvic {

namespace {

// One step per tree: its high 32 bits. (rand() seeds would allow only 32768 different
// trees, and repeat trees within a forest of a few hundred.)
std::vector<uint32_t> drawTreeSeeds(int32_t numTrees) {
  std::vector<uint32_t> seeds;
  seeds.reserve(static_cast<size_t>(numTrees));
  for (int32_t i = 0; i < numTrees; ++i) {
    seeds.push_back(static_cast<uint32_t>(randomStep() >> 32));
  }
  return seeds;
}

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

// The per-tree buffers of one prediction block hold at most this many floats together;
// a task walks one tree for at most kPredictionRunRows rows of the block.
constexpr int64_t kPredictionBlockFloats = int64_t{1} << 21;
constexpr int32_t kPredictionRunRows = 2048;
// The sums of a block go tree by tree over this many rows at a time.
constexpr int32_t kSumChunkRows = 512;

}  // namespace

ClassIndexLists buildClassIndexLists(const MatrixView& labels, int32_t rows, int32_t numClasses) {
  ClassIndexLists lists(static_cast<size_t>(numClasses));
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t c = labels.cols() < 2 ? static_cast<int32_t>(labels(i, 0))
                                        : classOfValueRow(labels, i, numClasses);
    lists[static_cast<size_t>(c)].push_back(i);
  }
  return lists;
}

void Ensemble::train(const MatrixView& X, MatrixView& labels, std::optional<uint32_t> seed) {
  if (!isKnownNodeType(params_.nodeType)) {
    throw std::invalid_argument("unknown node type: " + params_.nodeType);
  }
  srand(seed ? *seed : static_cast<uint32_t>(std::time(nullptr)));
  const int32_t numTrees = params_.numTrees;
  const std::vector<uint32_t> treeSeeds = drawTreeSeeds(numTrees);
  const ClassIndexLists classIndexLists =
      params_.samplingMode == kBalancedBootstrap
          ? buildClassIndexLists(labels, X.rows(), params_.numClasses)
          : ClassIndexLists();
  if (params_.nodeType == kCostSensitive) buildPairCosts(labels);
  // The row copy of X pays most when many threads read X at once; it is made while it
  // takes no more than their workspaces do anyway (or a small fixed amount).
  const auto threads = static_cast<size_t>(std::max(1, std::min(omp_get_max_threads(), numTrees)));
  const size_t workspaces =
      threads * Node::kWorkspaceBytesPerSample * static_cast<size_t>(std::max(X.rows(), 0));
  const std::unique_ptr<Node> nodeType =
      createNode(params_, X, labels, std::max(Node::kRowCopyLimit, workspaces));

  // New trees grow aside; an exception must not leave an OpenMP region (that would end the
  // host process), so each iteration keeps its own and the first is rethrown after the
  // join. A tree depends only on its seed, so any thread may grow it: every thread of the
  // team grows the tree of its own number first (so that every one takes part, however
  // busy the machine), then the next one not taken; each reuses its scratch memory. Every
  // parallel region runs on the full team: a smaller team would let the pool's surplus
  // threads end, which the plug-in's unload handler and some runtimes cannot have.
  std::vector<std::unique_ptr<Tree>> grown(static_cast<size_t>(numTrees));
  std::vector<std::exception_ptr> failures(static_cast<size_t>(numTrees));
  std::atomic<int32_t> taken{0};
#pragma omp parallel
  {
    Workspace workspace;
    const int32_t members = omp_get_num_threads();
    for (int32_t i = omp_get_thread_num(); i < numTrees; i = members + taken.fetch_add(1)) {
      const auto t = static_cast<size_t>(i);
      try {
        srand(treeSeeds[t]);
        auto tree = std::make_unique<Tree>(params_);
        tree->grow(*nodeType, classIndexLists, workspace);
        grown[t] = std::move(tree);
      } catch (...) {
        failures[t] = std::current_exception();
      }
    }
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  trees_.swap(grown);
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

void Ensemble::predict(const MatrixView& X, MatrixView& out, int32_t levels) const {
  // Rows go in blocks, each with one buffer per tree whose buffers together hold at most
  // kPredictionBlockFloats: the memory of a prediction does not grow with trees times
  // rows. Within a block, tasks of a tree and a run of rows fill the buffers in parallel
  // (a tree's nodes serve many rows while they are cached); then every element is summed
  // in tree order, as if the trees' whole outputs were summed one after the other, so
  // the result does not depend on the threads.
  const int32_t rows = X.rows();
  const int32_t classes = params_.numClasses;
  const auto numTrees = static_cast<int32_t>(trees_.size());
  const auto divisor = static_cast<float>(numTrees);
  const int32_t width = std::max(classes, 1);
  const int64_t perRow = static_cast<int64_t>(std::max(numTrees, 1)) * width;
  const auto blockRows = static_cast<int32_t>(
      std::clamp<int64_t>(kPredictionBlockFloats / perRow, 1, std::max(rows, 1)));
  const int32_t runs = (blockRows + kPredictionRunRows - 1) / kPredictionRunRows;
  const int32_t threads = omp_get_max_threads();
  // Allocated before the loops: an exception must not leave a parallel region.
  const size_t bufferFloats = static_cast<size_t>(blockRows) * static_cast<size_t>(width);
  std::vector<float> buffers(static_cast<size_t>(numTrees) * bufferFloats);
  std::vector<int32_t> reached(static_cast<size_t>(threads) *
                               static_cast<size_t>(kPredictionRunRows));
  for (int32_t first = 0; first < rows; first += blockRows) {
    const int32_t count = std::min(blockRows, rows - first);
    const int32_t tasks = numTrees * runs;
#pragma omp parallel for schedule(dynamic, 1)
    for (int32_t task = 0; task < tasks; ++task) {
      const int32_t t = task / runs;
      const int32_t runFirst = (task % runs) * kPredictionRunRows;
      const int32_t runCount = std::min(kPredictionRunRows, count - runFirst);
      if (runCount <= 0) continue;
      const Tree& tree = *trees_[static_cast<size_t>(t)];
      int32_t* nodes =
          reached.data() + static_cast<size_t>(omp_get_thread_num()) * kPredictionRunRows;
      tree.reachRows(X, first + runFirst, runCount, levels, nodes);
      float* buffer = buffers.data() + static_cast<size_t>(t) * bufferFloats +
                      static_cast<size_t>(runFirst) * static_cast<size_t>(width);
      for (int32_t r = 0; r < runCount; ++r) {
        const float* shares = tree.shares(nodes[r]);
        float* into = buffer + static_cast<std::ptrdiff_t>(r) * width;
        for (int32_t c = 0; c < classes; ++c) into[c] = shares[c];
      }
    }
    if (numTrees == 0) {
      for (int32_t c = 0; c < classes; ++c) {
        for (int32_t r = 0; r < count; ++r) out(first + r, c) = 0.0f / divisor;  // NaN
      }
      continue;
    }
    // The sums go into the first tree's buffer, a run of rows at a time, tree by tree.
    const int32_t chunks = (count + kSumChunkRows - 1) / kSumChunkRows;
#pragma omp parallel for schedule(static)
    for (int32_t chunk = 0; chunk < chunks; ++chunk) {
      const int32_t chunkFirst = chunk * kSumChunkRows;
      const int32_t rowsHere = std::min(kSumChunkRows, count - chunkFirst);
      const size_t floats = static_cast<size_t>(rowsHere) * static_cast<size_t>(width);
      float* sums = buffers.data() + static_cast<size_t>(chunkFirst) * static_cast<size_t>(width);
      for (size_t i = 0; i < floats; ++i) sums[i] = 0.0f + sums[i];  // as a sum from 0 begins
      for (int32_t t = 1; t < numTrees; ++t) {
        const float* from = sums + static_cast<size_t>(t) * bufferFloats;
        for (size_t i = 0; i < floats; ++i) sums[i] = accumulate(sums[i], from[i]);
      }
      for (int32_t r = 0; r < rowsHere; ++r) {
        const float* sum = sums + static_cast<std::ptrdiff_t>(r) * width;
        for (int32_t c = 0; c < classes; ++c) out(first + chunkFirst + r, c) = sum[c] / divisor;
      }
    }
  }
}

}  // namespace tarvic
