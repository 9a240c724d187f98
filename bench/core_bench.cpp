// Trains and applies a forest on synthetic data through the core's C++ API and prints the
// time and the peak memory of each phase. A measuring tool, not a test.
//
//   core_bench [--rows N] [--test-rows N] [--features D] [--classes C] [--trees T]
//              [--node-type NAME] [--mode M] [--thresholds K] [--feature-trials F]
//              [--rate R] [--depth D] [--min-leaf L] [--threshold-rule random|best]
//              [--feature-rule replacement|distinct] [--seed S] [--repeat R] [--data PREFIX]
//              [--latency 1] [--busy SHARE] [--reports 1] [--memory-cap MB]
//
// --data reads a data set of the peer harness instead (PREFIX.json and the PREFIX.*.f32
// files, e.g. <harness>/data/letter), whose sizes replace --rows, --test-rows, --features
// and --classes (one output for a regression set, with --node-type regression). --latency 1
// then also times predictions of 1 to 100,000 rows and of all the test rows (the median of
// many calls) and small trainings at the default threads and on one thread, with the
// machine as it is and with busy processes beside it, which the benchmark starts and stops
// itself (Linux): one per processor, or on the share of the processors that --busy gives
// (0 to 1). --reports 1 times, on the training rows, "test", the out-of-bag predictions and
// the permutation importance. With --node-type regression and --classes 1 the synthetic
// labels are responses (Friedman's first function, noise growing with the sixth feature),
// the score is R^2, and the 10, 50 and 90 % quantiles of the test rows are timed with their
// 10-90 % coverage; more classes are that many outputs (the value rows).
// --memory-cap takes the memory that the process can still be given as at most MB, as where
// memory is short: training then runs on as many threads as it holds the workspaces of.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/ensemble.h"
#include "core/node_types.h"
#include "core/out_of_bag.h"
#include "core/quantiles.h"
#include "core/sizes.h"
#include "core/threads.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// The peer harness's `et` configuration. numFeatureTrials 0 stands for floor(sqrt(features)).
tarvic::Params benchParams() {
  tarvic::Params p;
  p.nodeType = "classification";
  p.numTrees = 100;
  p.maxDepth = tarvic::kMaxDepth;
  p.numFeatureTrials = 0;
  p.numThresholdTrials = 1;
  p.samplingMode = tarvic::kAllSamples;
  p.samplingRate = 1.0f;  // of the subsample mode
  p.minLeafSamples = 1;
  return p;
}

struct Options {
  int32_t rows = 100000;
  int32_t testRows = 50000;
  int32_t features = 40;
  int32_t classes = 2;
  tarvic::Params forest = benchParams();  // numClasses and dimensionality from the data
  uint32_t seed = 1;
  int32_t repeat = 1;
  std::string data;
  bool latency = false;
  double busyShare = 1.0;
  bool reports = false;
  int64_t memoryCap = 0;  // MB; 0: none
};

// The flags that set a forest parameter, each read as its parameter's type.
struct ParamFlag {
  const char* flag;
  tarvic::ParamId id;
};
constexpr ParamFlag kParamFlags[] = {
    {"--trees", tarvic::ParamId::numTrees},
    {"--node-type", tarvic::ParamId::nodeType},
    {"--mode", tarvic::ParamId::samplingMode},
    {"--thresholds", tarvic::ParamId::numThresholdTrials},
    {"--feature-trials", tarvic::ParamId::numFeatureTrials},
    {"--rate", tarvic::ParamId::samplingRate},
    {"--depth", tarvic::ParamId::maxDepth},
    {"--min-leaf", tarvic::ParamId::minLeafSamples},
    {"--threshold-rule", tarvic::ParamId::thresholdRule},
    {"--feature-rule", tarvic::ParamId::featureRule},
};

void setFromText(int32_t& value, const char* text) {
  value = static_cast<int32_t>(std::strtol(text, nullptr, 10));
}
void setFromText(float& value, const char* text) { value = std::strtof(text, nullptr); }
void setFromText(std::string& value, const char* text) { value = text; }

