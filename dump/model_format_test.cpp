// The model format: a forest read back from its bytes is the same forest, on every build;
// the golden model file of every version ever written loads to its predictions.
//
// To make the golden files of the newest version after an intended change of the format
// (a new version: the older files stay as they are, for good):
//   TARVIC_UPDATE_GOLDEN=1 dump_tests --gtest_filter='ModelGolden*'
#include "dump/model_format.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include "core/testing/tree_compare.h"
#include "core/threads.h"
#include "dump/model_bytes.h"
#include "dump/model_file.h"
#include "dump/testing/golden_fixture.h"
#include "dump/text_dump.h"
#include "dump/tree_codec.h"

namespace tarvic {
namespace {

using namespace tarvic::testing;

std::string dumpOf(const Ensemble& forest) {
  const std::string path = ::testing::TempDir() +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
  write(forest, path);
  return fileText(path);
}

std::vector<uint8_t> bytesOf(const Ensemble& forest) {
  return serialize(forest, nullptr, 0).bytes();
}

LoadedModel loadBytes(const std::vector<uint8_t>& bytes) {
  return deserialize(bytes.data(), bytes.size());
}

// The share layout (0 dense, 1 sparse, 2 counted) of every tree in a model's bytes.
std::set<uint32_t> layoutsOf(const std::vector<uint8_t>& bytes) {
  const auto u32 = [&bytes](size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
  };
  std::set<uint32_t> layouts;
  const uint32_t trees = u32(12 + 44);
  const size_t header = u32(8) >= 4 ? 68 : 64;  // version 4: the threshold rule
  for (uint32_t t = 0; t < trees; ++t) layouts.insert(u32(12 + header + 40 * t + 12));
  return layouts;
}

// Everything a loaded forest shows is the trained one's: parameters, seeds, indices,
// predictions (also level-limited), dump and bytes.
void expectSameForest(const Ensemble& loaded, const Ensemble& trained, const MatrixView& samples) {
  const Params& a = loaded.params();
  const Params& b = trained.params();
  EXPECT_EQ(std::memcmp(&a.samplingRate, &b.samplingRate, sizeof(float)), 0);
  EXPECT_EQ(std::tie(a.numTrees, a.maxDepth, a.numFeatureTrials, a.numThresholdTrials,
                     a.minLeafSamples, a.samplingMode, a.dimensionality, a.numClasses, a.nodeType),
            std::tie(b.numTrees, b.maxDepth, b.numFeatureTrials, b.numThresholdTrials,
                     b.minLeafSamples, b.samplingMode, b.dimensionality, b.numClasses, b.nodeType));
  EXPECT_EQ(loaded.seed(), trained.seed());
  ASSERT_EQ(loaded.trees().size(), trained.trees().size());
  for (size_t t = 0; t < trained.trees().size(); ++t) {
    EXPECT_EQ(loaded.trees()[t]->seed(), trained.trees()[t]->seed());
    EXPECT_EQ(loaded.trees()[t]->index(), trained.trees()[t]->index());
  }
  EXPECT_EQ(predictionBits(loaded, samples), predictionBits(trained, samples));
  EXPECT_EQ(dumpOf(loaded), dumpOf(trained));
  EXPECT_EQ(bytesOf(loaded), bytesOf(trained));
}

TEST(ModelFormat, EveryNodeTypeAndSamplingModeComesBackTheSame) {
  GoldenData data;
  std::set<uint32_t> layouts;
  for (const char* rule : {"random", "best"}) {
    for (const char* nodeType :
         {"classification", "costsensitive", "costsensitivenaive", "regression"}) {
      for (const int32_t mode : {0, 1, 2, 3, kWithMissingValues}) {
        if (mode == kBalancedBootstrap && !findNodeType(nodeType)->balancedSampling) continue;
        SCOPED_TRACE(std::string(nodeType) + " mode " + std::to_string(mode) + ", " + rule);
        const std::unique_ptr<Ensemble> forest = goldenForest(data, nodeType, mode, 1, rule);
        const std::vector<uint8_t> bytes = bytesOf(*forest);
        const std::set<uint32_t> here = layoutsOf(bytes);
        layouts.insert(here.begin(), here.end());
        const LoadedModel loaded = loadBytes(bytes);
        expectSameForest(*loaded.forest, *forest, data.samples(mode));
        EXPECT_TRUE(loaded.userBytes.empty());
      }
    }
  }
  EXPECT_EQ(layouts, (std::set<uint32_t>{0, 2}));  // dense and counted
}

// Many trees, and nodes, go through the parallel paths.
TEST(ModelFormat, LargeForestsOnAnyNumberOfThreadsAndTheCallersBytes) {
  constexpr int32_t rows = 3000;
  Matrix X(rows, 6);
  Matrix values(rows, 8);
  Matrix indices(rows, 1);
  srand(23);
  for (int32_t s = 0; s < rows; ++s) {
    for (int32_t f = 0; f < 6; ++f) X.view(s, f) = static_cast<float>(rand() % 1000) / 10.0f;
    const int32_t c = static_cast<int32_t>(X.view(s, 0) + X.view(s, 3)) % 4;
    indices.view(s, 0) = static_cast<float>(c);
    // Value rows of one class each: most shares are 0, none a ratio of counts.
    for (int32_t k = 0; k < 8; ++k) {
      values.view(s, k) = k == c ? 0.5f + static_cast<float>(rand() % 100) / 200.0f : 0.0f;
    }
  }
  const std::vector<uint8_t> user = {0, 255, 7, 0, 42};
  for (const char* nodeType : {"classification", "costsensitivenaive"}) {
    SCOPED_TRACE(nodeType);
    const bool classification = std::string(nodeType) == "classification";
    Params p = makeParams(nodeType, classification ? 4 : 8, 6);
    p.numTrees = 40;
    p.maxDepth = 30;
    p.numFeatureTrials = 2;
    Ensemble forest(p);
    forest.train(X.view, classification ? indices.view : values.view, 77u);
    const std::vector<uint8_t> bytes = serialize(forest, user.data(), user.size()).bytes();
    // Classification trees as leaf counts, those of value rows as sparse shares.
    EXPECT_EQ(layoutsOf(bytes), (std::set<uint32_t>{classification ? 2u : 1u}));
    for (const int32_t threads : {1, 3, 0}) {
      setThreadCount(threads);
      EXPECT_EQ(serialize(forest, user.data(), user.size()).bytes(), bytes) << threads;
      const LoadedModel loaded = loadBytes(bytes);
      EXPECT_EQ(loaded.userBytes, user);
      expectSameForest(*loaded.forest, forest, X.view);
    }
  }
}

// Rows of a class each, spread over `classes`, for forests whose leaves hold few classes.
struct RowsOfTheirOwnClass {
  RowsOfTheirOwnClass(int32_t rows, int32_t classes) : X(rows, 3), labels(rows, 1) {
    srand(41);
    for (int32_t s = 0; s < rows; ++s) {
      for (int32_t f = 0; f < 3; ++f) X.view(s, f) = static_cast<float>(rand() % 1000);
      labels.view(s, 0) = static_cast<float>(static_cast<int64_t>(s) * classes / rows);
    }
  }
  Matrix X;
  Matrix labels;
};

// Forests of many classes take about classes / 2 bytes of memory per byte of their leaf
// counts, more than those blocks buy: such trees go in a layout that fits, sparse (its
// shares at every node) or, with yet more classes, dense, and the file loads.
TEST(ModelFormat, ForestsOfManyClassesLoadFromTheFilesTheyWrite) {
  struct Case {
    int32_t classes;
    int32_t rows;
    uint32_t layout;
  };
  for (const Case c : {Case{40000, 100, 1}, Case{100000, 100, 1}, Case{200000, 20, 0}}) {
    SCOPED_TRACE(c.classes);
    RowsOfTheirOwnClass data(c.rows, c.classes);
    Params p = makeParams("classification", c.classes, 3);
    p.numTrees = 2;
    p.maxDepth = 30;
    Ensemble forest(p);
    forest.train(data.X.view, data.labels.view, 5u);
    const SerializedModel model = serialize(forest, nullptr, 0);
    const std::string path = ::testing::TempDir() + "many_classes.model";
    saveModel(model, path);
    const std::vector<uint8_t> bytes = readModelFile(path);
    ASSERT_EQ(bytes, model.bytes());
    EXPECT_EQ(layoutsOf(bytes), std::set<uint32_t>{c.layout});
    const LoadedModel loaded = loadBytes(bytes);
    Matrix trained(c.rows, c.classes);
    Matrix read(c.rows, c.classes);
    forest.test(data.X.view, trained.view);
    loaded.forest->test(data.X.view, read.view);
    EXPECT_EQ(std::memcmp(trained.values.data(), read.values.data(),
                          trained.values.size() * sizeof(float)),
              0);
    EXPECT_EQ(bytesOf(*loaded.forest), bytes);
  }
}

// Every layout the writer takes fits its block, so that its forests pass the reader's
// bound, from few classes to many; and up to 48 classes every layout would.
TEST(ModelFormat, EveryLayoutTheWriterTakesFitsItsBlock) {
  struct Case {
    const char* nodeType;
    int32_t classes;
    int32_t rows = 100;
  };
  std::set<uint32_t> layouts;
  for (const Case c :
       {Case{"classification", 2}, Case{"classification", 48}, Case{"classification", 49},
        Case{"classification", 1000}, Case{"classification", 40000},
        Case{"classification", 200000, 20}, Case{"costsensitivenaive", 8},
        Case{"costsensitivenaive", 1000}, Case{"costsensitivenaive", 40000}}) {
    SCOPED_TRACE(std::string(c.nodeType) + " of " + std::to_string(c.classes) + " classes");
    RowsOfTheirOwnClass data(c.rows, c.classes);
    const bool classification = std::string(c.nodeType) == "classification";
    Matrix values(c.rows, classification ? 1 : c.classes);
    for (int32_t s = 0; s < c.rows && !classification; ++s) {
      const auto k = static_cast<int32_t>(data.labels.view(s, 0));
      values.view(s, k) = 0.5f + static_cast<float>(s % 7) / 16.0f;
    }
    Params p = makeParams(c.nodeType, c.classes, 3);
    p.numTrees = 3;
    p.maxDepth = 30;
    Ensemble forest(p);
    forest.train(data.X.view, classification ? data.labels.view : values.view, 9u);
    for (const auto& tree : forest.trees()) {
      model::TreeEntry e;
      model::encodeTree(*tree, c.classes, writtenVersion(forest), e);
      const auto classes = static_cast<uint64_t>(c.classes);
      EXPECT_TRUE(model::fitsItsBlock(e, classes)) << "tree " << e.index << ", layout " << e.layout;
      EXPECT_EQ(model::checkEntry(e, classes), "");
      layouts.insert(e.layout);
    }
    const std::vector<uint8_t> bytes = bytesOf(forest);
    EXPECT_NO_THROW(checkModelHead(bytes.data(), bytes.size()));
  }
  EXPECT_EQ(layouts, (std::set<uint32_t>{0, 1, 2}));

  // The least that a layout's block buys: a tree of no shares stored (but dense), in the
  // fewest bytes that can decode to its content, fits up to 48 classes (sparse: 71).
  struct Extreme {
    uint32_t layout;
    uint64_t classes;
    bool fits;
  };
  for (const Extreme x :
       {Extreme{model::kDenseShares, 1000000, true}, Extreme{model::kSparseShares, 71, true},
        Extreme{model::kSparseShares, 72, false}, Extreme{model::kCountedLeaves, 48, true},
        Extreme{model::kCountedLeaves, 49, false}}) {
    model::TreeEntry e;
    e.nodes = 100001;
    e.layout = x.layout;
    e.shares = x.layout == model::kDenseShares ? e.nodes * x.classes : 0;
    const uint64_t content = model::contentBytes(e);
    e.stored = std::max<uint64_t>(
        1, (content - model::kInflationSlack + model::kMostInflation - 1) / model::kMostInflation);
    ASSERT_EQ(model::checkEntry(e, x.classes), "");
    --e.stored;
    ASSERT_NE(model::checkEntry(e, x.classes), "") << "a byte fewer can decode to it too";
    ++e.stored;
    EXPECT_EQ(model::fitsItsBlock(e, x.classes), x.fits) << x.layout << ", " << x.classes;
  }
}

// More rows than a float counts one by one (2^24): the counts stay whole, in the trees, the
// dump (in its six digits) and the model, which is of version 5 and comes back the same.
// Half a gigabyte and a second: 64-bit builds without sanitizers only.
TEST(ModelFormat, ForestsOfMoreThan2To24RowsKeepTheirCounts) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(_WIN32)
  GTEST_SKIP() << "half a gigabyte: checked on the 64-bit Linux builds without sanitizers";
#endif
  if (sizeof(void*) < 8) GTEST_SKIP() << "half a gigabyte: checked on the 64-bit builds";
  constexpr int32_t rows = (1 << 24) + 5;
  constexpr int32_t ones = 3;  // the first rows: 2^24 + 2 of class 0
  Matrix X(rows, 1);
  Matrix labels(rows, 1);
  for (int32_t s = 0; s < rows; ++s) {
    X.view(s, 0) = static_cast<float>(s % 1000);
    labels.view(s, 0) = s < ones ? 1.0f : 0.0f;
  }
  Params p = makeParams("classification", 2, 1);
  p.numTrees = 2;
  p.maxDepth = 2;
  p.numFeatureTrials = 1;
  p.numThresholdTrials = 1;
  p.samplingMode = kAllSamples;
  const int32_t threads = threadCount();
  setThreadCount(1);
  Ensemble forest(p);
  forest.train(X.view, labels.view, 5u);
  setThreadCount(threads);
  const auto zeros = static_cast<float>(rows - ones);
  for (const auto& tree : forest.trees()) {
    const TreeNodes& nodes = tree->nodes();
    ASSERT_EQ(nodes.sampleCounts[0], rows);
    EXPECT_EQ(nodes.shares[0], zeros / (zeros + static_cast<float>(ones)));
    // Children's counts add up to their parent's.
    for (size_t i = 0; i < nodes.splits.size(); ++i) {
      const auto right = static_cast<size_t>(nodes.splits[i].right);
      if (right != 0) {
        EXPECT_EQ(nodes.sampleCounts[i + 1] + nodes.sampleCounts[right], nodes.sampleCounts[i]);
      }
    }
  }
  const std::string dump = dumpOf(forest);
  const std::string root = "\n0 | 1.67772e+07 0 | ";
  size_t roots = 0;
  for (size_t at = dump.find("\n0 | "); at != std::string::npos; at = dump.find("\n0 | ", at + 1)) {
    EXPECT_EQ(dump.compare(at, root.size(), root), 0) << dump.substr(at, 40);
    ++roots;
  }
  EXPECT_EQ(roots, 2u);
  const std::vector<uint8_t> bytes = bytesOf(forest);
  EXPECT_EQ(bytes[8], model::kWholeCountsVersion);
  EXPECT_EQ(writtenVersion(forest), model::kWholeCountsVersion);
  const LoadedModel loaded = loadBytes(bytes);
  for (size_t t = 0; t < 2; ++t) {
    EXPECT_TRUE(sameTree(*loaded.forest->trees()[t], *forest.trees()[t])) << "tree " << t;
  }
  EXPECT_EQ(bytesOf(*loaded.forest), bytes);
  EXPECT_EQ(dumpOf(*loaded.forest), dump);
}

TEST(ModelFormat, UntrainedForestsAndForestsOfNoTrees) {
  Params p = makeParams("costsensitive", 5, 0);
  p.numTrees = 12;
  const Ensemble untrained(p);
  const LoadedModel loaded = loadBytes(bytesOf(untrained));
  EXPECT_TRUE(loaded.forest->trees().empty());
  EXPECT_EQ(loaded.forest->params().numTrees, 12);
  EXPECT_EQ(bytesOf(*loaded.forest), bytesOf(untrained));
  p.numTrees = 0;
  const Ensemble none(p);
  EXPECT_EQ(loadBytes(bytesOf(none)).forest->params().numTrees, 0);
}

// The golden model files, one per node type and version from the type's first on, with the
// bits of their predictions of the golden samples. Version 4's are best-split forests, version
// 6's of distinct feature draws; the others are still written as version 2 (version 3 for
// regression).
struct GoldenModel {
  uint32_t version;
  const char* nodeType;
  int32_t mode;
  const char* thresholdRule;
  const char* featureRule = "replacement";
};
constexpr GoldenModel kGoldenModels[] = {
    {1, "classification", 0, "random"},
    {1, "costsensitive", 1, "random"},
    {1, "costsensitivenaive", kWithMissingValues, "random"},
    {2, "classification", 0, "random"},
    {2, "costsensitive", 1, "random"},
    {2, "costsensitivenaive", kWithMissingValues, "random"},
    {3, "regression", 0, "random"},
    {4, "classification", 0, "best"},
    {4, "costsensitive", 1, "best"},
    {4, "costsensitivenaive", kWithMissingValues, "best"},
    {6, "classification", 0, "random", "distinct"},
    {6, "regression", 0, "random", "distinct"},
};

std::string goldenPath(const GoldenModel& g, const char* extension) {
  return std::string(TARVIC_SOURCE_DIR) + "/dump/testdata/model_v" + std::to_string(g.version) +
         "_" + g.nodeType + extension;
}

std::unique_ptr<Ensemble> goldenForestOf(GoldenData& data, const GoldenModel& g) {
  return goldenForest(data, g.nodeType, g.mode, 1, g.thresholdRule, g.featureRule);
}

// The files of versions 2 on: what each build writes of their forests. Only the newest
// version's are ever made again; the older ones are for good.
TEST(ModelGolden, TheVersionOfEachForestIsWhatEveryBuildWrites) {
  GoldenData data;
  const bool update = std::getenv("TARVIC_UPDATE_GOLDEN") != nullptr;
  for (const GoldenModel& g : kGoldenModels) {
    if (g.version < kOldestWrittenVersion) continue;
    SCOPED_TRACE(std::string(g.nodeType) + " version " + std::to_string(g.version));
    const std::unique_ptr<Ensemble> forest = goldenForestOf(data, g);
    const std::vector<uint8_t> bytes = bytesOf(*forest);
    EXPECT_EQ(writtenVersion(forest->params()), g.version);
    if (update && g.version == kModelFormatVersion) {
      std::ofstream(goldenPath(g, ".tvf"), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
      std::ofstream(goldenPath(g, ".bits.txt"), std::ios::binary)
          << predictionBits(*forest, data.samples(g.mode));
      continue;
    }
    if (std::strcmp(zlibVersion(), kPinnedZlibVersion) != 0) {
      GTEST_SKIP() << "zlib " << zlibVersion() << " is not the pinned " << kPinnedZlibVersion;
    }
    const std::string golden = fileText(goldenPath(g, ".tvf"), false);
    ASSERT_FALSE(golden.empty()) << "missing " << goldenPath(g, ".tvf");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), golden);
  }
}

TEST(ModelGolden, EveryVersionEverWrittenLoadsToItsPredictions) {
  GoldenData data;
  for (const GoldenModel& g : kGoldenModels) {
    SCOPED_TRACE(std::string(g.nodeType) + " version " + std::to_string(g.version));
    const std::string golden = fileText(goldenPath(g, ".tvf"), false);
    ASSERT_FALSE(golden.empty());
    const LoadedModel loaded =
        deserialize(reinterpret_cast<const uint8_t*>(golden.data()), golden.size());
    EXPECT_EQ(predictionBits(*loaded.forest, data.samples(g.mode)),
              fileText(goldenPath(g, ".bits.txt")));
    EXPECT_EQ(loaded.forest->params().nodeType, g.nodeType);
    EXPECT_EQ(loaded.forest->params().thresholdRule, g.thresholdRule);
    EXPECT_EQ(loaded.forest->params().featureRule, g.featureRule);
  }
}

}  // namespace
}  // namespace tarvic
