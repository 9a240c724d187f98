#include "core/ensemble.h"

#include <omp.h>

#include <algorithm>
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

// A prediction block, one thread's share of the work, has at most this many rows, and
// fewer when its sums would exceed kPredictionBlockFloats.
constexpr int32_t kPredictionBlockRows = 256;
constexpr int32_t kPredictionBlockFloats = 1 << 16;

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
  const std::unique_ptr<Node> nodeType = createNode(params_, X, labels);

  // New trees grow aside; an exception must not leave an OpenMP region (that would end the
  // host process), so each iteration keeps its own and the first is rethrown after the
  // join. A tree depends only on its seed, so any thread may grow it: the schedule is
  // dynamic, and every thread reuses its scratch memory from tree to tree.
  std::vector<std::unique_ptr<Tree>> grown(static_cast<size_t>(numTrees));
  std::vector<std::exception_ptr> failures(static_cast<size_t>(numTrees));
#pragma omp parallel
  {
    Workspace workspace;
#pragma omp for schedule(dynamic, 1)
    for (int32_t i = 0; i < numTrees; ++i) {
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
  // Rows go in blocks, each summed over all trees in tree order by one thread, as if the
  // trees' whole outputs were summed one after the other: the memory of a prediction does
  // not grow with trees or rows, and the result does not depend on the threads.
  const int32_t rows = X.rows();
  const int32_t classes = params_.numClasses;
  const auto numTrees = static_cast<int32_t>(trees_.size());
  const auto divisor = static_cast<float>(numTrees);
  const int32_t width = std::max(classes, 1);
  const int32_t blockRows = std::clamp(kPredictionBlockFloats / width, 1, kPredictionBlockRows);
  const int32_t blocks = (rows + blockRows - 1) / blockRows;
  const int32_t threads = std::max(1, std::min(omp_get_max_threads(), blocks));
  // Allocated before the loop: an exception must not leave the parallel region.
  const size_t blockFloats = static_cast<size_t>(blockRows) * static_cast<size_t>(width);
  std::vector<float> allSums(static_cast<size_t>(threads) * blockFloats);
#pragma omp parallel num_threads(threads)
  {
    float* sums = allSums.data() + static_cast<size_t>(omp_get_thread_num()) * blockFloats;
#pragma omp for schedule(dynamic, 1)
    for (int32_t block = 0; block < blocks; ++block) {
      const int32_t first = block * blockRows;
      const int32_t count = std::min(blockRows, rows - first);
      std::fill_n(sums, static_cast<size_t>(count) * static_cast<size_t>(std::max(classes, 0)),
                  0.0f);
      for (const auto& tree : trees_) {
        for (int32_t r = 0; r < count; ++r) {
          const float* shares = tree->shares(tree->reach(X, first + r, levels));
          float* sum = sums + static_cast<std::ptrdiff_t>(r) * classes;
          for (int32_t c = 0; c < classes; ++c) sum[c] = accumulate(sum[c], shares[c]);
        }
      }
      for (int32_t r = 0; r < count; ++r) {
        const float* sum = sums + static_cast<std::ptrdiff_t>(r) * classes;
        for (int32_t c = 0; c < classes; ++c) out(first + r, c) = sum[c] / divisor;
      }
    }
  }
}

}  // namespace tarvic