bool setParam(const std::string& flag, const char* text, tarvic::Params& p) {
  for (const ParamFlag& entry : kParamFlags) {
    if (flag != entry.flag) continue;
    tarvic::visitParam(p, entry.id,
                       [text](const tarvic::ParamSpec&, auto& value) { setFromText(value, text); });
    return true;
  }
  return false;
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    const auto number = [value] { return static_cast<int32_t>(std::strtol(value, nullptr, 10)); };
    if (flag == "--rows")
      o.rows = number();
    else if (flag == "--test-rows")
      o.testRows = number();
    else if (flag == "--features")
      o.features = number();
    else if (flag == "--classes")
      o.classes = number();
    else if (setParam(flag, value, o.forest))
      continue;
    else if (flag == "--seed")
      o.seed = static_cast<uint32_t>(number());
    else if (flag == "--repeat")
      o.repeat = number();
    else if (flag == "--data")
      o.data = value;
    else if (flag == "--latency")
      o.latency = number() != 0;
    else if (flag == "--busy")
      o.busyShare = std::strtod(value, nullptr);
    else if (flag == "--reports")
      o.reports = number() != 0;
    else if (flag == "--memory-cap")
      o.memoryCap = number();
    else
      return false;
  }
  return argc % 2 == 1;
}

// Deterministic synthetic classes: the largest of C random projections of uniform
// features, with 10 % of the labels replaced by random ones.
struct Synthetic {
  // Column-major: feature f of row r is at x[f * n + r] for n rows.
  std::vector<float> x;
  // One class number per row, stored as a float because the label matrix is one of floats.
  std::vector<float> indices;
  // One column per class, each of n rows. It stays empty for the test part of a harness data set.
  std::vector<float> values;
};

// One random stream feeds the features first and then, row by row, the label noise and the values,
// so adding or moving a draw changes all the data after it.
Synthetic makeData(int32_t rows, int32_t features, int32_t classes, uint64_t seed) {
  uint64_t state = seed;
  const auto next = [&state] {
    // Unsigned arithmetic wraps modulo 2^64, which this linear congruential step relies on.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The shift keeps the top 24 bits, as many as a float holds exactly, so the quotient lies in
    // [0, 1) and never rounds up to 1.
    return static_cast<float>(state >> 40) / static_cast<float>(1 << 24);
  };
  Synthetic d;
  const auto n = static_cast<size_t>(rows);
  const auto dims = static_cast<size_t>(features);
  d.x.resize(n * dims);
  for (float& v : d.x) v = next();
  d.indices.resize(n);
  d.values.resize(n * static_cast<size_t>(classes));
  uint64_t weightState = 99;  // the same projections for training and test data
  std::vector<float> weights(dims * static_cast<size_t>(classes));
  for (float& w : weights) {
    weightState = weightState * 6364136223846793005ull + 1442695040888963407ull;
    // Centred on zero, so that weights of both signs occur and the projections differ in more than
    // size.
    w = static_cast<float>(weightState >> 40) / static_cast<float>(1 << 24) - 0.5f;
  }
  for (size_t r = 0; r < n; ++r) {
    int32_t best = 0;
    // Below any reachable score: features are under 1 and weights at most 0.5 in size, so 40
    // features cannot score less than -20.
    float bestScore = -1e30f;
    for (int32_t k = 0; k < classes; ++k) {
      float score = 0.0f;
      for (size_t f = 0; f < dims; ++f)
        score += weights[static_cast<size_t>(k) * dims + f] * d.x[f * n + r];
      // The strict comparison leaves a tie with the lower class.
      if (score > bestScore) {
        bestScore = score;
        best = k;
      }
    }
    // The replacement may draw the class the row already has, so with 2 classes only about 5 % of
    // the labels really change. A draw of 0.7 with 4 classes gives 2.8 and thus class 2; the
    // minimum caps the index at the last class however the product rounds.
    if (next() < 0.1f)
      best = std::min(classes - 1, static_cast<int32_t>(next() * static_cast<float>(classes)));
    d.indices[r] = static_cast<float>(best);
    for (int32_t k = 0; k < classes; ++k) {
      // The label's column holds 1 and the others stay below 0.2, so the largest value of a row
      // names the same class as indices, noise included.
      d.values[static_cast<size_t>(k) * n + r] = k == best ? 1.0f : 0.2f * next();
    }
  }
  return d;
}

