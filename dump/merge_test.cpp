// A forest grown in parts: ranges of its trees, merged in any order, give the bytes and the
// dump of the forest that one call grows, and carry their reports through a model file.
#include <gtest/gtest.h>

#include <cstring>

#include "core/out_of_bag.h"
#include "core/threads.h"
#include "dump/model_format.h"
#include "dump/testing/golden_fixture.h"
#include "dump/text_dump.h"

namespace tarvic {
namespace {

using namespace tarvic::testing;

// Grows forests over ranges of tree indices, merges them and compares the result with the forest
// of a single train call. Data makes rows and labels from a fixed seed and forestParams the common
// settings; bytesOf and dumpOf turn a forest into bytes and text, so that a difference in anything
// serialized shows. The tests go through merging by copy and by move, growing a small forest by a
// part of a larger one, refusals with their messages, and the reports of a reloaded forest. The
// thread count is shared state, which the first test changes and then sets to 0.
std::vector<uint8_t> bytesOf(const Ensemble& forest) {
  return serialize(forest, nullptr, 0).bytes();
}

// Names the file after the running test, so it works only inside one. Two dumps of the same test
// share the path, which is why the text is read back before returning.
std::string dumpOf(const Ensemble& forest) {
  const std::string path = ::testing::TempDir() +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
  write(forest, path);
  return fileText(path);
}

// The same classes in two forms: one column of class indices, and three columns of values whose
// largest marks the class.
struct Data {
  explicit Data(int32_t rows) : X(rows, 5), indices(rows, 1), values(rows, 3) {
    srand(20);
    for (int32_t s = 0; s < rows; ++s) {
      for (int32_t f = 0; f < 5; ++f) X.view(s, f) = static_cast<float>(rand() % 500) / 10.0f;
      // The class follows from features 0 and 1, so that splits have something to find: 12.3 + 4.5
      // = 16.8 is cut to 16, and 16 % 3 gives class 1.
      const int32_t c = static_cast<int32_t>(X.view(s, 0) + X.view(s, 1)) % 3;
      indices.view(s, 0) = static_cast<float>(c);
      for (int32_t k = 0; k < 3; ++k) {
        // The other two classes get 0, 0.1 or 0.2, so there are at most 3 * 9 = 27 distinct value
        // rows and many ties among them.
        values.view(s, k) = k == c ? 1.0f : 0.1f * static_cast<float>(rand() % 3);
      }
    }
  }
  // Every type but classification trains on the value columns, regression thus on three outputs.
  // The reference points into this object.
  MatrixView& labels(const std::string& nodeType) {
    return nodeType == "classification" ? indices.view : values.view;
  }
  Matrix X;
  Matrix indices;
  Matrix values;
};

// The 3 and 5 match the columns that Data makes. Parts are created with the full 13 trees too and
// grow only the range given to train.
Params forestParams(const std::string& nodeType, int32_t mode) {
  Params p = makeParams(nodeType, 3, 5);
  p.numTrees = 13;
  p.maxDepth = 12;
  p.numFeatureTrials = 2;
  p.numThresholdTrials = 2;
  p.samplingMode = mode;
  p.samplingRate = 0.6f;
  return p;
}

TEST(Merge, PartsCutAnywhereAndOnAnyThreadsGiveTheOneCallForest) {
  Data data(800);
  // Each list holds the borders of the ranges: {0, 6, 7, 13} makes parts of trees 0 to 5, tree 6
  // alone, and trees 7 to 12. The first list is a merge of a single part.
  const std::vector<std::vector<int32_t>> cuts = {
      {0, 13}, {0, 1, 13}, {0, 6, 7, 13}, {0, 2, 5, 9, 12, 13}};
  for (const SearchRules& rules : kSearchRules)
    for (const char* nodeType :
         {"classification", "costsensitive", "costsensitivenaive", "regression"}) {
      for (const int32_t mode : {kBootstrap, kBalancedBootstrap}) {
        if (mode == kBalancedBootstrap && !findNodeType(nodeType)->balancedSampling) continue;
        SCOPED_TRACE(std::string(nodeType) + " mode " + std::to_string(mode) + ", " + rules.name());
        Params p = forestParams(nodeType, mode);
        rules.applyTo(p);
        Ensemble whole(p);
        whole.train(data.X.view, data.labels(nodeType), 5u);
        const std::vector<uint8_t> bytes = bytesOf(whole);
        for (const auto& cut : cuts) {
          int32_t threads = 1;
          std::vector<std::unique_ptr<Ensemble>> parts;
          for (size_t k = 0; k + 1 < cut.size(); ++k) {
            setThreadCount(threads);
            // Goes round 1, 2, 3, 4, so the five parts of the last cut are grown on 1, 2, 3, 4 and
            // 1 threads.
            threads = threads % 4 + 1;
            parts.push_back(std::make_unique<Ensemble>(p));
            // Each part from its own copy of the labels, as it would elsewhere.
            Matrix labels = nodeType == std::string("classification")
                                ? Matrix(data.indices.view.rows(), 1)
                                : Matrix(data.values.view.rows(), 3);
            std::memcpy(labels.values.data(), data.labels(nodeType).data(),
                        labels.values.size() * sizeof(float));
            parts.back()->train(data.X.view, labels.view, 5u, cut[k], cut[k + 1] - cut[k]);
            EXPECT_EQ(parts.back()->trees().size(), static_cast<size_t>(cut[k + 1] - cut[k]));
          }
          setThreadCount(0);
          // In reverse order, and through their bytes as parts travel.
          std::vector<std::unique_ptr<Ensemble>> loaded;
          // Plain pointers for merge; `loaded` owns the forests and has to outlive them.
          std::vector<const Ensemble*> inputs;
          for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
            const std::vector<uint8_t> partBytes = bytesOf(**part);
            loaded.push_back(deserialize(partBytes.data(), partBytes.size()).forest);
            inputs.push_back(loaded.back().get());
          }
          const std::unique_ptr<Ensemble> merged = Ensemble::merge(inputs);
          // Equal bytes need the merged trees back in the order of their indices, although the
          // last range came first.
          EXPECT_EQ(bytesOf(*merged), bytes) << cut.size() - 1 << " parts";
          EXPECT_EQ(dumpOf(*merged), dumpOf(whole));
        }
      }
    }
}

// Moving the trees gives the forest that copying them does, and takes them from the
// parts; a refused move leaves the parts as they were.
TEST(Merge, MovingTheTreesGivesTheCopiedForest) {
  Data data(400);
  const Params p = forestParams("classification", kBootstrap);
  Ensemble whole(p);
  whole.train(data.X.view, data.indices.view, 4u);
  Ensemble a(p);
  a.train(data.X.view, data.indices.view, 4u, 0, 6);
  Ensemble b(p);
  b.train(data.X.view, data.indices.view, 4u, 6, 7);
  // Holds only tree 5, which `a` holds as well.
  Ensemble overlapping(p);
  overlapping.train(data.X.view, data.indices.view, 4u, 5, 1);
  // The clash is between the second and third forest, so a merge that moved trees before checking
  // all inputs would already have emptied `b`.
  EXPECT_THROW(Ensemble::mergeMoving({&b, &overlapping, &a}), MergeError);
  EXPECT_EQ(a.trees().size(), 6u);
  EXPECT_EQ(b.trees().size(), 7u);
  EXPECT_EQ(overlapping.trees().size(), 1u);
  const std::unique_ptr<Ensemble> moved = Ensemble::mergeMoving({&b, &a});
  EXPECT_EQ(bytesOf(*moved), bytesOf(whole));
  EXPECT_TRUE(a.trees().empty() && b.trees().empty());
}

// A tree depends on the seed, its index and the data, so a forest of 5 trees grows into
// the one-call forest of 13 by trees 5 to 12 of that one; except where ties of value rows
// are broken by draws after the trees' seeds (the balanced bootstrap of the cost-sensitive
// types), and such parts are refused.
TEST(Merge, AForestGrowsByAPartOfALargerOne) {
  Data data(500);
  struct Case {
    const char* nodeType;
    int32_t mode;
    bool grows;
  };
  for (const Case& c :
       {Case{"classification", kBootstrap, true}, Case{"classification", kBalancedBootstrap, true},
        Case{"costsensitive", kSubsample, true},
        Case{"costsensitivenaive", kBalancedBootstrap, false}}) {
    SCOPED_TRACE(std::string(c.nodeType) + " mode " + std::to_string(c.mode));
    const Params whole = forestParams(c.nodeType, c.mode);
    Params small = whole;
    // Grown as a complete forest of its own, with numTrees 5, and not as a range of the larger
    // one.
    small.numTrees = 5;
    MatrixView& labels = data.labels(c.nodeType);
    Ensemble oneCall(whole);
    oneCall.train(data.X.view, labels, 8u);
    Ensemble first(small);
    first.train(data.X.view, labels, 8u);
    Ensemble rest(whole);
    // Trees 5 to 12 under the larger forest's parameters.
    rest.train(data.X.view, labels, 8u, 5, 8);
    for (const auto& order : {std::vector<const Ensemble*>{&first, &rest}, {&rest, &first}}) {
      if (!c.grows) {
        EXPECT_THROW(Ensemble::merge(order), MergeError);
        continue;
      }
      const std::unique_ptr<Ensemble> grown = Ensemble::merge(order);
      // The merged forest takes the larger numTrees, whichever of the two comes first.
      EXPECT_EQ(grown->params().numTrees, 13);
      EXPECT_EQ(bytesOf(*grown), bytesOf(oneCall));
    }
  }
}

TEST(Merge, PartsThatCannotBeOneForestAreRefused) {
  Data data(300);
  const Params p = forestParams("classification", kBootstrap);
  // Grows trees `first` to `first + count - 1`. The labels are the same for every part, so each
  // case below differs from the base in one respect.
  const auto part = [&](const Params& params, uint32_t seed, int32_t first, int32_t count,
                        const MatrixView& X) {
    auto forest = std::make_unique<Ensemble>(params);
    forest->setDimensionality(X.cols());
    forest->train(X, data.labels(params.nodeType), seed, first, count);
    return forest;
  };
  // Trees 0 to 4. The others mostly hold 5 to 12, so that overlap is no second reason to refuse
  // them.
  const auto base = part(p, 3u, 0, 5, data.X.view);
  Params otherDepth = p;
  otherDepth.maxDepth = 11;
  Params otherType = p;
  otherType.nodeType = "costsensitivenaive";
  Matrix narrow(300, 4);
  for (int32_t s = 0; s < 300; ++s) {
    for (int32_t f = 0; f < 4; ++f) narrow.view(s, f) = data.X.view(s, f);
  }
  Matrix changed(300, 5);
  std::memcpy(changed.values.data(), data.X.values.data(), changed.values.size() * sizeof(float));
  // One cell of 1500 differs, and only the fingerprint of the training data can tell.
  changed.view(17, 2) += 1.0f;
  Params narrowParams = p;
  narrowParams.dimensionality = 4;
  struct Case {
    const char* what;
    std::unique_ptr<Ensemble> other;
    const char* message;
  };
  Case cases[] = {
      {"depth", part(otherDepth, 3u, 5, 8, data.X.view),
       "forests 1 and 2 have different parameters"},
      {"node type", part(otherType, 3u, 5, 8, data.X.view),
       "forests 1 and 2 have different node types"},
      {"dimensionality", part(narrowParams, 3u, 5, 8, narrow.view),
       "forests 1 and 2 have different dimensionalities"},
      {"seed", part(p, 4u, 5, 8, data.X.view), "forests 1 and 2 have different seeds"},
      {"overlap", part(p, 3u, 4, 9, data.X.view), "two of them hold tree 4"},
      {"data", part(p, 3u, 5, 8, changed.view), "forests 1 and 2 were trained on different data"},
  };
  for (Case& c : cases) {
    try {
      // The base is forest 1 of the messages and the other forest 2.
      Ensemble::merge({base.get(), c.other.get()});
      // Reached only when merge did not throw.
      ADD_FAILURE() << c.what << " merged";
    } catch (const MergeError& error) {
      EXPECT_STREQ(error.what(), c.message) << c.what;
    }
  }
  // Gaps are no reason: a forest with some of its trees predicts with those.
  const auto far = part(p, 3u, 10, 2, data.X.view);
  // Trees 10 and 11 are given before 0 to 4; the result has 5 + 2 = 7 trees and ends with index
  // 11, so it is sorted, with 5 to 9 left out.
  const std::unique_ptr<Ensemble> gappy = Ensemble::merge({far.get(), base.get()});
  EXPECT_EQ(gappy->trees().size(), 7u);
  EXPECT_EQ(gappy->trees().back()->index(), 11);
}

TEST(Merge, AForestFromItsBytesReportsAsTheTrainedOne) {
  Data data(600);
  for (const char* nodeType : {"classification", "costsensitive"}) {
    SCOPED_TRACE(nodeType);
    Ensemble forest(forestParams(nodeType, kBootstrap));
    forest.train(data.X.view, data.labels(nodeType), 9u);
    const std::vector<uint8_t> bytes = bytesOf(forest);
    const LoadedModel loaded = deserialize(bytes.data(), bytes.size());
    EXPECT_EQ(loaded.forest->fingerprint(), forest.fingerprint());
    // This needs to know which samples each tree was grown without, and for the loaded forest that
    // has to come out of its bytes.
    const OutOfBag a = outOfBag(forest, data.X.view, data.labels(nodeType));
    const OutOfBag b = outOfBag(*loaded.forest, data.X.view, data.labels(nodeType));
    // Compares bits rather than values, at 4 bytes a share: a NaN equals itself and -0 differs
    // from +0.
    EXPECT_EQ(std::memcmp(a.shares.data(), b.shares.data(), a.shares.size() * 4), 0);
    EXPECT_EQ(a.error, b.error);
    EXPECT_EQ(a.curve, b.curve);
    EXPECT_EQ(impurityImportance(*loaded.forest), impurityImportance(forest));
    // Both calls must shuffle alike, or the means compared bit by bit below would differ.
    const PermutationImportance x =
        permutationImportance(forest, data.X.view, data.labels(nodeType));
    const PermutationImportance y =
        permutationImportance(*loaded.forest, data.X.view, data.labels(nodeType));
    EXPECT_EQ(std::memcmp(x.mean.data(), y.mean.data(), x.mean.size() * 8), 0);
  }
}

}  // namespace
}  // namespace tarvic
