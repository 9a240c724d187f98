#include "core/ensemble.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <stdexcept>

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

// Per-tree buffers of one prediction block stay near this many floats.
constexpr size_t kPredictionBlockFloats = size_t{1} << 22;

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

  // New trees grow aside; an exception must not leave an OpenMP region (that would end the
  // host process), so each iteration keeps its own and the first is rethrown after the
  // join.
  std::vector<std::unique_ptr<Tree>> grown(static_cast<size_t>(numTrees));
  std::vector<std::exception_ptr> failures(static_cast<size_t>(numTrees));
#pragma omp parallel for schedule(static)
  for (int32_t i = 0; i < numTrees; ++i) {
    const auto t = static_cast<size_t>(i);
    try {
      srand(treeSeeds[t]);
      auto tree = std::make_unique<Tree>(params_);
      tree->grow(X, labels, classIndexLists);
      grown[t] = std::move(tree);
    } catch (...) {
      failures[t] = std::current_exception();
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
  // Rows go in blocks, so that the per-tree buffers stay small however many rows and
  // trees there are; within a block every element is summed in tree order, as if the
  // trees' whole outputs were summed one after the other.
  const int32_t rows = X.rows();
  const int32_t classes = params_.numClasses;
  const auto numTrees = static_cast<int32_t>(trees_.size());
  const size_t perRow = static_cast<size_t>(std::max(numTrees, 1)) * static_cast<size_t>(classes);
  const auto blockRows =
      static_cast<int32_t>(std::clamp<size_t>(kPredictionBlockFloats / std::max<size_t>(perRow, 1),
                                              1, static_cast<size_t>(std::max(rows, 1))));

  std::vector<MatrixView> buffers(static_cast<size_t>(numTrees));
  for (int32_t first = 0; first < rows; first += blockRows) {
    const int32_t count = std::min(blockRows, rows - first);
    for (MatrixView& buffer : buffers) {
      if (buffer.rows() != count) buffer.allocate(count, classes);
    }
#pragma omp parallel for schedule(static)
    for (int32_t t = 0; t < numTrees; ++t) {
      const auto i = static_cast<size_t>(t);
      trees_[i]->predictRows(X, first, count, buffers[i], levels);
    }
    const auto divisor = static_cast<float>(numTrees);
    for (int32_t c = 0; c < classes; ++c) {
      for (int32_t r = 0; r < count; ++r) {
        float sum = 0.0f;
        for (const MatrixView& buffer : buffers) sum += buffer(r, c);
        out(first + r, c) = sum / divisor;
      }
    }
  }
}

}  // namespace tarvic