// The number after "key": in a small JSON text, or -1.
int32_t jsonNumber(const std::string& text, const std::string& key) {
  // The quotes and the colon are part of the search, so a key cannot match inside a longer one;
  // the colon must follow the quote directly.
  const size_t at = text.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  // The 3 skips two quotes and the colon: for cols, 4 + 3 = 7 characters. strtol passes over
  // blanks and stops at the first character after the digits.
  return static_cast<int32_t>(std::strtol(text.c_str() + at + key.size() + 3, nullptr, 10));
}

// Succeeds only if all the bytes asked for arrive; a file that cannot be opened delivers none.
// Bytes beyond count are ignored. They are stored unconverted, so the host must share the file's
// byte order.
bool readFloats(const std::string& path, size_t count, std::vector<float>& out) {
  out.resize(count);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count * sizeof(float)));
  return static_cast<size_t>(in.gcount()) == count * sizeof(float);
}

// A harness data set (float32, column-major, little-endian): sizes into o, the training
// part into train (classes and value rows, or a regression set's responses), the test part
// into test (classes or responses).
bool readHarnessData(Options& o, Synthetic& train, Synthetic& test) {
  std::ifstream meta(o.data + ".json");
  const std::string text((std::istreambuf_iterator<char>(meta)), std::istreambuf_iterator<char>());
  const bool regression = text.find("\"task\": \"regression\"") != std::string::npos;
  o.rows = jsonNumber(text, "rows_train");
  o.testRows = jsonNumber(text, "rows_test");
  o.features = jsonNumber(text, "cols");
  o.classes = regression ? 1 : jsonNumber(text, "num_classes");
  if (o.rows <= 0 || o.testRows <= 0 || o.features <= 0 || o.classes <= 0) return false;
  const auto n = static_cast<size_t>(o.rows);
  const auto m = static_cast<size_t>(o.testRows);
  const auto d = static_cast<size_t>(o.features);
  return readFloats(o.data + ".Xtrain.f32", n * d, train.x) &&
         readFloats(o.data + ".Ytrain.f32", n, train.indices) &&
         (regression ||
          readFloats(o.data + ".Vtrain.f32", n * static_cast<size_t>(o.classes), train.values)) &&
         readFloats(o.data + ".Xtest.f32", m * d, test.x) &&
         readFloats(o.data + ".Ytest.f32", m, test.indices);
}

// Peak resident memory since the last reset, in MB (Linux; 0 elsewhere).
double peakMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel reports the figure in kB: "VmHWM:  204800 kB" gives 200.0. atof skips the blanks
    // and stops at the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0.0;
}

// Resident memory at this moment, in the unit of peakMegabytes so that the two can be subtracted.
double currentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0.0;
}

// Writing 5 sets the kernel's high-water mark back to the current resident size. The text reaches
// the file when the stream is destroyed on return, so the reset is done before the caller goes on.
void resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// Uses the steady clock, which changes of the system time do not move.
double seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Busy processes on `share` of the processors (at least one), until the object goes.
class BusyProcessors {
 public:
  explicit BusyProcessors(double share) {
#if !defined(_WIN32)
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    const long count =
        std::clamp(std::lround(share * static_cast<double>(processors)), 1L, processors);
    for (long k = 0; k < count; ++k) {
      const pid_t child = fork();
      if (child == 0) {
        for (volatile uint64_t spin = 0;; spin = spin + 1) {
        }
      }
      if (child > 0) children_.push_back(child);
    }
#else
    (void)share;
#endif
  }
  ~BusyProcessors() {
#if !defined(_WIN32)
    for (const pid_t child : children_) kill(child, SIGKILL);
    for (const pid_t child : children_) waitpid(child, nullptr, 0);
#endif
  }
  BusyProcessors(const BusyProcessors&) = delete;
  BusyProcessors& operator=(const BusyProcessors&) = delete;

