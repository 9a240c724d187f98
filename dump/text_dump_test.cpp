#include "dump/text_dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/testing/fixtures.h"
#include "dump/testing/scratch_folder.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace tarvic {
namespace {

using tarvic::testing::makeParams;
using tarvic::testing::Matrix;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The bytes of a text file with these lines: Windows' text mode ends each line with CR LF.
std::string asTextFile(const std::string& lines) {
#ifdef _WIN32
  std::string crlf;
  for (const char c : lines) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
#else
  return lines;
#endif
}

std::string tempPath(const char* name) { return ::testing::TempDir() + name; }

Params fixtureParams() {
  Params p = makeParams("classification", 2, 2);
  p.numTrees = 2;
  p.maxDepth = 2;
  p.numFeatureTrials = 2;
  p.numThresholdTrials = 2;
  return p;
}

TEST(TextDump, SmallForestByteForByte) {
  // Two trees of depth 2 over eight samples, trained with seed 42 (tree seeds 3184996902
  // and 686809907); thresholds and shares worked out outside the code and formatted
  // with printf's %g and %.5f.
  const char* expected =
      "2 NumClasses\n"
      "2 NumTrees\n"
      "2 Dimensionality\n"
      "classification NodeType\n"
      "Tree 0\n"
      "5 Nodes\n"
      "0 | 8 0 | 0.50000 0.50000 | 1 5.49669\n"
      "1 | 5 0 | 0.80000 0.20000 | 1 2.22745\n"
      "3 | 2 1 | 0.50000 0.50000 \n"
      "4 | 3 1 | 1.00000 0.00000 \n"
      "2 | 3 1 | 0.00000 1.00000 \n"
      "Tree 1\n"
      "7 Nodes\n"
      "0 | 8 0 | 0.50000 0.50000 | 0 4.94723\n"
      "1 | 4 0 | 0.75000 0.25000 | 1 7.55651\n"
      "3 | 3 1 | 1.00000 0.00000 \n"
      "4 | 1 1 | 0.00000 1.00000 \n"
      "2 | 4 0 | 0.25000 0.75000 | 0 7.47255\n"
      "5 | 3 1 | 0.00000 1.00000 \n"
      "6 | 1 1 | 1.00000 0.00000 \n";
  // The root of tree 0 splits on the second column at 5.49669. The rows with 5, 3, 1, 2 and 4 go
  // left with labels 0, 0, 0, 1 and 0, hence node 1's count of 5 and shares of 0.8 and 0.2. The
  // rows with 8, 7 and 6 have label 1 and form leaf 2.
  Matrix X = {{1, 5}, {2, 3}, {3, 8}, {4, 1}, {5, 7}, {6, 2}, {7, 6}, {8, 4}};
  Matrix Y = Matrix::column({0, 0, 1, 0, 1, 1, 1, 0});
  Ensemble forest(fixtureParams());
  forest.train(X.view, Y.view, 42u);
  const std::string path = tempPath("small_forest.txt");
  write(forest, path);
  EXPECT_EQ(readFile(path), asTextFile(expected));
  // Writing again replaces the file with the same text.
  write(forest, path);
  EXPECT_EQ(readFile(path), asTextFile(expected));
}

TEST(TextDump, UntrainedForestIsTheHeaderAlone) {
  Params p = fixtureParams();
  p.dimensionality = 17;  // whatever the forest holds before its first training
  p.nodeType = "costsensitivenaive";
  const std::string path = tempPath("untrained.txt");
  {
    std::ofstream old(path);
    old << "old content that must go\n";
  }
  write(Ensemble(p), path);
  EXPECT_EQ(readFile(path), asTextFile("2 NumClasses\n2 NumTrees\n17 Dimensionality\n"
                                       "costsensitivenaive NodeType\n"));
  // The rules other than the defaults, after the node type.
  p.thresholdRule = "best";
  p.featureRule = "distinct";
  write(Ensemble(p), path);
  EXPECT_EQ(readFile(path), asTextFile("2 NumClasses\n2 NumTrees\n17 Dimensionality\n"
                                       "costsensitivenaive NodeType\nbest ThresholdRule\n"
                                       "distinct FeatureRule\n"));
}

TEST(TextDump, NodeLines) {
  struct Case {
    int32_t numClasses;
    int64_t id;
    int32_t count;
    bool leaf;
    std::vector<float> shares;
    int32_t feature;
    float threshold;
    const char* line;
  };
  const Case cases[] = {
      {2, 0, 150, false, {0.5f, 0.5f}, 2, 2.0f, "0 | 150 0 | 0.50000 0.50000 | 2 2.00000"},
      {2, 1, 37, true, {1.0f, 0.0f}, 0, 0, "1 | 37 1 | 1.00000 0.00000 "},
      {2, 1, 16777217, true, {1.0f, 0.0f}, 0, 0, "1 | 1.67772e+07 1 | 1.00000 0.00000 "},
      {3,
       6,
       1000000,
       true,
       {0.25f, 0.125f, 0.625f},
       0,
       0,
       "6 | 1e+06 1 | 0.25000 0.12500 0.62500 "},
      {1, 2, 1234567, false, {1}, 3, -0.123456f, "2 | 1.23457e+06 0 | 1.00000 | 3 -0.12346"},
      {2,
       4,
       3,
       false,
       {0.333333343f, 0.666666687f},
       1,
       1e7f,
       "4 | 3 0 | 0.33333 0.66667 | 1 10000000.00000"},
      // No shares: the threshold keeps general notation.
      {0, 5, 3, false, {}, 2, 1.5f, "5 | 3 0 | | 2 1.5"},
      {0, 5, 3, false, {}, 2, 0.000012345678f, "5 | 3 0 | | 2 1.23457e-05"},
      {2,
       4611686018427387903,
       1,
       true,
       {0.5f, 0.5f},
       0,
       0,
       "4611686018427387903 | 1 1 | 0.50000 0.50000 "},
  };
  for (const Case& c : cases) {
    const NodeView node{c.id, 0, 0, c.leaf, c.count, c.feature, c.threshold, c.shares.data()};
    EXPECT_EQ(toString(node, c.numClasses), c.line);
  }
}

TEST(TextDump, FailuresAreReported) {
  Ensemble forest(fixtureParams());
  const std::string missingFolder = tempPath("no-such-folder/forest.txt");
  try {
    write(forest, missingFolder);
    FAIL() << "no error for a path that cannot be opened";
  } catch (const WriteError& error) {
    EXPECT_EQ(error.path(), missingFolder);
  }
  EXPECT_FALSE(std::filesystem::exists(missingFolder));
  EXPECT_THROW(write(forest, ::testing::TempDir()), WriteError);  // a folder
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_THROW(write(forest, "/dev/full"), WriteError);  // the disk is full
  }
}

#if !defined(_WIN32)
// A FIFO would block the open until a reader came; a write that fails part-way (here past
// the file-size limit) keeps the old dump whole.
TEST(TextDump, AFifoIsRefusedAndAFailedWriteKeepsTheOldDump) {
  Ensemble forest(fixtureParams());
  const std::string fifo = tempPath("text_dump_fifo");
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  EXPECT_THROW(write(forest, fifo), WriteError);
  std::remove(fifo.c_str());

  const std::string path = tempPath("text_dump_old.txt");
  std::ofstream(path) << "the old dump";
  Ensemble large(fixtureParams());
  {
    const testing::FileSizeLimit limit(20);  // less than the header
    EXPECT_THROW(write(large, path), WriteError);
  }
  EXPECT_EQ(readFile(path), "the old dump");
  write(large, path);
  EXPECT_NE(readFile(path), "the old dump");
}
#endif

}  // namespace
}  // namespace tarvic
