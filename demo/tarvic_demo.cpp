// Grows a tree and a forest on a CSV data set (numeric feature columns, class name last)
// through the core's C++ API, and prints their size and accuracy on held-out rows (every
// third row).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/ensemble.h"
#include "core/random.h"
#include "core/tree.h"

namespace {

// Reads the CSV into row vectors, numbers the class names by first appearance, then splits the
// rows in two and lays each part out column by column for the library's matrix views. One tree and
// then a forest are trained on the same training part with the same parameters. Both write their
// class values into one shared output buffer, so the tree's accuracy has to be taken before the
// forest predicts.
struct DataSet {
  std::vector<std::vector<float>> rows;
  std::vector<int32_t> classes;
  std::vector<std::string> classNames;
};

bool load(const char* path, DataSet& data) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  std::getline(in, line);  // header
  std::map<std::string, int32_t> classIndex;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::stringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    std::vector<float> row;
    for (size_t i = 0; i + 1 < fields.size(); ++i) row.push_back(std::stof(fields[i]));
    // The size is read before the insertion, so a new name gets the next free index and a known
    // one keeps its own: names a, b, a give 0, 1, 0. classNames grows in step, which keeps
    // classNames[i] the name of class i.
    const auto [it, added] =
        classIndex.emplace(fields.back(), static_cast<int32_t>(classIndex.size()));
    if (added) data.classNames.push_back(fields.back());
    data.rows.push_back(row);
    data.classes.push_back(it->second);
  }
  // A file with nothing but a header counts as a failure, so select can rely on rows[0].
  return !data.rows.empty();
}

// Column-major sample matrix and one-column label matrix of the chosen rows.
struct Split {
  std::vector<float> x;
  std::vector<float> y;
  int32_t rows = 0;
  int32_t cols = 0;
};

Split select(const DataSet& data, bool heldOut) {
  Split s;
  s.cols = static_cast<int32_t>(data.rows[0].size());
  std::vector<size_t> picked;
  for (size_t i = 0; i < data.rows.size(); ++i) {
    // Of 7 rows, 2 and 5 are held out, and 0, 1, 3, 4 and 6 train.
    if ((i % 3 == 2) == heldOut) picked.push_back(i);
  }
  s.rows = static_cast<int32_t>(picked.size());
  s.x.resize(picked.size() * static_cast<size_t>(s.cols));
  for (size_t c = 0; c < static_cast<size_t>(s.cols); ++c) {
    // With 5 picked rows, row 1 of column 2 lands at 2 * 5 + 1 = 11.
    for (size_t r = 0; r < picked.size(); ++r) s.x[c * picked.size() + r] = data.rows[picked[r]][c];
  }
  for (const size_t i : picked) s.y.push_back(static_cast<float>(data.classes[i]));
  return s;
}

// The largest value in a row names its class, and the strict comparison gives a tie to the lower
// index. out is column-major too, so the values of one row lie test.rows apart.
double accuracy(const std::vector<float>& out, const Split& test, int32_t classes) {
  int32_t correct = 0;
  for (int32_t r = 0; r < test.rows; ++r) {
    int32_t best = 0;
    for (int32_t c = 1; c < classes; ++c) {
      if (out[static_cast<size_t>(c * test.rows + r)] >
          out[static_cast<size_t>(best * test.rows + r)])
        best = c;
    }
    correct += best == static_cast<int32_t>(test.y[static_cast<size_t>(r)]);
  }
  return 100.0 * correct / test.rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s data.csv\n", argv[0]);
    return 2;
  }
  DataSet data;
  if (!load(argv[1], data)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  Split train = select(data, false);
  Split test = select(data, true);
  // Names were collected before the split, so a class found only in held-out rows still has an
  // output column.
  const auto classes = static_cast<int32_t>(data.classNames.size());
  tarvic::MatrixView X(train.rows, train.cols, train.x.data());
  tarvic::MatrixView Y(train.rows, 1, train.y.data());
  tarvic::MatrixView testX(test.rows, test.cols, test.x.data());
  std::printf("%s: %d training rows, %d held-out rows, %d features, %d classes\n", argv[1],
              train.rows, test.rows, train.cols, classes);

  tarvic::Params params;
  params.numTrees = 100;
  params.maxDepth = 20;
  params.numFeatureTrials = 2;
  params.numThresholdTrials = 4;
  params.samplingRate = 1.0f;
  params.minLeafSamples = 1;
  params.samplingMode = tarvic::kBootstrap;
  params.dimensionality = train.cols;
  params.numClasses = classes;
  params.nodeType = "classification";

  // grow takes no seed, so the generator is seeded first; the forest gets its seed through train.
  tarvic::srand(1);
  tarvic::Tree tree(params);
  tree.grow(X, Y, {});
  std::vector<float> out(static_cast<size_t>(test.rows * classes));
  tarvic::MatrixView outView(test.rows, classes, out.data());
  tree.predict(testX, outView);
  std::printf("one tree:   %d nodes, held-out accuracy %.1f %%\n", tree.numNodes(),
              accuracy(out, test, classes));

  tarvic::Ensemble forest(params);
  const auto start = std::chrono::steady_clock::now();
  forest.train(X, Y, 1u);
  const auto trained = std::chrono::steady_clock::now();
  forest.test(testX, outView);
  const auto tested = std::chrono::steady_clock::now();
  using Ms = std::chrono::duration<double, std::milli>;
  std::printf("%d trees: %.0f nodes, held-out accuracy %.1f %% (train %.1f ms, test %.1f ms)\n",
              params.numTrees, forest.nodeCount(), accuracy(out, test, classes),
              Ms(trained - start).count(), Ms(tested - trained).count());
  return 0;
}