 private:
#if !defined(_WIN32)
  std::vector<pid_t> children_;
#endif
};

// The median time of one prediction of the first `rows` test rows, in microseconds.
double medianMicroseconds(const tarvic::Ensemble& forest, Synthetic& test, int32_t testRows,
                          int32_t features, int32_t classes, int32_t rows) {
  // The first rows of the column-major test matrix, as a matrix of their own.
  std::vector<float> x(static_cast<size_t>(rows) * static_cast<size_t>(features));
  for (int32_t f = 0; f < features; ++f) {
    for (int32_t r = 0; r < rows; ++r) {
      x[static_cast<size_t>(f) * rows + r] = test.x[static_cast<size_t>(f) * testRows + r];
    }
  }
  const tarvic::MatrixView X(rows, features, x.data());
  std::vector<float> out(static_cast<size_t>(rows) * static_cast<size_t>(classes));
  tarvic::MatrixView outView(rows, classes, out.data());
  // Fewer calls for larger ones: about 2 * 10^7 rows times trees in all.
  const double work =
      static_cast<double>(rows) * static_cast<double>(std::max<size_t>(forest.trees().size(), 1));
  const int warmUp = std::clamp(static_cast<int>(2e6 / work), 1, 20);
  const int calls = std::clamp(static_cast<int>(2e7 / work), 7, 300);
  std::vector<double> times;
  for (int k = 0; k < warmUp + calls; ++k) {
    const auto start = std::chrono::steady_clock::now();
    forest.test(X, outView);
    if (k >= warmUp) times.push_back(seconds(start) * 1e6);
  }
  std::nth_element(times.begin(), times.begin() + calls / 2, times.end());
  return times[calls / 2];
}

// Whether the node type reads a value per class as its labels (else a class index).
bool labelsAreValueRows(const std::string& nodeType) {
  const tarvic::NodeType* type = tarvic::findNodeType(nodeType);
  return type != nullptr && type->labels.values == tarvic::LabelRule::Values::kGains;
}

bool isRegression(const std::string& nodeType) {
  const tarvic::NodeType* type = tarvic::findNodeType(nodeType);
  return type != nullptr && type->labels.values == tarvic::LabelRule::Values::kResponses;
}

// Synthetic responses in place of the class indices (one output; more read the value rows):
// Friedman's first function of the first five features, with noise whose scale grows with
// the sixth (where there is one).
void makeResponses(Synthetic& d, int32_t rows, int32_t features) {
  const auto n = static_cast<size_t>(rows);
  const auto x = [&](size_t r, int32_t f) {
    return f < features ? d.x[static_cast<size_t>(f) * n + r] : 0.5f;
  };
  uint64_t state = 12345 + n;
  for (size_t r = 0; r < n; ++r) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const float u = static_cast<float>(state >> 40) / static_cast<float>(1 << 24) - 0.5f;
    const double f = 10.0 * std::sin(3.14159265358979 * x(r, 0) * x(r, 1)) +
                     20.0 * (x(r, 2) - 0.5) * (x(r, 2) - 0.5) + 10.0 * x(r, 3) + 5.0 * x(r, 4);
    d.indices[r] = static_cast<float>(f) + u * 2.0f * (0.5f + x(r, 5));
  }
}

// The median time of a training on the first `rows` training rows, in microseconds.
double medianTrainingMicroseconds(const tarvic::Params& p, Synthetic& train, const Options& o,
                                  int32_t rows) {
  const bool valueRows =
      labelsAreValueRows(p.nodeType) || (isRegression(p.nodeType) && o.classes > 1);
  std::vector<float> x(static_cast<size_t>(rows) * static_cast<size_t>(o.features));
  std::vector<float> y(static_cast<size_t>(rows) * static_cast<size_t>(valueRows ? o.classes : 1));
  for (int32_t f = 0; f < o.features; ++f) {
    for (int32_t r = 0; r < rows; ++r) {
      x[static_cast<size_t>(f) * rows + r] = train.x[static_cast<size_t>(f) * o.rows + r];
    }
  }
  for (int32_t c = 0; c < (valueRows ? o.classes : 1); ++c) {
    for (int32_t r = 0; r < rows; ++r) {
      y[static_cast<size_t>(c) * rows + r] =
          valueRows ? train.values[static_cast<size_t>(c) * o.rows + r] : train.indices[r];
    }
  }
  const tarvic::MatrixView X(rows, o.features, x.data());
  // Fewer calls for larger ones: about 10^6 samples times trees in all.
  const double work = static_cast<double>(rows) * std::max(p.numTrees, 1);
  const int warmUp = std::clamp(static_cast<int>(1e5 / work), 1, 3);
  const int calls = std::clamp(static_cast<int>(1e6 / work), 5, 31);
  std::vector<double> times;
  for (int k = 0; k < warmUp + calls; ++k) {
    tarvic::MatrixView Y(rows, valueRows ? o.classes : 1, y.data());
    tarvic::Ensemble forest(p);
    const auto start = std::chrono::steady_clock::now();
    forest.train(X, Y, o.seed);
    if (k >= warmUp) times.push_back(seconds(start) * 1e6);
  }
  std::nth_element(times.begin(), times.begin() + calls / 2, times.end());
  return times[calls / 2];
}

// R^2 of the first output against the test responses.
double rSquared(const Synthetic& test, const tarvic::MatrixView& out, int32_t rows) {
  double mean = 0.0;
  for (int32_t r = 0; r < rows; ++r) mean += test.indices[static_cast<size_t>(r)];
  mean /= rows;
  double residual = 0.0;
  double total = 0.0;
  for (int32_t r = 0; r < rows; ++r) {
    const double y = test.indices[static_cast<size_t>(r)];
    residual += (out(r, 0) - y) * (out(r, 0) - y);
    total += (y - mean) * (y - mean);
  }
  return 1.0 - residual / total;
}

// The 10, 50 and 90 % quantiles of the test rows: their time and the 10-90 % coverage.
void measureQuantiles(const tarvic::Ensemble& forest, const tarvic::MatrixView& X,
                      const tarvic::MatrixView& Y, const tarvic::MatrixView& testX,
                      const Synthetic& test, int32_t rows) {
  std::vector<float> q(static_cast<size_t>(rows) * 3);
  tarvic::MatrixView qView(rows, 3, q.data());
  const auto start = std::chrono::steady_clock::now();
  tarvic::predictQuantiles(forest, testX, {0.1, 0.5, 0.9}, X, Y, qView);
  const double quantileSeconds = seconds(start);
  int32_t inside = 0;
  for (int32_t r = 0; r < rows; ++r) {
    const float y = test.indices[static_cast<size_t>(r)];
    inside += qView(r, 0) <= y && y <= qView(r, 2) ? 1 : 0;
  }
  std::printf("quantiles 0.1 0.5 0.9: %.3f s, 10-90 %% coverage %.2f %%\n", quantileSeconds,
              100.0 * inside / rows);
}

// 1 to 100,000 rows by powers of ten, and all test rows, up to the test rows.
std::vector<int32_t> predictionSizes(int32_t testRows) {
  std::vector<int32_t> sizes;
  for (const int32_t rows : {1, 100, 1000, 10000, 100000}) {
    if (rows <= testRows) sizes.push_back(rows);
  }
  if (sizes.empty() || sizes.back() < testRows) sizes.push_back(testRows);
  return sizes;
}

const char* machineName(bool busy) { return busy ? "busy machine" : "machine as it is"; }

void measureLatency(const tarvic::Ensemble& forest, Synthetic& test, const Options& o) {
  std::printf(
      "predictions, median us: rows, default threads (%d) and one thread; busy: %.2f "
      "of the processors\n",
      tarvic::defaultThreadCount(), o.busyShare);
  for (const bool busy : {false, true}) {
    const std::unique_ptr<BusyProcessors> spinners(busy ? new BusyProcessors(o.busyShare)
                                                        : nullptr);
    for (const int32_t rows : predictionSizes(o.testRows)) {
      tarvic::setThreadCount(0);
      const double many = medianMicroseconds(forest, test, o.testRows, o.features, o.classes, rows);
      tarvic::setThreadCount(1);
      const double one = medianMicroseconds(forest, test, o.testRows, o.features, o.classes, rows);
      tarvic::setThreadCount(0);
      std::printf("  %s, %6d rows: default %.1f us, one thread %.1f us, ratio %.2f\n",
                  machineName(busy), rows, many, one, many / one);
    }
  }
}

void measureSmallTrainings(const tarvic::Params& p, Synthetic& train, const Options& o) {
  std::printf("small trainings of %d trees, median us: rows, default threads and one thread\n",
              p.numTrees);
  for (const bool busy : {false, true}) {
    const std::unique_ptr<BusyProcessors> spinners(busy ? new BusyProcessors(o.busyShare)
                                                        : nullptr);
    for (const int32_t rows : {10, 100, 1000, 10000}) {
      if (rows > o.rows) continue;
      tarvic::setThreadCount(0);
      const double many = medianTrainingMicroseconds(p, train, o, rows);
      tarvic::setThreadCount(1);
      const double one = medianTrainingMicroseconds(p, train, o, rows);
      tarvic::setThreadCount(0);
      std::printf("  %s, %5d rows: default %.1f us, one thread %.1f us, ratio %.2f\n",
                  machineName(busy), rows, many, one, many / one);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr, "usage: see the comment at the top of core_bench.cpp\n");
    return 2;
  }
  if (o.memoryCap > 0) tarvic::capAvailableMemory(static_cast<uint64_t>(o.memoryCap) << 20);
  Synthetic train;
  Synthetic test;
  if (o.data.empty()) {
    train = makeData(o.rows, o.features, o.classes, 1);
    test = makeData(o.testRows, o.features, o.classes, 2);
  } else if (!readHarnessData(o, train, test)) {
    std::fprintf(stderr, "cannot read the data set %s\n", o.data.c_str());
    return 2;
  }
  tarvic::Params p = o.forest;
  if (p.numFeatureTrials <= 0) {
    p.numFeatureTrials = static_cast<int32_t>(std::sqrt(static_cast<double>(o.features)));
  }
  p.dimensionality = o.features;
  p.numClasses = o.classes;
  const bool regression = isRegression(p.nodeType);
  const bool valueRows = labelsAreValueRows(p.nodeType) || (regression && o.classes > 1);
  if (regression && o.classes == 1 && o.data.empty()) {
    makeResponses(train, o.rows, o.features);
    makeResponses(test, o.testRows, o.features);
  }

  std::printf(
      "%s, %d x %d, %d classes, %d trees, mode %d, %d features x %s thresholds, %d threads\n",
      p.nodeType.c_str(), o.rows, o.features, p.numClasses, p.numTrees, p.samplingMode,
      p.numFeatureTrials,
      tarvic::bestThresholds(p) ? "the best" : std::to_string(p.numThresholdTrials).c_str(),
      omp_get_max_threads());
  for (int32_t run = 0; run < o.repeat; ++run) {
    tarvic::MatrixView X(o.rows, o.features, train.x.data());
    tarvic::MatrixView Y(o.rows, valueRows ? o.classes : 1,
                         valueRows ? train.values.data() : train.indices.data());
    tarvic::MatrixView testX(o.testRows, o.features, test.x.data());
    std::vector<float> out(static_cast<size_t>(o.testRows) * static_cast<size_t>(o.classes));
    tarvic::MatrixView outView(o.testRows, o.classes, out.data());

    auto forest = std::make_unique<tarvic::Ensemble>(p);
    const double loaded = currentMegabytes();
    resetPeak();
    auto start = std::chrono::steady_clock::now();
    forest->train(X, Y, o.seed);
    const double trainSeconds = seconds(start);
    const double trainPeak = peakMegabytes() - loaded;
    const double trained = currentMegabytes() - loaded;
    const tarvic::Ensemble::TrainingThreads threads = forest->lastTrainingThreads();
    if (threads.used < threads.wanted) {
      std::printf("memory held the workspaces of %d of %d threads: trained on %d\n", threads.used,
                  threads.wanted, threads.used);
    }

    resetPeak();
    const double beforePredict = currentMegabytes();
    start = std::chrono::steady_clock::now();
    forest->test(testX, outView);
    const double predictSeconds = seconds(start);
    const double predictPeak = peakMegabytes() - beforePredict;

    int32_t correct = 0;
    for (int32_t r = 0; r < o.testRows; ++r) {
      int32_t best = 0;
      for (int32_t c = 1; c < o.classes; ++c) {
        if (outView(r, c) > outView(r, best)) best = c;
      }
      correct += best == static_cast<int32_t>(test.indices[static_cast<size_t>(r)]);
    }
    if (regression) {
      std::printf(
          "train %.3f s  predict %.3f s  nodes %.0f  R2 %.4f  memory: training peak %.0f MB, "
          "forest %.0f MB, prediction peak %.0f MB\n",
          trainSeconds, predictSeconds, forest->nodeCount(), rSquared(test, outView, o.testRows),
          trainPeak, trained, predictPeak);
      if (o.classes == 1) measureQuantiles(*forest, X, Y, testX, test, o.testRows);
    } else {
      std::printf(
          "train %.3f s  predict %.3f s  nodes %.0f  accuracy %.2f %%  memory: training peak "
          "%.0f MB, forest %.0f MB, prediction peak %.0f MB\n",
          trainSeconds, predictSeconds, forest->nodeCount(), 100.0 * correct / o.testRows,
          trainPeak, trained, predictPeak);
    }
    if (o.reports) {
      std::vector<float> fitted(static_cast<size_t>(o.rows) * static_cast<size_t>(o.classes));
      tarvic::MatrixView fittedView(o.rows, o.classes, fitted.data());
      start = std::chrono::steady_clock::now();
      forest->test(X, fittedView);
      const double testSeconds = seconds(start);
      start = std::chrono::steady_clock::now();
      const tarvic::OutOfBag oob = tarvic::outOfBag(*forest, X, Y, false);
      const double oobSeconds = seconds(start);
      start = std::chrono::steady_clock::now();
      tarvic::outOfBag(*forest, X, Y, true);
      const double curveSeconds = seconds(start);
      start = std::chrono::steady_clock::now();
      const tarvic::PermutationImportance permuted = tarvic::permutationImportance(*forest, X, Y);
      const double permutationSeconds = seconds(start);
      std::printf(
          "on the training rows: test %.3f s, out of bag %.3f s (%.2f x test, error %.4f; with "
          "its curve %.3f s), permutation importance %.3f s (%.2f x test, %.2f x test times "
          "features)\n",
          testSeconds, oobSeconds, oobSeconds / testSeconds, oob.error, curveSeconds,
          permutationSeconds, permutationSeconds / testSeconds,
          permutationSeconds / testSeconds / o.features);
      (void)permuted;
    }
    if (o.latency && run == 0) {
      measureLatency(*forest, test, o);
      measureSmallTrainings(p, train, o);
    }
  }
  return 0;
}
