// The gateway through its entry point, on the test host: every command against the core's
// own results, the handle errors, the command words and the input checks. These run on
// every build, the 32-bit and Windows ones included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "core/ensemble.h"
#include "core/quantiles.h"
#include "core/sizes.h"
#include "core/testing/allocation_hooks.h"
#include "core/threads.h"
#include "dump/text_dump.h"
#include "gateway/object_handle.h"
#include "gateway/testing/session.h"

namespace tarvic {
namespace {

using testhost::liveArrays;
using testhost::liveBlocks;
using testhost::lockCount;
using testing::Outcome;
using testing::Session;
using testing::singlesOf;
using testing::textOf;

// Several expected messages further down spell these sizes out, such as "row 240", "240 x 3 single
// values", "4 x 2 double values" and "numClasses (3)", so a change of any of the three constants
// needs those texts changed as well. kRows also stays below 1024, which keeps the rows of the
// plain problem within one block of the error's summation.
constexpr size_t kRows = 240;
constexpr size_t kFeatures = 4;
constexpr int kClasses = 3;

// A fixed problem: the class is the third that the first two features' sum falls in.
struct Problem {
  // Stored column by column, as the host stores matrices: feature f of row r is X[f * kRows + r],
  // so feature 1 of row 5 is element 245.
  std::vector<float> X;
  // One class index per row, 0, 1 or 2, held as a float because the gateway takes labels of type
  // single.
  std::vector<float> labels;
};

// Uses its own integer generator, so the data are the same numbers on every platform and run, and
// results can be compared bit for bit.
Problem makeProblem() {
  Problem p;
  uint32_t state = 2026u;
  for (size_t i = 0; i < kRows * kFeatures; ++i) {
    // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence does not depend on the
    // compiler.
    state = state * 1664525u + 1013904223u;
    // The shift keeps the top 10 bits, a number from 0 to 1023, and the division gives 0 to
    // 15.984375 in steps of 1/64. Such values are exact in a float: 640 becomes 10 and 100 becomes
    // 1.5625.
    p.X.push_back(static_cast<float>(state >> 22) / 64.0f);
  }
  for (size_t r = 0; r < kRows; ++r) {
    // The sum of two exact multiples of 1/64 is exact too, so the comparisons with 10 and 22
    // cannot round differently from build to build. Features 4.5 and 6 add to 10.5 and give class
    // 1. The third and fourth feature play no part, which the importance test relies on.
    const float sum = p.X[r] + p.X[kRows + r];
    p.labels.push_back(sum < 10.0f ? 0.0f : (sum < 22.0f ? 1.0f : 2.0f));
  }
  return p;
}

// The forest that Session::newForest(kClasses, trees) makes, trained as "train" does.
std::unique_ptr<Ensemble> referenceForest(Problem& p, int32_t trees, uint32_t seed) {
  // These values have to stay equal to what Session::newForest passes to "new", since a single
  // different parameter would grow other trees and break the bit comparisons. Parameters that are
  // not set here keep the defaults of Params, as optional inputs left out of "new" do.
  Params params;
  params.numClasses = kClasses;
  params.numTrees = trees;
  params.maxDepth = 8;
  params.numFeatureTrials = 2;
  params.numThresholdTrials = 3;
  params.samplingMode = kBootstrap;
  params.samplingRate = 0.7f;
  params.minLeafSamples = 1;
  params.nodeType = "classification";
  auto forest = std::make_unique<Ensemble>(params);
  forest->setDimensionality(kFeatures);
  const MatrixView X(kRows, kFeatures, p.X.data());
  MatrixView labels(kRows, 1, p.labels.data());
  forest->train(X, labels, seed);
  return forest;
}

// The result is laid out like the gateway's output, rows by classes and column by column, so the
// two can be compared as plain sequences of floats.
std::vector<float> referencePrediction(const Ensemble& forest, Problem& p, int32_t levels) {
  std::vector<float> out(kRows * kClasses, 0.0f);
  const MatrixView X(kRows, kFeatures, p.X.data());
  MatrixView view(kRows, kClasses, out.data());
  // A negative number means no limit and takes the path of "test" without a level input: -1
  // predicts with whole trees, while 0 or more goes to testToDepth.
  if (levels < 0) {
    forest.test(X, view);
  } else {
    forest.testToDepth(X, view, levels);
  }
  return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// A response of the problem's rows: a trend in the first two features.
std::vector<float> responsesOf(const Problem& p) {
  std::vector<float> responses;
  for (size_t r = 0; r < kRows; ++r) {
    // With features 8 and 3, row 4 gives 8 * 0.5 - 3 + 4 % 3 = 2. The r % 3 part follows the row
    // number and not the features, so the trend does not explain the responses fully. All values
    // are finite, as a regression training demands.
    responses.push_back(p.X[r] * 0.5f - p.X[kRows + r] + static_cast<float>(r % 3));
  }
  return responses;
}

// Opens in binary mode, as Windows would otherwise translate line ends and the comparison with
// serialized bytes would fail. A file that cannot be opened comes back as an empty string, and two
// missing files would then compare equal, so the callers check first that the command which wrote
// the file succeeded.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Grows the same forest twice, through the commands and directly with the core, from equal
// parameters, data and seed, and then compares the node count, the predictions and the text dump
// exactly. A tolerance would hide a parameter or a seed that the gateway passes on wrongly.
TEST(Gateway, CommandsGiveTheCoresResultsBitForBit) {
  // Taken outside the inner block, because the session's own arrays have to be released at the end
  // of that block before the counts can be compared.
  const size_t arraysBefore = liveArrays();
  Problem p = makeProblem();
  {
    Session s;
    mxArray* X = s.singles(kRows, kFeatures, p.X);
    mxArray* y = s.singles(kRows, 1, p.labels);
    mxArray* h = s.newForest(kClasses, 6);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(mxGetClassID(h), mxUINT64_CLASS);
    EXPECT_EQ(mxGetNumberOfElements(h), 1u);
    EXPECT_FALSE(mxIsComplex(h));
    // Each live forest accounts for one lock in these tests, so one "new" gives 1, and the
    // "delete" at the end brings the count back to 0.
    EXPECT_EQ(lockCount(), 1);

    const std::unique_ptr<Ensemble> forest = referenceForest(p, 6, 11u);
    const Ensemble& reference = *forest;
    const Outcome trained = s.call({s.text("train"), h, X, y, s.number(11)});
    ASSERT_TRUE(trained.ok) << trained.message;
    ASSERT_TRUE(mxIsDouble(trained.out) && mxGetNumberOfElements(trained.out) == 1);
    // The first output of "train" is the forest's number of nodes, returned as a double scalar.
    EXPECT_EQ(mxGetScalar(trained.out), reference.nodeCount());

    const Outcome tested = s.call({s.text("test"), h, X});
    ASSERT_TRUE(tested.ok) << tested.message;
    ASSERT_TRUE(mxIsSingle(tested.out));
    EXPECT_EQ(mxGetM(tested.out), kRows);
    EXPECT_EQ(mxGetN(tested.out), static_cast<size_t>(kClasses));
    EXPECT_TRUE(sameBits(singlesOf(tested.out), referencePrediction(reference, p, -1)));
    // The level limit loses its fraction: 2.7 has to give the same bits as testToDepth with 2.
    const Outcome shallow = s.call({s.text("test"), h, X, s.number(2.7)});
    EXPECT_TRUE(sameBits(singlesOf(shallow.out), referencePrediction(reference, p, 2)));
    // Inputs after the trees are ignored.
    const Outcome six = s.call({s.text("test"), h, X, s.number(2.7),
                                s.keep(mxCreateDoubleMatrix(0, 0, mxREAL)), s.text("extra")});
    // The fifth input of that call is [], which stands for every tree, so the result has to be the
    // one of the call that gave the level limit alone.
    EXPECT_TRUE(sameBits(singlesOf(six.out), singlesOf(shallow.out)));

    const std::string path = ::testing::TempDir() + "gateway_forest.txt";
    const std::string referencePath = ::testing::TempDir() + "gateway_reference.txt";
    // Zero outputs are asked for because the command table gives "write" none; with one, dispatch
    // would refuse the call before the command ran.
    const Outcome written = s.call({s.text("write"), h, s.text(path.c_str())}, 0);
    ASSERT_TRUE(written.ok) << written.message;
    EXPECT_EQ(written.out, nullptr);
    write(reference, referencePath);
    EXPECT_EQ(fileBytes(path), fileBytes(referencePath));
    std::remove(path.c_str());
    std::remove(referencePath.c_str());

    const Outcome deleted = s.call({s.text("delete"), h}, 0);
    ASSERT_TRUE(deleted.ok) << deleted.message;
    EXPECT_EQ(deleted.out, nullptr);
    EXPECT_EQ(lockCount(), 0);
    EXPECT_EQ(liveHandleCount(), 0u);
  }
  // Nothing the gateway made stays behind: no array, no text copy.
  EXPECT_EQ(liveArrays(), arraysBefore);
  EXPECT_EQ(liveBlocks(), 0u);
}

// Covers the two degenerate predictions that are no errors: a forest without trees and an X
// without rows. The forest is untrained, so it has no width of its own yet and an X of 2 columns
// is taken.
TEST(Gateway, UntrainedForestPredictsNaNAndEmptySamplesGiveAnEmptyResult) {
  Session s;
  mxArray* h = s.newForest(kClasses, 4);
  const Outcome untrained = s.call({s.text("test"), h, s.singles(5, 2, std::vector<float>(10))});
  ASSERT_TRUE(untrained.ok) << untrained.message;
  EXPECT_EQ(mxGetM(untrained.out), 5u);
  // With no tree there is nothing to average, and NaN in every element says so, where a 0 could be
  // taken for a share.
  for (const float v : singlesOf(untrained.out)) EXPECT_TRUE(std::isnan(v));
  const Outcome empty = s.call({s.text("test"), h, s.singles(0, 2, {})});
  ASSERT_TRUE(empty.ok) << empty.message;
  // Zero rows still give a matrix of numClasses columns, 0 x 3 here and not 0 x 0, so a caller can
  // append it to other predictions.
  EXPECT_EQ(mxGetM(empty.out), 0u);
  EXPECT_EQ(mxGetN(empty.out), static_cast<size_t>(kClasses));
  s.call({s.text("delete"), h}, 0);
}

// Two different refusals are kept apart here: an input that has not the form of a handle, and a
// well-formed scalar that belongs to no live forest. Both have the same identifier, so the tests
// compare the messages.
TEST(Gateway, HandleErrors) {
  const std::string scalar = "Input must be a real uint64 scalar.";
  const std::string invalid = "Handle not valid.";
  Session s;
  Problem p = makeProblem();
  mxArray* X = s.singles(kRows, kFeatures, p.X);
  mxArray* y = s.singles(kRows, 1, p.labels);
  mxArray* h = s.newForest(kClasses, 3);
  mxArray* other = s.newForest(kClasses, 3);
  EXPECT_NE(testing::handleValueOf(h), testing::handleValueOf(other));

  // Carries the number of a live handle, but as a double. It has to be refused for its type,
  // however right its value is.
  mxArray* asDouble = s.number(static_cast<double>(testing::handleValueOf(h)));
  mxArray* pair = s.keep(mxCreateNumericMatrix(1, 2, mxUINT64_CLASS, mxREAL));
  mxArray* empty = s.keep(mxCreateNumericMatrix(0, 0, mxUINT64_CLASS, mxREAL));
  mxArray* complex = s.keep(mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxCOMPLEX));
  mxArray* signedInteger = s.keep(mxCreateNumericMatrix(1, 1, mxINT64_CLASS, mxREAL));
  // Type, element count and complexity are each wrong in one of these inputs. The sample and label
  // inputs are right, so the refusal can only concern the handle.
  for (const mxArray* bad : {asDouble, pair, empty, complex, signedInteger, s.text("h")}) {
    const Outcome o = s.call({s.text("train"), bad, X, y});
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.identifier, "tarvic:invalidHandle");
    EXPECT_EQ(o.message, scalar);
  }
  const uint64_t value = testing::handleValueOf(h);
  // Real uint64 scalars that should belong to no forest: zero, an arbitrary number, one close to a
  // live handle and the largest 64-bit value. The lookup has to answer for any of them without
  // harm to the forests that exist.
  for (const uint64_t made : {uint64_t{0}, uint64_t{12345678}, value + 8, ~uint64_t{0}}) {
    const Outcome o = s.call({s.text("test"), s.uint64Scalar(made), X});
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.identifier, "tarvic:invalidHandle");
    EXPECT_EQ(o.message, invalid) << made;
  }

  ASSERT_TRUE(s.call({s.text("delete"), h}, 0).ok);
  // After the delete the host still holds the old number, and every command that is given it has
  // to refuse. Even the unknown word "nothing" does, because noCommand looks the handle up
  // although it does nothing else.
  const std::vector<std::vector<const mxArray*>> stale = {{s.text("delete"), h},
                                                          {s.text("train"), h, X, y},
                                                          {s.text("test"), h, X},
                                                          {s.text("write"), h, s.text("x.txt")},
                                                          {s.text("nothing"), h}};
  for (const auto& inputs : stale) {
    // No output is requested, since "delete", "write" and the unknown word give none and dispatch
    // would otherwise answer tooManyOutputs before the handle was looked at.
    const Outcome o = s.call(inputs, 0);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.identifier, "tarvic:invalidHandle");
    EXPECT_EQ(o.message, invalid);
  }
  // The other forest is untouched.
  EXPECT_TRUE(s.call({s.text("train"), other, X, y, s.number(1)}).ok);
  // Only the second forest is left, so one lock remains: the refused second "delete" of the first
  // forest must not have released another.
  EXPECT_EQ(lockCount(), 1);
  s.call({s.text("delete"), other}, 0);
  EXPECT_EQ(lockCount(), 0);
}

// The table is searched by comparing whole words with case and blanks included. What matches
// nothing falls to noCommand, which succeeds silently with a valid handle, so a mistyped "Train"
// reports no error and trains nothing.
TEST(Gateway, OnlyWholeCommandWordsMatch) {
  Session s;
  mxArray* h = s.newForest(kClasses, 2);
  for (const char* word : {"Train", "train ", "trai", "trainx", "NEW", "", "delete2"}) {
    const Outcome valid = s.call({s.text(word), h}, 0);
    EXPECT_TRUE(valid.ok) << word << ": " << valid.message;
    EXPECT_EQ(valid.out, nullptr) << word;
    // 8 is the number of no forest here. The refusal shows that an unknown word still checks its
    // second input.
    const Outcome invalid = s.call({s.text(word), s.uint64Scalar(8)}, 0);
    EXPECT_EQ(invalid.message, "Handle not valid.") << word;
  }
  // A word longer than 63 characters is no command either.
  const std::string longWord = "delete" + std::string(70, ' ');
  // The word has 6 + 70 = 76 characters and does not fit the 64 bytes that commandWord reads into,
  // so it counts as the empty word. The lock count below proves that it was not taken for
  // "delete".
  EXPECT_TRUE(s.call({s.text(longWord.c_str()), h}, 0).ok);
  EXPECT_EQ(lockCount(), 1);
  s.call({s.text("delete"), h}, 0);
}

// dispatch compares the number of outputs with the table before it runs the command. Otherwise a
// forest could be made, trained or deleted and the call still fail, with the host not receiving
// what came of it.
TEST(Gateway, OutputsAreCountedBeforeAnythingIsDone) {
  Problem p = makeProblem();
  Session s;
  mxArray* X = s.singles(kRows, kFeatures, p.X);
  mxArray* y = s.singles(kRows, 1, p.labels);
  mxArray* h = s.newForest(kClasses, 3);
  ASSERT_TRUE(s.call({s.text("train"), h, X, y, s.number(5)}).ok);
  const std::vector<float> before = singlesOf(s.call({s.text("test"), h, X}).out);
  const std::string path = ::testing::TempDir() + "outputs_first.txt";
  // The file's absence is the evidence that "write" did not run, so one left over from an earlier
  // run has to go first.
  std::remove(path.c_str());
  struct Case {
    std::vector<const mxArray*> inputs;
    int outputs;
  };
  // Each case asks for exactly one output more than its table entry allows: 2 for "new", which
  // gives 1, 4 for "train", which gives 3, and 1 for "delete", which gives none.
  const Case cases[] = {
      {{s.text("new"), s.number(3), s.number(4), s.number(8), s.number(2), s.number(3), s.number(0),
        s.number(0.7), s.number(1), s.text("classification")},
       2},
      {{s.text("delete"), h}, 1},
      {{s.text("train"), h, X, y, s.number(9)}, 4},
      {{s.text("test"), h, X}, 3},
      {{s.text("write"), h, s.text(path.c_str())}, 1},
      {{s.text("threads"), s.number(1)}, 2},
      {{s.text("nothing"), h}, 1},
      {{s.text("nothing"), s.uint64Scalar(8)}, 1},  // even before the handle is looked at
  };
  const int32_t threads = threadCount();
  for (const Case& c : cases) {
    // The host allocates this text and the caller has to free it; it is copied into a std::string
    // first, so that the word stays usable in the messages.
    char* text = mxArrayToString(c.inputs[0]);
    const std::string word = text;
    mxFree(text);
    const Outcome o = s.call(c.inputs, c.outputs);
    EXPECT_FALSE(o.ok) << word;
    EXPECT_EQ(o.identifier, "tarvic:tooManyOutputs") << word << ": " << o.message;
    // The checks together cover what each command would have changed. "new" would add a lock and a
    // handle, "delete" would take them away, "write" would leave a file, "threads" could change
    // the count, and "train" with seed 9 would change the prediction.
    EXPECT_EQ(lockCount(), 1) << word;
    EXPECT_EQ(liveHandleCount(), 1u) << word;
    EXPECT_FALSE(std::ifstream(path).good()) << word;
    EXPECT_EQ(threadCount(), threads) << word;
    EXPECT_TRUE(sameBits(singlesOf(s.call({s.text("test"), h, X}).out), before)) << word;
  }
  s.call({s.text("delete"), h}, 0);
}

// Without a fifth input the gateway chooses the seed itself and returns it as the second output.
// That output is the one way for a caller to grow the same forest again.
TEST(Gateway, TrainingWithoutASeedDrawsAFreshOneAndReturnsIt) {
  Problem p = makeProblem();
  Session s;
  mxArray* X = s.singles(kRows, kFeatures, p.X);
  mxArray* y = s.singles(kRows, 1, p.labels);
  mxArray* h = s.newForest(kClasses, 3);
  std::vector<double> seeds;
  std::vector<std::vector<float>> predictions;
  for (int k = 0; k < 5; ++k) {
    const Outcome trained = s.call({s.text("train"), h, X, y}, 2);
    ASSERT_TRUE(trained.ok) << trained.message;
    ASSERT_TRUE(mxIsDouble(trained.outs[1]) && mxGetNumberOfElements(trained.outs[1]) == 1);
    // Seeds lie below 2^32, and a double holds each such integer exactly, so nothing is lost on
    // the way to the host and back.
    seeds.push_back(mxGetScalar(trained.outs[1]));
    predictions.push_back(singlesOf(s.call({s.text("test"), h, X}).out));
  }
  // Compares each pair once, 10 pairs for the 5 trainings. Both the seeds and the predictions have
  // to differ, which shows that a new seed really reaches the trees.
  for (size_t a = 0; a < seeds.size(); ++a) {
    for (size_t b = a + 1; b < seeds.size(); ++b) {
      EXPECT_NE(seeds[a], seeds[b]);
      EXPECT_FALSE(sameBits(predictions[a], predictions[b]));
    }
  }
  // The returned seed grows the first forest again; an explicit seed comes back as given.
  const Outcome again = s.call({s.text("train"), h, X, y, s.number(seeds[0])}, 2);
  ASSERT_TRUE(again.ok) << again.message;
  EXPECT_EQ(mxGetScalar(again.outs[1]), seeds[0]);
  EXPECT_TRUE(sameBits(singlesOf(s.call({s.text("test"), h, X}).out), predictions[0]));
  s.call({s.text("delete"), h}, 0);
}

// The setting lasts from one call to the next, so the loop reads it, sets it and reads it again
// before it trains. The prediction may not depend on it by a single bit.
TEST(Gateway, ThreadsAreTheCallersToSetAndChangeNoResult) {
  Problem p = makeProblem();
  Session s;
  mxArray* X = s.singles(kRows, kFeatures, p.X);
  mxArray* y = s.singles(kRows, 1, p.labels);
  mxArray* h = s.newForest(kClasses, 40);
  const double initial = mxGetScalar(s.call({s.text("threads")}).out);
  EXPECT_EQ(initial, defaultThreadCount());
  std::vector<float> first;
  // The most threads allowed run a parallel call too.
  for (const double n : {1.0, 3.0, 8.0, static_cast<double>(maxThreadCount()), 0.0}) {
    const double current = mxGetScalar(s.call({s.text("threads")}).out);
    const Outcome set = s.call({s.text("threads"), s.number(n)});
    ASSERT_TRUE(set.ok) << set.message;
    // Setting returns the number that was in force before, not the new one, so a caller can put it
    // back later.
    EXPECT_EQ(mxGetScalar(set.out), current);  // the previous number
    // A 0 does not read back as 0 but as the default count, which is what the first call of this
    // test returned.
    EXPECT_EQ(mxGetScalar(s.call({s.text("threads")}).out), n > 0 ? n : initial);
    ASSERT_TRUE(s.call({s.text("train"), h, X, y, s.number(4)}).ok);
    const std::vector<float> out = singlesOf(s.call({s.text("test"), h, X}).out);
    // The run with one thread comes first and becomes the reference for all the others.
    if (first.empty()) first = out;
    EXPECT_TRUE(sameBits(out, first)) << n << " threads";
  }
  s.call({s.text("delete"), h}, 0);
}

// The message counts labels from 1, as the host does: labels[4] is reported as "Label 5". It also
// shows the value as given, including a negative fraction and NaN.
TEST(Gateway, AClassIndexRefusalNamesTheRowAndTheValue) {
  Problem p = makeProblem();
  Session s;
  mxArray* X = s.singles(kRows, kFeatures, p.X);
  mxArray* h = s.newForest(kClasses, 2);
  const std::pair<float, const char*> cases[] = {
      {7.0f, "Label 5 (7) is not a class index from 0 to 2."},
      {-1.5f, "Label 5 (-1.5) is not a class index from 0 to 2."},
      {std::nanf(""), "Label 5 (NaN) is not a class index from 0 to 2."},
  };
  for (const auto& [value, message] : cases) {
    std::vector<float> labels = p.labels;
    labels[4] = value;
    const Outcome o = s.call({s.text("train"), h, X, s.singles(kRows, 1, labels)});
    EXPECT_EQ(o.identifier, "tarvic:invalidClassIndex");
    EXPECT_EQ(o.message, message);
  }
  s.call({s.text("delete"), h}, 0);
}

// The refusals that the node-type table words: each type's label columns, the names of the
// types, a type's largest class count.
TEST(Gateway, NodeTypeRefusalsSayWhatTheTypeTakes) {
  Problem p = makeProblem();
  Session s;
  mxArray* X = s.singles(kRows, kFeatures, p.X);
  struct Case {
    const char* nodeType;
    int columns;
    const char* message;
  };
  // The column rules differ by type. With 3 classes, classification refuses 4 columns,
  // cost-sensitive labels need exactly 3, the naive type needs 3 or more, and regression needs one
  // column per output.
  const Case cases[] = {
      {"classification", 4,
       "Classification labels must have 1, 2 (class index, weight) or numClasses (3) columns."},
      {"costsensitive", 1, "Cost-sensitive labels must have numClasses (3) columns."},
      {"costsensitive", 4, "Cost-sensitive labels must have numClasses (3) columns."},
      {"costsensitivenaive", 2,
       "Naive cost-sensitive labels must have at least numClasses (3) columns."},
      {"regression", 1, "Regression labels must have numClasses (3) columns."},
  };
  for (const Case& c : cases) {
    mxArray* h = s.newForest(kClasses, 2, c.nodeType);
    // All labels are 0, which would be a valid class index, gain or response, so the column count
    // is the fault that remains.
    const std::vector<float> labels(static_cast<size_t>(kRows) * c.columns, 0.0f);
    const Outcome o = s.call({s.text("train"), h, X, s.singles(kRows, c.columns, labels)});
    EXPECT_EQ(o.identifier, "tarvic:invalidLabels") << c.nodeType;
    EXPECT_EQ(o.message, c.message);
    s.call({s.text("delete"), h}, 0);
  }
  const Outcome unknown =
      s.call({s.text("new"), s.number(3), s.number(4), s.number(8), s.number(2), s.number(3),
              s.number(0), s.number(0.7), s.number(1), s.text("classifier")});
  EXPECT_EQ(unknown.message,
            "nodeType must be \"classification\", \"costsensitive\", \"costsensitivenaive\" or "
            "\"regression\".");
  // 46342 is one above this type's limit, while classification takes numClasses up to INT32_MAX.
  // newParams can therefore check the limit only after all inputs are read, when the node type in
  // the ninth one is known.
  const Outcome tooMany =
      s.call({s.text("new"), s.number(46342), s.number(4), s.number(8), s.number(2), s.number(3),
              s.number(0), s.number(0.7), s.number(1), s.text("costsensitive")});
  EXPECT_EQ(tooMany.identifier, "tarvic:invalidParameter");
  EXPECT_EQ(tooMany.message, "numClasses of a cost-sensitive forest must lie in 1 to 46341.");
}

// Gains are finite and 0 or more (their shares make the scores), and training X holds no
// infinity; each refusal names the place. Inf at prediction goes the side its comparison
// says, and a zero gain, or any value of a column the naive type ignores, is accepted.
TEST(Gateway, ValuesThatATrainingCannotUseAreRefusedWithTheirPlace) {
  Problem p = makeProblem();
  Session s;
  // The common tails of the expected messages. Each case adds the place and the value in front of
  // one of them.
  const std::string gains =
      ", not a finite gain of 0 or more: the values are gains, larger is "
      "better.";
  const std::string finiteX =
      ") is not finite: training takes finite values, and NaN where a value is missing.";
  // row and column count from 0, as the arrays here do, while the messages count rows and label
  // columns from 1 and classes from 0. So row 4, column 1 is reported as "row 5 for class 1 (label
  // column 2)".
  struct Case {
    const char* nodeType;
    int labelColumns;  // of gains 1 (0 for class indices)
    bool inX;          // the value goes to X, else to the labels
    size_t row, column;
    float value;
    std::string message;  // "" where the training goes ahead
  };
  // The accepted cases mark the borders of the rule: a gain of 0 of either sign passes, a negative
  // value passes in a column beyond numClasses of the naive type, and NaN in X passes as a missing
  // value while an infinity does not.
  const Case cases[] = {
      {"costsensitive", 3, false, 4, 1, -3.0f,
       "The value in row 5 for class 1 (label column 2) is -3" + gains},
      {"costsensitive", 3, false, 0, 0, NAN,
       "The value in row 1 for class 0 (label column 1) is NaN" + gains},
      {"costsensitivenaive", 3, false, 239, 2, INFINITY,
       "The value in row 240 for class 2 (label column 3) is Inf" + gains},
      {"costsensitivenaive", 4, false, 7, 3, -1.0f, ""},  // a column beyond numClasses
      {"costsensitive", 3, false, 7, 1, 0.0f, ""},
      {"costsensitive", 3, false, 7, 1, -0.0f, ""},
      {"classification", 0, true, 9, 2, INFINITY,
       "The value in row 10, column 3 of X (Inf" + finiteX},
      {"costsensitive", 3, true, 0, 0, -INFINITY,
       "The value in row 1, column 1 of X (-Inf" + finiteX},
      {"regression", 0, true, 3, 1, INFINITY, "The value in row 4, column 2 of X (Inf" + finiteX},
      {"classification", 0, true, 9, 2, NAN, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.nodeType) + " row " + std::to_string(c.row));
    std::vector<float> X = p.X;
    // A regression trains on responses and not on class indices. Its forest below is made with one
    // output, so that one label column fits.
    std::vector<float> labels = std::string(c.nodeType) == "regression" ? responsesOf(p) : p.labels;
    size_t columns = 1;
    if (c.labelColumns > 0) {
      columns = static_cast<size_t>(c.labelColumns);
      // Every gain is set to 1 first, so the one value written next is all that can cause a
      // refusal.
      labels.assign(kRows * columns, 1.0f);
    }
    (c.inX ? X[c.column * kRows + c.row] : labels[c.column * kRows + c.row]) = c.value;
    mxArray* h = s.newForest(std::string(c.nodeType) == "regression" ? 1 : kClasses, 2, c.nodeType);
    const Outcome o = s.call(
        {s.text("train"), h, s.singles(kRows, kFeatures, X), s.singles(kRows, columns, labels)});
    if (c.message.empty()) {
      EXPECT_TRUE(o.ok) << o.message;
    } else {
      // The identifier tells which input held the bad value, X or the labels. The checks are
      // separate, and a case spoils one of the two.
      EXPECT_EQ(o.identifier, c.inX ? "tarvic:invalidSamples" : "tarvic:invalidLabels");
      EXPECT_EQ(o.message, c.message);
    }
    s.call({s.text("delete"), h}, 0);
  }
  // Infinities at prediction: each goes to one side of every threshold.
  mxArray* h = s.newForest(kClasses, 4);
  ASSERT_TRUE(s.call({s.text("train"), h, s.singles(kRows, kFeatures, p.X),
                      s.singles(kRows, 1, p.labels), s.number(2)})
                  .ok);
  std::vector<float> X = p.X;
  // Puts an infinity into feature 0 of row 0, and the next statement a negative one into feature 1
  // of row 1. Prediction accepts what training refuses.
  X[0] = INFINITY;
  X[kRows + 1] = -INFINITY;
  const Outcome tested = s.call({s.text("test"), h, s.singles(kRows, kFeatures, X)});
  ASSERT_TRUE(tested.ok) << tested.message;
  // Both comparisons are false for NaN, so this also fails if an infinity turned into NaN
  // somewhere in the sum.
  for (const float share : singlesOf(tested.out)) EXPECT_TRUE(share >= 0.0f && share <= 1.0f);
  s.call({s.text("delete"), h}, 0);
}

// The class-balanced bootstrap draws as many rows of every class as the rarest has: a
// class without a row would make every tree empty, so such labels are refused, for a tree
// range (a part of a later merge) as for the whole forest.
TEST(Gateway, TheBalancedBootstrapRefusesAClassWithoutSamples) {
  Problem p = makeProblem();
  Session s;
  mxArray* X = s.singles(kRows, kFeatures, p.X);
  // Moves all rows of one class into another. The number of rows and the range of indices stay
  // valid, and the only thing wrong with the labels is the empty class.
  const auto without = [&p](float absent, float instead) {
    std::vector<float> labels = p.labels;
    std::replace(labels.begin(), labels.end(), absent, instead);
    return labels;
  };
  // One column per class, 1 in the label's column.
  const auto valueRows = [](const std::vector<float>& labels) {
    std::vector<float> values(labels.size() * kClasses, 0.0f);
    for (size_t r = 0; r < labels.size(); ++r) {
      // Columns follow one another, so label 2 of row 10 sets element 2 * 240 + 10 = 490. The
      // largest value of the row is then in the column of its class, which is how such labels
      // state a class.
      values[static_cast<size_t>(labels[r]) * labels.size() + r] = 1.0f;
    }
    return values;
  };
  const std::string draws =
      ": the class-balanced bootstrap (samplingMode 3) draws from every class 0 to 2.";
  const std::string noClass1 = "Class 1 has no training sample" + draws;
  const std::string noClass2 = "Class 2 has no training sample" + draws;
  const std::string noColumn2 =
      "Class 1 (label column 2) has no training sample (a row's class is the column of its "
      "largest value, a tie drawn from the seed)" +
      draws;
  struct Case {
    const char* what;
    const char* nodeType;
    int samplingMode;
    std::vector<float> labels;
    std::vector<double> range;  // firstTree and treeCount, or none
    std::string message;        // "" where the training goes ahead
  };
  // The range {6, 0} asks for no tree at all, yet the missing class is refused as it is for a
  // whole training. The last two cases show that the refusal needs both conditions: samplingMode 3
  // with all classes present trains, and so does mode 0 with one absent.
  const Case cases[] = {
      {"no class 2", "classification", 3, without(2, 1), {}, noClass2},
      {"no class 1", "classification", 3, without(1, 0), {}, noClass1},
      {"a range", "classification", 3, without(2, 1), {2, 3}, noClass2},
      {"a range of no trees", "classification", 3, without(2, 1), {6, 0}, noClass2},
      {"value rows", "costsensitive", 3, valueRows(without(1, 2)), {}, noColumn2},
      {"every class", "classification", 3, p.labels, {2, 3}, ""},
      {"the plain bootstrap", "classification", 0, without(2, 1), {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mxArray* h = s.newForest(kClasses, 6, c.nodeType, c.samplingMode);
    // Recovers the number of columns from the length: 240 values make one column of class indices,
    // 720 make three columns of gains.
    const size_t columns = c.labels.size() / kRows;
    std::vector<const mxArray*> train = {s.text("train"), h, X, s.singles(kRows, columns, c.labels),
                                         s.number(4)};
    // The range follows the seed as two more inputs, the first tree and the number of trees.
    // Without a range the call ends with the seed and grows all 6.
    for (const double value : c.range) train.push_back(s.number(value));
    const Outcome o = s.call(train);
    if (c.message.empty()) {
      ASSERT_TRUE(o.ok) << o.message;
      // A tree with one split has 3 nodes, so more than 3 per tree on average means that trees
      // really grew: over 18 nodes for the 6 trees, over 9 for the range of 3.
      EXPECT_GT(mxGetScalar(o.out), 3.0 * (c.range.empty() ? 6 : c.range[1]));  // grown trees
    } else {
      EXPECT_EQ(o.identifier, "tarvic:invalidLabels");
      EXPECT_EQ(o.message, c.message);
    }
    s.call({s.text("delete"), h}, 0);
  }
}

mxArray* uint8Row(Session& s, const std::vector<uint8_t>& bytes) {
  mxArray* row = s.keep(mxCreateNumericMatrix(1, bytes.size(), mxUINT8_CLASS, mxREAL));
  // An empty vector or array may have a null data pointer, and memcpy must not be given one even
  // for zero bytes.
  if (!bytes.empty()) std::memcpy(mxGetData(row), bytes.data(), bytes.size());
  return row;
}

// Copies the bytes out, so that the result can be changed without touching the host's array, as
// the damaged model below needs.
std::vector<uint8_t> uint8sOf(const mxArray* array) {
  const auto* data = static_cast<const uint8_t*>(mxGetData(array));
  return std::vector<uint8_t>(data, data + mxGetNumberOfElements(array));
}

// Follows a forest through both ways out and back, as bytes in memory and as a file. What comes
// back is a forest of its own with a new handle, to be deleted separately, and it predicts the
// same bits.
TEST(Gateway, SavedAndSerializedForestsComeBackAsNewForests) {
  const size_t arraysBefore = liveArrays();
  Problem p = makeProblem();
  const std::string path = ::testing::TempDir() + "gateway_model.tvf";
  {
    Session s;
    mxArray* X = s.singles(kRows, kFeatures, p.X);
    mxArray* y = s.singles(kRows, 1, p.labels);
    mxArray* h = s.newForest(kClasses, 5);
    ASSERT_TRUE(s.call({s.text("train"), h, X, y, s.number(8)}).ok);
    const std::vector<float> before = singlesOf(s.call({s.text("test"), h, X}).out);
    // Extra bytes that the caller may store along with the forest; the second output of
    // "deserialize" returns them unchanged.
    const std::vector<uint8_t> user = {9, 8, 7};

    const Outcome bytes = s.call({s.text("serialize"), h, uint8Row(s, user)});
    ASSERT_TRUE(bytes.ok) << bytes.message;
    EXPECT_EQ(mxGetClassID(bytes.out), mxUINT8_CLASS);
    EXPECT_EQ(mxGetM(bytes.out), 1u);
    const Outcome restored = s.call({s.text("deserialize"), bytes.out}, 2);
    ASSERT_TRUE(restored.ok) << restored.message;
    EXPECT_EQ(uint8sOf(restored.outs[1]), user);
    EXPECT_NE(testing::handleValueOf(restored.out), testing::handleValueOf(h));
    // The restored forest holds a lock beside the original. The one loaded from the file below
    // brings the count to 3, where it has to stay through all the refusals.
    EXPECT_EQ(lockCount(), 2);
    EXPECT_TRUE(sameBits(singlesOf(s.call({s.text("test"), restored.out, X}).out), before));

    ASSERT_TRUE(s.call({s.text("save"), h, s.text(path.c_str())}, 0).ok);
    const Outcome loaded = s.call({s.text("load"), s.text(path.c_str())}, 2);
    ASSERT_TRUE(loaded.ok) << loaded.message;
    // "save" was given no extra bytes, so "load" returns an empty array for them and not an error.
    EXPECT_TRUE(uint8sOf(loaded.outs[1]).empty());
    EXPECT_TRUE(sameBits(singlesOf(s.call({s.text("test"), loaded.out, X}).out), before));
    EXPECT_EQ(lockCount(), 3);
    // A file holds exactly the serialized bytes.
    const Outcome plain = s.call({s.text("serialize"), h});
    const std::string file = fileBytes(path);
    EXPECT_EQ(uint8sOf(plain.out), std::vector<uint8_t>(file.begin(), file.end()));

    std::vector<uint8_t> damaged = uint8sOf(plain.out);
    // Flips a single bit in the middle of valid bytes. The model has to be refused as a whole, not
    // read as a slightly different forest.
    damaged[damaged.size() / 2] ^= 0x10;
    const std::string missing = ::testing::TempDir() + "no-such-folder/model.tvf";
    struct Case {
      std::vector<const mxArray*> inputs;
      int outputs;
      const char* identifier;
    };
    // The identifiers separate what went wrong: bytes of the wrong type are invalidBytes, uint8
    // bytes that hold no forest are invalidModel, and a path that cannot be used gives writeFailed
    // or readFailed. Every path here is either inside a folder that does not exist or is itself a
    // folder.
    const Case cases[] = {
        {{s.text("deserialize"), uint8Row(s, damaged)}, 1, "tarvic:invalidModel"},
        {{s.text("deserialize"), uint8Row(s, {})}, 1, "tarvic:invalidModel"},
        {{s.text("deserialize"), X}, 1, "tarvic:invalidBytes"},
        {{s.text("deserialize")}, 1, "tarvic:notEnoughInputs"},
        {{s.text("deserialize"), plain.out}, 3, "tarvic:tooManyOutputs"},
        {{s.text("serialize"), h, X}, 1, "tarvic:invalidBytes"},
        {{s.text("save"), h, s.text(missing.c_str())}, 0, "tarvic:writeFailed"},
        {{s.text("save"), h, s.text(::testing::TempDir().c_str())}, 0, "tarvic:writeFailed"},
        {{s.text("save"), h, s.number(1)}, 0, "tarvic:pathNotText"},
        {{s.text("save"), h, s.text(path.c_str())}, 1, "tarvic:tooManyOutputs"},
        {{s.text("load"), s.text(missing.c_str())}, 1, "tarvic:readFailed"},
        {{s.text("load"), s.text(::testing::TempDir().c_str())}, 1, "tarvic:readFailed"},
    };
    for (const Case& c : cases) {
      // Counted just before the call, after the inputs were made, so that any difference comes
      // from the refused command.
      const size_t arrays = liveArrays();
      const Outcome o = s.call(c.inputs, c.outputs);
      EXPECT_EQ(o.identifier, c.identifier) << o.message;
      EXPECT_EQ(liveArrays(), arrays) << c.identifier;
      EXPECT_EQ(lockCount(), 3) << c.identifier;
    }
    // The load error names the path.
    const Outcome o = s.call({s.text("load"), s.text(missing.c_str())});
    EXPECT_NE(o.message.find(missing), std::string::npos) << o.message;
    for (mxArray* forest : {h, restored.out, loaded.out}) s.call({s.text("delete"), forest}, 0);
    EXPECT_EQ(lockCount(), 0);
  }
  std::remove(path.c_str());
  EXPECT_EQ(liveArrays(), arraysBefore);
  EXPECT_EQ(liveBlocks(), 0u);
}

// A forest may be grown as ranges of its trees in separate handles and merged later. Tree t
// depends on the seed and its own number and not on the range it was grown in, so the merged
// forest has to serialize to the very bytes of the one grown whole.
TEST(Gateway, ForestsGrowInPartsAndReportOnThemselves) {
  Problem p = makeProblem();
  Session s;
  mxArray* X = s.singles(kRows, kFeatures, p.X);
  mxArray* y = s.singles(kRows, 1, p.labels);
  mxArray* whole = s.newForest(kClasses, 6);
  ASSERT_TRUE(s.call({s.text("train"), whole, X, y, s.number(3)}).ok);
  mxArray* a = s.newForest(kClasses, 6);
  mxArray* b = s.newForest(kClasses, 6);
  const Outcome partA =
      s.call({s.text("train"), a, X, y, s.number(3), s.number(4), s.number(2)}, 2);
  ASSERT_TRUE(partA.ok) << partA.message;
  EXPECT_EQ(mxGetScalar(partA.outs[1]), 3.0);
  // The parts are trees 4 and 5 in a and trees 0 to 3 in b. They are merged below with the later
  // trees first, so the result must not depend on the order in which the parts are given.
  ASSERT_TRUE(s.call({s.text("train"), b, X, y, s.number(3), s.number(0), s.number(4)}).ok);
  const Outcome merged = s.call({s.text("merge"), a, b});
  ASSERT_TRUE(merged.ok) << merged.message;
  const Outcome one = s.call({s.text("serialize"), whole});
  const Outcome two = s.call({s.text("serialize"), merged.out});
  // The sizes have to agree before the bytes are compared, or memcmp could read past the shorter
  // array.
  ASSERT_EQ(mxGetNumberOfElements(one.out), mxGetNumberOfElements(two.out));
  EXPECT_EQ(std::memcmp(mxGetData(one.out), mxGetData(two.out), mxGetNumberOfElements(one.out)), 0);

  // What a part knows of itself: the whole forest's size and seed, and its own trees.
  const Outcome info = s.call({s.text("info"), a});
  ASSERT_TRUE(info.ok && mxIsStruct(info.out)) << info.message;
  EXPECT_EQ(mxGetScalar(mxGetField(info.out, 0, "numTrees")), 6.0);
  EXPECT_EQ(mxGetScalar(mxGetField(info.out, 0, "seed")), 3.0);
  const mxArray* held = mxGetField(info.out, 0, "trees");
  // The part knows it belongs to a forest of 6, but "trees" lists what it holds, the indices 4 and
  // 5 counted from 0.
  ASSERT_EQ(mxGetNumberOfElements(held), 2u);
  EXPECT_EQ(mxGetPr(held)[0], 4.0);
  EXPECT_EQ(mxGetPr(held)[1], 5.0);
  EXPECT_EQ(textOf(mxGetField(info.out, 0, "nodeType")), "classification");
  EXPECT_EQ(textOf(mxGetField(info.out, 0, "thresholdRule")), "random");
  // The fingerprint is text of fixed width, padded with zeros, because a double cannot carry every
  // 64-bit value.
  EXPECT_EQ(textOf(mxGetField(info.out, 0, "fingerprint")).size(), 16u);

  // The three outputs are the out-of-bag prediction per row, the error over all trees, and the
  // error after each further tree. The last entry of that curve is therefore the error itself.
  const Outcome oob = s.call({s.text("oob"), whole, X, y}, 3);
  ASSERT_TRUE(oob.ok) << oob.message;
  EXPECT_TRUE(mxIsSingle(oob.outs[0]) && mxGetM(oob.outs[0]) == kRows &&
              mxGetN(oob.outs[0]) == static_cast<size_t>(kClasses));
  EXPECT_TRUE(mxIsDouble(oob.outs[1]) && mxGetNumberOfElements(oob.outs[1]) == 1);
  EXPECT_GT(mxGetScalar(oob.outs[1]), 0.0);
  EXPECT_LT(mxGetScalar(oob.outs[1]), 0.5);
  EXPECT_EQ(mxGetN(oob.outs[2]), 6u);
  EXPECT_EQ(mxGetPr(oob.outs[2])[5], mxGetScalar(oob.outs[1]));
  const Outcome impurity = s.call({s.text("importance"), whole});
  ASSERT_TRUE(impurity.ok) << impurity.message;
  EXPECT_EQ(mxGetM(impurity.out), 1u);
  EXPECT_EQ(mxGetN(impurity.out), kFeatures);
  const Outcome permuted = s.call({s.text("importance"), whole, X, y});
  ASSERT_TRUE(permuted.ok) << permuted.message;
  // The importance from the training alone is one row, while the call with the training data
  // returns two rows over the same features.
  EXPECT_EQ(mxGetM(permuted.out), 2u);
  // The class depends on the first two features alone.
  const double* imp = mxGetPr(impurity.out);
  // With a single row, element k belongs to feature k. The labels were made from features 0 and 1,
  // so these two together have to outweigh the other two.
  EXPECT_GT(imp[0] + imp[1], imp[2] + imp[3]);

  std::vector<float> otherLabels = p.labels;
  // One label out of 240 is enough to make the data not those of the training. The new value is a
  // valid class index, so the ordinary label check does not catch it first.
  otherLabels[0] = otherLabels[0] == 0.0f ? 1.0f : 0.0f;
  mxArray* untrained = s.newForest(kClasses, 6);
  mxArray* otherSeed = s.newForest(kClasses, 6);
  ASSERT_TRUE(s.call({s.text("train"), otherSeed, X, y, s.number(4), s.number(0), s.number(1)}).ok);
  struct Case {
    std::vector<const mxArray*> inputs;
    int outputs;
    const char* identifier;
  };
  // Of 6 trees, a range of 2 from tree 5 would end at 7, and a start at 7 is out of range even for
  // no trees. A first tree without a count is refused as incomplete. The forests a and whole
  // cannot be merged since both hold trees 4 and 5.
  const Case cases[] = {
      {{s.text("train"), a, X, y, s.number(3), s.number(5)}, 1, "tarvic:notEnoughInputs"},
      {{s.text("train"), a, X, y, s.number(3), s.number(5), s.number(2)},
       1,
       "tarvic:invalidTreeRange"},
      {{s.text("train"), a, X, y, s.number(3), s.number(-1), s.number(2)},
       1,
       "tarvic:invalidTreeRange"},
      {{s.text("train"), a, X, y, s.number(3), s.number(7), s.number(0)},
       1,
       "tarvic:invalidTreeRange"},
      {{s.text("merge"), a, whole}, 1, "tarvic:cannotMerge"},
      {{s.text("merge"), b, otherSeed}, 1, "tarvic:cannotMerge"},
      {{s.text("merge"), a, s.uint64Scalar(8)}, 1, "tarvic:invalidHandle"},
      {{s.text("merge")}, 1, "tarvic:notEnoughInputs"},
      {{s.text("oob"), whole, X, s.singles(kRows, 1, otherLabels)}, 1, "tarvic:notTrainingData"},
      {{s.text("oob"), untrained, X, y}, 1, "tarvic:notTrainingData"},
      {{s.text("oob"), whole, X, y}, 5, "tarvic:tooManyOutputs"},
      {{s.text("oob"), whole, X}, 1, "tarvic:notEnoughInputs"},
      {{s.text("importance"), whole, X}, 1, "tarvic:notEnoughInputs"},
      {{s.text("importance"), whole, X, s.singles(kRows, 1, otherLabels)},
       1,
       "tarvic:notTrainingData"},
  };
  const size_t arrays = liveArrays();
  for (const Case& c : cases) {
    const Outcome o = s.call(c.inputs, c.outputs);
    EXPECT_EQ(o.identifier, c.identifier) << o.message;
    EXPECT_EQ(liveArrays(), arrays) << c.identifier;
  }
  // The merged parts are still deleted one by one: without the word "move", a merge leaves its
  // inputs alive.
  for (mxArray* forest : {whole, a, b, merged.out, untrained, otherSeed}) {
    s.call({s.text("delete"), forest}, 0);
  }
  EXPECT_EQ(lockCount(), 0);
}

// The tenth input of "new" asks for the best threshold of each drawn feature, the eleventh
// for a node's features drawn without replacement; their first words, or no such input, for
// the default rules. The forest keeps its rules through its bytes.
TEST(Gateway, TheRulesAreTheOptionalTenthAndEleventhInputs) {
  Problem p = makeProblem();
  Session s;
  mxArray* X = s.singles(kRows, kFeatures, p.X);
  mxArray* y = s.singles(kRows, 1, p.labels);
  // Returns the error text when "info" fails, so a failed comparison shows the reason instead of
  // an empty value.
  const auto ruleOf = [&s](const mxArray* h, const char* field) {
    const Outcome info = s.call({s.text("info"), h});
    return info.ok ? textOf(mxGetField(info.out, 0, field)) : info.message;
  };
  const auto bytesOf = [&s](const mxArray* h) {
    const Outcome bytes = s.call({s.text("serialize"), h});
    const auto* data = static_cast<const char*>(mxGetData(bytes.out));
    return std::string(data, data + mxGetNumberOfElements(bytes.out));
  };
  struct Case {
    const char* thresholdRule;
    const char* featureRule;
  };
  // A null feature rule leaves the eleventh input out, which has to act as "replacement" does.
  const Case cases[] = {{"random", nullptr},
                        {"random", "replacement"},
                        {"best", nullptr},
                        {"random", "distinct"},
                        {"best", "distinct"}};
  mxArray* none = s.newForest(kClasses, 4);
  ASSERT_TRUE(s.call({s.text("train"), none, X, y, s.number(5)}).ok);
  EXPECT_EQ(ruleOf(none, "thresholdRule"), "random");
  EXPECT_EQ(ruleOf(none, "featureRule"), "replacement");
  for (const Case& c : cases) {
    const std::string featureRule = c.featureRule != nullptr ? c.featureRule : "replacement";
    SCOPED_TRACE(std::string(c.thresholdRule) + " " + featureRule);
    mxArray* h = s.newForest(kClasses, 4, "classification", 0, c.thresholdRule, c.featureRule);
    ASSERT_TRUE(s.call({s.text("train"), h, X, y, s.number(5)}).ok);
    EXPECT_EQ(ruleOf(h, "thresholdRule"), c.thresholdRule);
    EXPECT_EQ(ruleOf(h, "featureRule"), featureRule);
    // True for two of the five cases: "random" with the feature rule left out, and "random" with
    // "replacement" given. In those the forest has to equal, byte for byte, the one made without
    // either input; every other case has to give different bytes.
    const bool defaults =
        std::strcmp(c.thresholdRule, "random") == 0 && featureRule == "replacement";
    EXPECT_EQ(bytesOf(h) == bytesOf(none), defaults);
    const Outcome bytes = s.call({s.text("serialize"), h});
    const Outcome back = s.call({s.text("deserialize"), bytes.out});
    ASSERT_TRUE(back.ok) << back.message;
    EXPECT_EQ(ruleOf(back.out, "thresholdRule"), c.thresholdRule);
    EXPECT_EQ(ruleOf(back.out, "featureRule"), featureRule);
    // Serializing the restored forest again has to reproduce the bytes exactly, so nothing is lost
    // or changed on the way in.
    EXPECT_EQ(bytesOf(back.out), bytesOf(h));
    for (const mxArray* forest : {h, back.out})
      EXPECT_TRUE(s.call({s.text("delete"), forest}, 0).ok);
  }
  EXPECT_TRUE(s.call({s.text("delete"), none}, 0).ok);
}

// "oob"'s curve has an entry per tree the forest holds, in index order: entry k is the
// error of its first k trees, as a forest of just those trees gives it. A part of a forest
// of any size gives the curve of its own trees.
mxArray* doubles(Session& s, const std::vector<double>& values) {
  // An empty list becomes a 0 x 0 array, the host's [], which the commands read as an input left
  // at its default. Otherwise the values form one row.
  mxArray* row = s.keep(mxCreateDoubleMatrix(values.empty() ? 0 : 1, values.size(), mxREAL));
  std::copy(values.begin(), values.end(), mxGetPr(row));
  return row;
}

// The prediction of listed trees is that of a forest of them alone: the sum in tree order
// of single-tree forests' shares over their number, and the merged forest's spread.
TEST(Gateway, ListedTreesPredictAsAForestOfThemAlone) {
  Problem p = makeProblem();
  Session s;
  mxArray* X = s.singles(kRows, kFeatures, p.X);
  mxArray* y = s.singles(kRows, 1, p.labels);
  mxArray* h = s.newForest(kClasses, 6);
  ASSERT_TRUE(s.call({s.text("train"), h, X, y, s.number(8)}).ok);
  // Entry t holds tree t alone, grown from the same seed as the full forest. These single-tree
  // forests are the material from which the expected predictions are put together.
  std::vector<mxArray*> single;
  for (int t = 0; t < 6; ++t) {
    single.push_back(s.newForest(kClasses, 6));
    ASSERT_TRUE(
        s.call({s.text("train"), single.back(), X, y, s.number(8), s.number(t), s.number(1)}).ok);
  }
  struct Case {
    std::vector<double> trees;
    double levels;  // Inf: no limit
  };
  // The lists are partly out of order, such as {4, 1} and all six backwards, to show that the
  // order of listing has no influence on the result.
  const Case cases[] = {
      {{3}, INFINITY}, {{4, 1}, INFINITY}, {{0, 2, 5}, 2}, {{5, 4, 3, 2, 1, 0}, INFINITY},
      {{1, 3}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.trees) + " levels " + std::to_string(c.levels));
    std::vector<double> order = c.trees;
    // Float addition depends on the order of its terms. The forest adds its trees by index, so the
    // expected sum has to be formed in the same order to match in every bit.
    std::sort(order.begin(), order.end());
    std::vector<float> sum(kRows * kClasses, 0.0f);
    std::vector<const mxArray*> merge = {s.text("merge")};
    for (const double t : order) {
      const Outcome one =
          s.call({s.text("test"), single[static_cast<size_t>(t)], X, s.number(c.levels)});
      const std::vector<float> shares = singlesOf(one.out);
      for (size_t k = 0; k < sum.size(); ++k) sum[k] += shares[k];
      merge.push_back(single[static_cast<size_t>(t)]);
    }
    // Dividing once after the sum, as a forest of these trees does; dividing each share first
    // could round differently.
    for (float& v : sum) v /= static_cast<float>(order.size());
    const Outcome listed =
        s.call({s.text("test"), h, X, s.number(c.levels), doubles(s, c.trees)}, 2);
    ASSERT_TRUE(listed.ok) << listed.message;
    EXPECT_TRUE(sameBits(singlesOf(listed.outs[0]), sum));
    // The spread cannot be put together from single predictions here, so a forest merged from the
    // listed trees supplies the expected one. For {3} the merge has a single input, which is
    // accepted.
    mxArray* merged = s.call(merge).out;
    const Outcome alone = s.call({s.text("test"), merged, X, s.number(c.levels)}, 2);
    EXPECT_TRUE(sameBits(singlesOf(listed.outs[1]), singlesOf(alone.outs[1])));
    s.call({s.text("delete"), merged}, 0);
    // Asking for one output has to give the same prediction as asking for the spread too.
    const Outcome withoutSpread =
        s.call({s.text("test"), h, X, s.number(c.levels), doubles(s, c.trees)});
    EXPECT_TRUE(sameBits(singlesOf(withoutSpread.out), sum));
  }
  // [] is every tree, and [] levels no limit.
  const std::vector<float> all = singlesOf(s.call({s.text("test"), h, X}).out);
  EXPECT_TRUE(
      sameBits(singlesOf(s.call({s.text("test"), h, X, doubles(s, {}), doubles(s, {})}).out), all));
  EXPECT_TRUE(sameBits(
      singlesOf(s.call({s.text("test"), h, X, s.number(INFINITY), doubles(s, {})}).out), all));

  // A part holds its own trees only (4 and 5).
  mxArray* part = s.newForest(kClasses, 6);
  // Grows trees 4 and 5 only. Tree 5 asked of this part has to equal the single-tree forest of
  // tree 5, so a list means tree numbers and not positions within the part.
  ASSERT_TRUE(s.call({s.text("train"), part, X, y, s.number(8), s.number(4), s.number(2)}).ok);
  EXPECT_TRUE(
      sameBits(singlesOf(s.call({s.text("test"), part, X, doubles(s, {}), doubles(s, {5})}).out),
               singlesOf(s.call({s.text("test"), single[5], X}).out)));
  struct Refusal {
    mxArray* forest;
    const mxArray* trees;
    const char* message;  // or null
  };
  // The list has to be of type double and hold whole numbers of trees that this very forest has,
  // without repetition. Tree 3 is refused for the part although the full forest has one, and a 1
  // of type single is refused for its type.
  const Refusal refusals[] = {
      {h, doubles(s, {6}),
       "Tree 6 is not a tree of the forest (its trees are those that \"info\" lists)."},
      {h, doubles(s, {-1}), nullptr},
      {h, doubles(s, {1.5}),
       "Tree 1.5 is not a tree of the forest (its trees are those that \"info\" lists)."},
      {h, doubles(s, {NAN}), nullptr},
      {h, doubles(s, {2, 0, 2}), "Tree 2 is listed twice."},
      {h, s.singles(1, 1, {1.0f}), nullptr},
      {h, s.text("all"), nullptr},
      {part, doubles(s, {3}), nullptr},
  };
  for (const Refusal& r : refusals) {
    const Outcome o = s.call({s.text("test"), r.forest, X, doubles(s, {}), r.trees});
    EXPECT_EQ(o.identifier, "tarvic:invalidTreeRange") << o.message;
    if (r.message != nullptr) {
      EXPECT_EQ(o.message, r.message);
    }
  }
  single.push_back(h);
  single.push_back(part);
  for (mxArray* forest : single) s.call({s.text("delete"), forest}, 0);
}

// A new struct of these fields, which it owns (the values are no session's).
mxArray* structOf(Session& s, const std::vector<std::pair<const char*, mxArray*>>& fields) {
  std::vector<const char*> names;
  for (const auto& field : fields) names.push_back(field.first);
  mxArray* result =
      s.keep(mxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data()));
  // From here on the struct owns the value and destroys it along with itself. A value that the
  // session kept as well would be freed twice.
  for (const auto& field : fields) mxSetField(result, 0, field.first, field.second);
  return result;
}

mxArray* filled(size_t rows, size_t cols, mxClassID type, double value) {
  mxArray* array = mxCreateNumericMatrix(rows, cols, type, mxREAL);
  for (size_t k = 0; k < rows * cols; ++k) {
    // Writes either floats or doubles, so the type has to be mxSINGLE_CLASS or mxDOUBLE_CLASS;
    // another class would be written with elements of the wrong size.
    if (type == mxSINGLE_CLASS) {
      static_cast<float*>(mxGetData(array))[k] = static_cast<float>(value);
    } else {
      mxGetPr(array)[k] = value;
    }
  }
  return array;
}

// Like doubles(), but the array belongs to no session. The caller has to hand it to an owner, as
// the field lists of structOf do.
mxArray* row(const std::vector<double>& values) {
  mxArray* array = mxCreateDoubleMatrix(1, values.size(), mxREAL);
  std::copy(values.begin(), values.end(), mxGetPr(array));
  return array;
}

// Reads the elements as doubles without checking, so the array has to be a real double one.
std::vector<double> doublesOf(const mxArray* array) {
  return std::vector<double>(mxGetPr(array), mxGetPr(array) + mxGetNumberOfElements(array));
}

// "oob", "error" and the permutation importance over runs of trees, each going on from the partial
// results of the run before, give the bits of one call; partial results that are not such
// are refused before anything is computed.
TEST(Gateway, RunsOfTreesGoOnFromThePartialResultsBefore) {
  Problem p = makeProblem();
  Session s;
  mxArray* X = s.singles(kRows, kFeatures, p.X);
  mxArray* y = s.singles(kRows, 1, p.labels);
  mxArray* h = s.newForest(kClasses, 6);
  ASSERT_TRUE(s.call({s.text("train"), h, X, y, s.number(5)}).ok);
  // The results of one call over all six trees are what the runs below have to reproduce.
  const Outcome oob = s.call({s.text("oob"), h, X, y}, 3);
  const Outcome importance = s.call({s.text("importance"), h, X, y});
  // An empty array stands for no partial results, so the first run goes through the same inputs as
  // the later ones.
  const mxArray* partial = doubles(s, {});
  const mxArray* importancePartial = doubles(s, {});
  const Outcome error = s.call({s.text("error"), h, X, y}, 2);
  const mxArray* errorPartial = doubles(s, {});
  const mxArray* afterTwo = nullptr;
  std::vector<double> curve;
  std::vector<double> errorCurve;
  Outcome last;
  Outcome lastImportance;
  Outcome lastError;
  // Runs of 2, 1 and 3 trees cover 0 to 5 in ascending order. Each command returns its state as
  // the last output, and the next run takes it as its seventh input.
  for (const std::vector<double>& run : {std::vector<double>{0, 1}, {2}, {3, 4, 5}}) {
    last = s.call({s.text("oob"), h, X, y, doubles(s, {}), doubles(s, run), partial}, 4);
    ASSERT_TRUE(last.ok) << last.message;
    partial = last.outs[3];
    // Keeps the state after trees 0 and 1 from the first run, for the refusals below that need
    // genuine partial results.
    afterTwo = afterTwo == nullptr ? partial : afterTwo;
    const std::vector<double> own = doublesOf(last.outs[2]);
    EXPECT_EQ(own.size(), run.size());
    // A run returns curve entries for its own trees alone, each counted over all trees so far.
    // Joined together, the 2 + 1 + 3 entries have to be the curve of the single call.
    curve.insert(curve.end(), own.begin(), own.end());
    lastImportance = s.call(
        {s.text("importance"), h, X, y, doubles(s, {}), doubles(s, run), importancePartial}, 2);
    ASSERT_TRUE(lastImportance.ok) << lastImportance.message;
    importancePartial = lastImportance.outs[1];
    lastError =
        s.call({s.text("error"), h, X, y, doubles(s, {}), doubles(s, run), errorPartial}, 3);
    ASSERT_TRUE(lastError.ok) << lastError.message;
    errorPartial = lastError.outs[2];
    const std::vector<double> ownError = doublesOf(lastError.outs[1]);
    errorCurve.insert(errorCurve.end(), ownError.begin(), ownError.end());
  }
  EXPECT_EQ(mxGetScalar(lastError.out), mxGetScalar(error.out));
  EXPECT_EQ(std::memcmp(errorCurve.data(), mxGetPr(error.outs[1]), 6 * sizeof(double)), 0);
  EXPECT_TRUE(sameBits(singlesOf(last.outs[0]), singlesOf(oob.outs[0])));
  EXPECT_EQ(mxGetScalar(last.outs[1]), mxGetScalar(oob.outs[1]));
  EXPECT_EQ(std::memcmp(curve.data(), mxGetPr(oob.outs[2]), 6 * sizeof(double)), 0);
  // The comparison covers the whole 2 x 4 matrix, that is 8 doubles, and so both of its rows.
  EXPECT_EQ(std::memcmp(mxGetPr(lastImportance.out), mxGetPr(importance.out),
                        2 * kFeatures * sizeof(double)),
            0);
  EXPECT_EQ(doublesOf(mxGetField(partial, 0, "trees")), (std::vector<double>{0, 1, 2, 3, 4, 5}));
  // The importance keeps a column per tree done so far, so 6 of them after the last run.
  EXPECT_EQ(mxGetN(mxGetField(importancePartial, 0, "increases")), 6u);
  // Without a list, every tree; the partial results then hold them all.
  const Outcome all = s.call({s.text("oob"), h, X, y}, 4);
  EXPECT_TRUE(sameBits(singlesOf(all.outs[0]), singlesOf(oob.outs[0])));
  EXPECT_EQ(doublesOf(mxGetField(all.outs[3], 0, "trees")),
            (std::vector<double>{0, 1, 2, 3, 4, 5}));

  // Partial results that are not those of the trees before, or not of this data.
  struct Refusal {
    const char* what;
    std::vector<const mxArray*> inputs;
    int outputs;
    const char* identifier;
    const char* message;  // or null
  };
  // Partial results of "oob" after `trees`: sums of these rows and type, every count `count`.
  const auto sumsAfter = [&](const std::vector<double>& trees, size_t sumRows, mxClassID sumType,
                             double count) {
    // With trees {0, 1}, the usual 240 rows, type single and counts of 0, this has the form of
    // genuine partial results. The cases below change one argument each, so each refusal has one
    // cause.
    return structOf(s, {{"trees", row(trees)},
                        {"sums", filled(sumRows, kClasses, sumType, 0)},
                        {"counts", filled(kRows, 1, mxDOUBLE_CLASS, count)},
                        {"losses", filled(kRows, 1, mxDOUBLE_CLASS, 0)},
                        {"made", filled(1, 1, mxDOUBLE_CLASS, 0)}});
  };
  // "oob" of tree 2 after the partial results given.
  const auto oobOfTree2 = [&](const mxArray* given) {
    return std::vector<const mxArray*>{s.text("oob"),   h,    X, y, doubles(s, {}),
                                       doubles(s, {2}), given};
  };
  // Two kinds of refusal appear here. Partial results of the wrong form are invalidPartial: a row
  // cannot have been counted for 3 trees out of 2, and after 2 trees the increases must be 4 x 2
  // and not 4 x 3. Trees that do not follow those already counted are invalidTreeRange: {1, 2}
  // after {0, 1} would count tree 1 twice, and so would [], which means every tree. The table
  // allows "importance" 2 outputs, so the command itself refuses the second one when no data are
  // given.
  const Refusal refusals[] = {
      {"no struct", oobOfTree2(s.number(1)), 4, "tarvic:invalidPartial",
       "The partial results are no struct (they must be the last output of the call before, or "
       "[] for none)."},
      {"no sums", oobOfTree2(structOf(s, {{"trees", row({0, 1})}})), 4, "tarvic:invalidPartial",
       "The partial results need a field sums of 240 x 3 single values (they must be the last "
       "output of the call before, or [] for none)."},
      {"sums of other rows", oobOfTree2(sumsAfter({0, 1}, kRows - 1, mxSINGLE_CLASS, 0)), 4,
       "tarvic:invalidPartial", nullptr},
      {"double sums", oobOfTree2(sumsAfter({0, 1}, kRows, mxDOUBLE_CLASS, 0)), 4,
       "tarvic:invalidPartial", nullptr},
      {"a count beyond the trees", oobOfTree2(sumsAfter({0, 1}, kRows, mxSINGLE_CLASS, 3)), 4,
       "tarvic:invalidPartial",
       "The partial results count 3 trees for row 1, of 2 (they must be the last output of the "
       "call before, or [] for none)."},
      {"trees out of order", oobOfTree2(sumsAfter({1, 0}, kRows, mxSINGLE_CLASS, 0)), 4,
       "tarvic:invalidPartial", nullptr},
      {"a tree the forest lacks", oobOfTree2(structOf(s, {{"trees", row({9})}})), 4,
       "tarvic:invalidPartial", nullptr},
      {"trees not after the partial's",
       {s.text("oob"), h, X, y, doubles(s, {}), doubles(s, {1, 2}), afterTwo},
       4,
       "tarvic:invalidTreeRange",
       "The trees must come after those of the partial results (the last of them is tree 1)."},
      {"every tree after some",
       {s.text("oob"), h, X, y, doubles(s, {}), doubles(s, {}), afterTwo},
       4,
       "tarvic:invalidTreeRange",
       nullptr},
      {"importance of other increases",
       {s.text("importance"), h, X, y, doubles(s, {}), doubles(s, {2}),
        structOf(s,
                 {{"trees", row({0, 1})}, {"increases", filled(kFeatures, 3, mxDOUBLE_CLASS, 0)}})},
       2,
       "tarvic:invalidPartial",
       "The partial results need a field increases of 4 x 2 double values (they must be the "
       "last output of the call before, or [] for none)."},
      {"oob's partial for the importance",
       {s.text("importance"), h, X, y, doubles(s, {}), doubles(s, {2}), afterTwo},
       1,
       "tarvic:invalidPartial",
       nullptr},
      {"the impurity importance's partial",
       {s.text("importance"), h},
       2,
       "tarvic:tooManyOutputs",
       nullptr},
      {"error's partial of other rows",
       {s.text("error"), h, s.singles(2, kFeatures, std::vector<float>(2 * kFeatures, 0.5f)),
        s.singles(2, 1, {0.0f, 1.0f}), doubles(s, {}), doubles(s, {2}), afterTwo},
       3,
       "tarvic:invalidPartial",
       nullptr},
      {"error's trees not after the partial's",
       {s.text("error"), h, X, y, doubles(s, {}), doubles(s, {0}), afterTwo},
       3,
       "tarvic:invalidTreeRange",
       nullptr},
  };
  const size_t arrays = liveArrays();
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    const Outcome o = s.call(r.inputs, r.outputs);
    EXPECT_EQ(o.identifier, r.identifier) << o.message;
    if (r.message != nullptr) {
      EXPECT_EQ(o.message, r.message);
    }
    EXPECT_EQ(liveArrays(), arrays);
  }
  s.call({s.text("delete"), h}, 0);
}

// The loss of "test"'s prediction per row, as "oob" counts it: 1 where the first largest
// share is not the label's class, or the squared error.
double lossOf(const std::vector<float>& prediction, const std::vector<float>& labels, size_t rows,
              size_t row, bool regression) {
  if (regression) {
    // Both floats are widened before the subtraction, so the difference is not rounded to float
    // first.
    const double d = static_cast<double>(prediction[row]) - static_cast<double>(labels[row]);
    return d * d;
  }
  const size_t classes = prediction.size() / rows;
  size_t best = 0;
  for (size_t c = 1; c < classes; ++c) {
    // A strict comparison keeps the first of equal shares: 0.4, 0.4 and 0.2 predict class 0. With
    // >= the tie would go to class 1 and the loss would differ from the gateway's.
    if (prediction[c * rows + row] > prediction[best * rows + row]) best = c;
  }
  return static_cast<float>(best) == labels[row] ? 0.0 : 1.0;
}

// The error on new data and its curve are those of forests of the first k trees, in one
// call, the same bits on any number of threads.
TEST(Gateway, TheErrorOfFirstTreesIsThatOfTheirForests) {
  Problem p = makeProblem();
  // New data: six copies of the rows, labelled by their neighbours: two blocks of rows, and
  // work enough (rows times trees) for a team.
  constexpr size_t kCopies = 6;
  // 1440 rows make one block of 1024 and one of 416, so the adding up across blocks is tested too.
  constexpr size_t kNewRows = kRows * kCopies;
  std::vector<float> newX;
  for (size_t f = 0; f < kFeatures; ++f) {
    for (size_t copy = 0; copy < kCopies; ++copy) {
      // The copies are joined within each feature, not matrix after matrix, because the columns of
      // the larger matrix have to stay contiguous.
      newX.insert(newX.end(), p.X.begin() + f * kRows, p.X.begin() + (f + 1) * kRows);
    }
  }
  constexpr int kTrees = 12;
  Session s;
  mxArray* X = s.singles(kRows, kFeatures, p.X);
  mxArray* newSamples = s.singles(kNewRows, kFeatures, newX);
  for (const bool regression : {false, true}) {
    SCOPED_TRACE(regression ? "regression" : "classification");
    const std::vector<float> labels = regression ? responsesOf(p) : p.labels;
    std::vector<float> newLabels(kNewRows);
    // Each row gets the label of the next one, and the last row of a copy that of row 0. The
    // labels therefore no longer match their features everywhere, and the error is above 0, as a
    // check below demands.
    for (size_t r = 0; r < kNewRows; ++r) newLabels[r] = labels[(r + 1) % kRows];
    const int classes = regression ? 1 : kClasses;
    const char* type = regression ? "regression" : "classification";
    mxArray* y = s.singles(kRows, 1, labels);
    mxArray* newY = s.singles(kNewRows, 1, newLabels);
    mxArray* h = s.newForest(classes, kTrees, type);
    ASSERT_TRUE(s.call({s.text("train"), h, X, y, s.number(6)}).ok);
    const Outcome error = s.call({s.text("error"), h, newSamples, newY}, 2);
    ASSERT_TRUE(error.ok) << error.message;
    ASSERT_EQ(mxGetN(error.outs[1]), static_cast<size_t>(kTrees));
    // For every k a separate forest of trees 0 to k - 1 is grown with the same seed, and its error
    // is worked out by hand from its predictions. This is slow but does not use the command under
    // test.
    for (int k = 1; k <= kTrees; ++k) {
      mxArray* first = s.newForest(classes, kTrees, type);
      ASSERT_TRUE(s.call({s.text("train"), first, X, y, s.number(6), s.number(0), s.number(k)}).ok);
      const std::vector<float> prediction =
          singlesOf(s.call({s.text("test"), first, newSamples}).out);
      // Added in row order within blocks of 1024 rows, the blocks' sums in block order.
      double sum = 0.0;
      for (size_t block = 0; block < kNewRows; block += 1024) {
        // The sum of doubles depends on how the terms are grouped. The exact comparison below
        // holds only if the losses are added per block first and the block sums afterwards, as the
        // command does.
        double blockSum = 0.0;
        for (size_t r = block; r < std::min(block + 1024, kNewRows); ++r) {
          blockSum += lossOf(prediction, newLabels, kNewRows, r, regression);
        }
        sum += blockSum;
      }
      // Entry k - 1 is the error of the first k trees, as the curve has no entry for an empty
      // forest.
      EXPECT_EQ(mxGetPr(error.outs[1])[k - 1], sum / kNewRows) << k << " trees";
      s.call({s.text("delete"), first}, 0);
    }
    EXPECT_EQ(mxGetScalar(error.outs[0]), mxGetPr(error.outs[1])[kTrees - 1]);
    EXPECT_GT(mxGetScalar(error.outs[0]), 0.0);
    // One output: the error alone; any number of threads: the same bits.
    for (const int threads : {1, 3, 0}) {
#if defined(__SANITIZE_THREAD__)
      // The command pauses the OpenMP runtime, which ends ThreadSanitizer's OpenMP tool for
      // the rest of the process; the count alone changes here.
      setThreadCount(threads);
#else
      // The list of thread counts ends with 0, so the default is in force again after the loop.
      s.call({s.text("threads"), s.number(threads)});
#endif
      // With one output the command has no curve to return; the error has to be the same number
      // all the same.
      EXPECT_EQ(mxGetScalar(s.call({s.text("error"), h, newSamples, newY}).out),
                mxGetScalar(error.outs[0]));
      const Outcome again = s.call({s.text("error"), h, newSamples, newY}, 2);
      EXPECT_EQ(
          std::memcmp(mxGetPr(again.outs[1]), mxGetPr(error.outs[1]), sizeof(double) * kTrees), 0)
          << threads << " threads";
    }
    s.call({s.text("delete"), h}, 0);
  }

  // Untrained: NaN and no curve; labels are checked as for a training.
  mxArray* h = s.newForest(kClasses, 2);
  const Outcome untrained = s.call({s.text("error"), h, X, s.singles(kRows, 1, p.labels)}, 2);
  ASSERT_TRUE(untrained.ok) << untrained.message;
  EXPECT_TRUE(std::isnan(mxGetScalar(untrained.outs[0])));
  EXPECT_EQ(mxGetNumberOfElements(untrained.outs[1]), 0u);
  ASSERT_TRUE(s.call({s.text("train"), h, X, s.singles(kRows, 1, p.labels), s.number(1)}).ok);
  std::vector<float> badIndex = p.labels;
  // The classes are 0 to 2, so 3 is the first index out of range.
  badIndex[3] = 3.0f;
  struct Refusal {
    std::vector<const mxArray*> inputs;
    const char* identifier;
  };
  const Refusal refusals[] = {
      {{s.text("error"), h, X, s.singles(kRows - 1, 1, std::vector<float>(kRows - 1))},
       "tarvic:invalidLabels"},
      {{s.text("error"), h, X, s.singles(kRows, 1, badIndex)}, "tarvic:invalidClassIndex"},
      {{s.text("error"), h, s.singles(kRows, 2, std::vector<float>(kRows * 2)),
        s.singles(kRows, 1, p.labels)},
       "tarvic:invalidSamples"},
      {{s.text("error"), h, X}, "tarvic:notEnoughInputs"},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(s.call(r.inputs).identifier, r.identifier);
  }
  s.call({s.text("delete"), h}, 0);
}

// The curve goes by the trees that a forest holds, not by the number it was declared with: a part
// of 4 trees out of 6 gives 4 entries. A curve sized by numTrees would be unusable for the last
// forest of this test.
TEST(Gateway, TheOutOfBagCurveHasAnEntryPerTreeHeld) {
  Problem p = makeProblem();
  Session s;
  mxArray* X = s.singles(kRows, kFeatures, p.X);
  mxArray* y = s.singles(kRows, 1, p.labels);
  std::vector<mxArray*> forests;
  const auto part = [&](int numTrees, double first, double count) {
    mxArray* h = s.newForest(kClasses, numTrees);
    forests.push_back(h);
    const Outcome trained =
        s.call({s.text("train"), h, X, y, s.number(3), s.number(first), s.number(count)});
    // A non-fatal check, since the fatal ASSERT macros return without a value and cannot be used
    // in a lambda that returns one.
    EXPECT_TRUE(trained.ok) << trained.message;
    return h;
  };
  const auto merged = [&](mxArray* a, mxArray* b) {
    forests.push_back(s.call({s.text("merge"), a, b}).out);
    return forests.back();
  };
  // Trees 0, 1, 4 and 5 of 6, and the forests of its first 1 to 4 trees.
  mxArray* gaps = merged(part(6, 0, 2), part(6, 4, 2));
  // The forests of trees {0}, {0, 1}, {0, 1, 4} and {0, 1, 4, 5}, in the order in which the curve
  // takes the trees in. The gap at 2 and 3 leaves no entry.
  const mxArray* prefixes[] = {part(6, 0, 1), part(6, 0, 2), merged(part(6, 0, 2), part(6, 4, 1)),
                               gaps};
  const Outcome oob = s.call({s.text("oob"), gaps, X, y}, 3);
  ASSERT_TRUE(oob.ok) << oob.message;
  ASSERT_EQ(mxGetM(oob.outs[2]), 1u);
  ASSERT_EQ(mxGetN(oob.outs[2]), 4u);
  const Outcome info = s.call({s.text("info"), gaps});
  EXPECT_EQ(mxGetNumberOfElements(mxGetField(info.out, 0, "trees")), 4u);
  for (size_t k = 0; k < std::size(prefixes); ++k) {
    const Outcome prefix = s.call({s.text("oob"), prefixes[k], X, y}, 2);
    ASSERT_TRUE(prefix.ok) << prefix.message;
    EXPECT_EQ(mxGetPr(oob.outs[2])[k], mxGetScalar(prefix.outs[1])) << "first " << k + 1;
  }
  // The last three trees of the largest forest.
  const Outcome few = s.call({s.text("oob"), part(INT32_MAX, INT32_MAX - 3, 3), X, y}, 3);
  ASSERT_TRUE(few.ok) << few.message;
  ASSERT_EQ(mxGetN(few.outs[2]), 3u);
  EXPECT_EQ(mxGetPr(few.outs[2])[2], mxGetScalar(few.outs[1]));
  for (mxArray* forest : forests) s.call({s.text("delete"), forest}, 0);
  EXPECT_EQ(lockCount(), 0);
}

// Sizes that follow from the largest accepted parameters and shapes: each is honoured, or
// refused before anything is allocated (tarvic:invalidParameter where this build cannot
// address it, tarvic:outOfMemory where the memory is short), never a wrapped size. A range
// of trees needs what its own trees need, whatever the forest's number of trees.
TEST(Gateway, SizesAtTheLargestAcceptedValuesAreHonouredOrRefused) {
  const bool narrow = sizeof(void*) == 4;
  // Read once before anything is trained; it decides below which cases must fail for lack of
  // memory on this machine.
  const uint64_t available = availableMemoryBytes();
  constexpr uint64_t kGigabyte = uint64_t{1} << 30;
  struct Case {
    const char* what;
    int32_t classes;
    int32_t trees;
    int32_t featureTrials;
    int32_t thresholdTrials;
    const char* nodeType;
    int32_t rows;
    // 0 marks a case that has to succeed on every build. Otherwise the value is a lower bound,
    // used to judge whether this machine can be expected to refuse.
    uint64_t needs;  // at the least, in bytes, on a 64-bit build
    int32_t firstTree = 0;
    int32_t treeCount = -1;  // all trees
  };
  // 65536 x 65537 is 4295032832, which is 2^32 + 65536 and would wrap to 65536 in 32 bits. The
  // ranges show that a few trees of a huge forest are cheap, while 2^30 of them are not.
  const Case cases[] = {
      {"pair table of 86 rows and 10000 classes", 10000, 4, 1, 1, "costsensitive", 86,
       17 * kGigabyte},
      {"pair table of the most classes", 46341, 1, 1, 1, "costsensitive", 86, 300 * kGigabyte},
      {"pair sums beyond 32768 classes", 40000, 1, 1, 1, "costsensitive", 2, 30 * kGigabyte},
      {"shares of the most classes", INT32_MAX, 1, 1, 1, "classification", 2, 40 * kGigabyte},
      {"the most trees", 2, INT32_MAX, 1, 1, "classification", 2, 200 * kGigabyte},
      {"the last three of the most trees", 2, INT32_MAX, 1, 1, "classification", 2, 0,
       INT32_MAX - 3, 3},
      {"two trees of 10^9", 2, 1000000000, 1, 1, "classification", 2, 0, 5, 2},
      {"half of the most trees", 2, INT32_MAX, 1, 1, "classification", 2, 100 * kGigabyte, 7,
       1 << 30},
      {"65536 x 65537 trials", 2, 1, 65536, 65537, "classification", 2, 0},
      {"the most trials", 2, 1, INT32_MAX, INT32_MAX, "classification", 2, 0},
  };
  Session s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool valueRows = std::string(c.nodeType) != "classification";
    std::vector<float> x(static_cast<size_t>(c.rows) * 2);
    // With 2 rows the values are 0 and 1 in the first column and 2 and 3 in the second, and the
    // labels below are 0 and 1. Either feature can therefore separate the two rows.
    for (size_t k = 0; k < x.size(); ++k) x[k] = static_cast<float>(k % 7);
    std::vector<float> labels(static_cast<size_t>(c.rows) * (valueRows ? c.classes : 1));
    for (size_t k = 0; k < labels.size(); ++k) labels[k] = static_cast<float>(k % 2);
    mxArray* X = s.singles(static_cast<size_t>(c.rows), 2, x);
    mxArray* y = s.singles(static_cast<size_t>(c.rows),
                           valueRows ? static_cast<size_t>(c.classes) : 1, labels);
    mxArray* h = s.call({s.text("new"), s.number(c.classes), s.number(c.trees), s.number(8),
                         s.number(c.featureTrials), s.number(c.thresholdTrials), s.number(2),
                         s.number(1), s.number(1), s.text(c.nodeType)})
                     .out;
    ASSERT_NE(h, nullptr);
    std::vector<const mxArray*> train = {s.text("train"), h, X, y, s.number(3)};
    if (c.treeCount >= 0) {
      train.push_back(s.number(c.firstTree));
      train.push_back(s.number(c.treeCount));
    }
    // The number of trees that this call should grow: those of the range if one is given, else
    // all.
    const double grown = c.treeCount >= 0 ? c.treeCount : c.trees;
    const size_t arrays = liveArrays();
    const Outcome trained = s.call(train);
    if (c.needs == 0) {
      ASSERT_TRUE(trained.ok) << trained.message;
      // A root and two leaves are 3 nodes per tree, so 2 trees out of 10^9 give 6.
      EXPECT_EQ(mxGetScalar(trained.out), 3.0 * grown);  // the two rows part at the root
    } else if (narrow) {
      EXPECT_EQ(trained.identifier, "tarvic:invalidParameter") << trained.message;
    } else if (available < 2 * c.needs) {
      EXPECT_EQ(trained.identifier, "tarvic:outOfMemory") << trained.message;
    }
    EXPECT_EQ(liveArrays(), arrays + (trained.ok ? 1 : 0));  // the node count alone
    s.call({s.text("delete"), h}, 0);
  }
  // A prediction's output of the most classes for many rows.
  mxArray* h = s.newForest(INT32_MAX, 1);
  // 4096 rows by INT32_MAX classes of 4 bytes each are about 2^45 bytes. A 32-bit build cannot
  // express that size, and a 64-bit build has to fail cleanly in getting it.
  const Outcome tested = s.call({s.text("test"), h, s.singles(4096, 0, {})});
  EXPECT_EQ(tested.identifier, narrow ? "tarvic:invalidParameter" : "tarvic:outOfMemory");
  s.call({s.text("delete"), h}, 0);
}

// The inputs of one refused call, given the session, a trained forest and its data.
using Inputs =
    std::function<std::vector<const mxArray*>(Session&, mxArray* h, mxArray* X, mxArray* y)>;

std::vector<const mxArray*> newWith(Session& s, int position, mxArray* value) {
  // The word and the nine required inputs, all valid, so that a refusal can come from the replaced
  // one alone.
  std::vector<const mxArray*> inputs = {
      s.text("new"), s.number(3), s.number(4),   s.number(8), s.number(2),
      s.number(3),   s.number(0), s.number(0.7), s.number(1), s.text("classification")};
  // For position 11 the tenth input has to exist too and gets its default word. The list then has
  // 11 entries, the next statement adds an empty place at index 11, and the value goes there.
  // Position 10 needs that place alone, and positions 1 to 9 replace an entry that is already
  // present.
  if (position > 10) inputs.push_back(s.text("random"));  // the optional ones before it
  if (static_cast<size_t>(position) == inputs.size())
    inputs.push_back(nullptr);  // the optional one
  inputs[static_cast<size_t>(position)] = value;
  return inputs;
}

// Takes any number of dimensions, which singles() with its rows and columns does not. The host
// fills the elements with zeros.
mxArray* singleArray(Session& s, std::vector<size_t> dims, mxComplexity complexity = mxREAL) {
  return s.keep(mxCreateNumericArray(dims.size(), dims.data(), mxSINGLE_CLASS, complexity));
}

// Runs one bad call after another against the same trained forest. After each it checks the
// identifier, the counts of arrays, text copies, locks and handles, and that the forest still
// predicts the same bits.
TEST(Gateway, BadInputsAreRefusedBeforeAnythingChanges) {
  struct Case {
    const char* what;
    // A function and not a list of arrays, because the table is written before the session, the
    // forest and its data exist.
    Inputs inputs;
    const char* identifier;
    int outputs = 1;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"no inputs",
       [](Session&, mxArray*, mxArray*, mxArray*) { return std::vector<const mxArray*>{}; },
       "tarvic:notEnoughInputs"},
      {"word not text",
       [](Session& s, mxArray* h, mxArray*, mxArray*) {
         return std::vector<const mxArray*>{s.number(1), h};
       },
       "tarvic:commandNotText"},
      {"train without labels",
       [](Session& s, mxArray* h, mxArray* X, mxArray*) {
         return std::vector<const mxArray*>{s.text("train"), h, X};
       },
       "tarvic:notEnoughInputs"},
      {"new, short",
       [](Session& s, mxArray*, mxArray*, mxArray*) {
         return std::vector<const mxArray*>{s.text("new"), s.number(3)};
       },
       "tarvic:notEnoughInputs"},
      {"unknown node type",
       [](Session& s, mxArray*, mxArray*, mxArray*) { return newWith(s, 9, s.text("classifier")); },
       "tarvic:unknownNodeType"},
      {"node type not text",
       [](Session& s, mxArray*, mxArray*, mxArray*) { return newWith(s, 9, s.number(1)); },
       "tarvic:unknownNodeType"},
      {"unknown threshold rule",
       [](Session& s, mxArray*, mxArray*, mxArray*) { return newWith(s, 10, s.text("median")); },
       "tarvic:invalidParameter"},
      {"threshold rule not text",
       [](Session& s, mxArray*, mxArray*, mxArray*) { return newWith(s, 10, s.number(1)); },
       "tarvic:invalidParameter"},
      {"unknown feature rule",
       [](Session& s, mxArray*, mxArray*, mxArray*) { return newWith(s, 11, s.text("unique")); },
       "tarvic:invalidParameter"},
      {"feature rule not text",
       [](Session& s, mxArray*, mxArray*, mxArray*) { return newWith(s, 11, s.number(1)); },
       "tarvic:invalidParameter"},
      {"no classes",
       [](Session& s, mxArray*, mxArray*, mxArray*) { return newWith(s, 1, s.number(0.5)); },
       "tarvic:invalidParameter"},
      {"NaN trees",
       [nan](Session& s, mxArray*, mxArray*, mxArray*) { return newWith(s, 2, s.number(nan)); },
       "tarvic:invalidParameter"},
      {"trees beyond 32 bits",
       [](Session& s, mxArray*, mxArray*, mxArray*) {
         // 2^31, one more than a 32-bit signed integer holds. It has to be refused as a double,
         // before any conversion to int32_t.
         return newWith(s, 2, s.number(2147483648.0));
       },
       "tarvic:invalidParameter"},
      {"depth 63",
       [](Session& s, mxArray*, mxArray*, mxArray*) { return newWith(s, 3, s.number(63)); },
       "tarvic:invalidParameter"},
      {"sampling mode 4",
       [](Session& s, mxArray*, mxArray*, mxArray*) { return newWith(s, 6, s.number(4)); },
       "tarvic:invalidParameter"},
      {"double X",
       [](Session& s, mxArray* h, mxArray*, mxArray* y) {
         // The shape is right and only the element type is wrong. The gateway does not convert a
         // double matrix on its own.
         return std::vector<const mxArray*>{
             s.text("train"), h, s.keep(mxCreateDoubleMatrix(kRows, kFeatures, mxREAL)), y};
       },
       "tarvic:invalidSamples"},
      {"complex X",
       [](Session& s, mxArray* h, mxArray*, mxArray* y) {
         return std::vector<const mxArray*>{s.text("train"), h,
                                            singleArray(s, {kRows, kFeatures}, mxCOMPLEX), y};
       },
       "tarvic:invalidSamples"},
      {"sparse X",
       [](Session& s, mxArray* h, mxArray*, mxArray* y) {
         return std::vector<const mxArray*>{s.text("train"), h,
                                            s.keep(mxCreateSparse(kRows, kFeatures, 4, mxREAL)), y};
       },
       "tarvic:invalidSamples"},
      {"three-dimensional X",
       [](Session& s, mxArray* h, mxArray*, mxArray* y) {
         // 240 x 2 x 2 has as many elements as the 240 x 4 matrix expected, so a check of the
         // element count would let it through.
         return std::vector<const mxArray*>{s.text("train"), h, singleArray(s, {kRows, 2, 2}), y};
       },
       "tarvic:invalidSamples"},
      {"X without columns",
       [](Session& s, mxArray* h, mxArray*, mxArray* y) {
         // Training needs at least one feature, whereas the prediction of an empty set of rows is
         // allowed elsewhere.
         return std::vector<const mxArray*>{s.text("train"), h, singleArray(s, {kRows, 0}), y};
       },
       "tarvic:invalidSamples"},
      {"labels of other rows",
       [](Session& s, mxArray* h, mxArray* X, mxArray*) {
         return std::vector<const mxArray*>{s.text("train"), h, X, singleArray(s, {kRows - 1, 1})};
       },
       "tarvic:invalidLabels"},
      {"two label columns",
       [](Session& s, mxArray* h, mxArray* X, mxArray*) {
         return std::vector<const mxArray*>{s.text("train"), h, X, singleArray(s, {kRows, 2})};
       },
       "tarvic:invalidLabels"},
      {"class index 3",
       [](Session& s, mxArray* h, mxArray* X, mxArray*) {
         std::vector<float> labels(kRows, 1.0f);
         // Puts the bad index at row 120 and not at the start, so the check has to look at more
         // than the first label.
         labels[kRows / 2] = 3.0f;
         return std::vector<const mxArray*>{s.text("train"), h, X, s.singles(kRows, 1, labels)};
       },
       "tarvic:invalidClassIndex"},
      {"class index NaN",
       [nan](Session& s, mxArray* h, mxArray* X, mxArray*) {
         std::vector<float> labels(kRows, 1.0f);
         // The bad value stands in the last row, so a check that stopped one row short would miss
         // it.
         labels.back() = static_cast<float>(nan);
         return std::vector<const mxArray*>{s.text("train"), h, X, s.singles(kRows, 1, labels)};
       },
       "tarvic:invalidClassIndex"},
      {"negative seed",
       [](Session& s, mxArray* h, mxArray* X, mxArray* y) {
         return std::vector<const mxArray*>{s.text("train"), h, X, y, s.number(-1)};
       },
       "tarvic:invalidSeed"},
      {"seed of 2^32",
       [](Session& s, mxArray* h, mxArray* X, mxArray* y) {
         // 2^32 is the first whole number beyond an unsigned 32-bit seed. Cut to 32 bits it would
         // silently become seed 0.
         return std::vector<const mxArray*>{s.text("train"), h, X, y, s.number(4294967296.0)};
       },
       "tarvic:invalidSeed"},
      {"fractional seed",
       [](Session& s, mxArray* h, mxArray* X, mxArray* y) {
         return std::vector<const mxArray*>{s.text("train"), h, X, y, s.number(1.5)};
       },
       "tarvic:invalidSeed"},
      {"X narrower than trained",
       [](Session& s, mxArray* h, mxArray*, mxArray*) {
         // The forest was trained on 4 columns. With 3, a split on the last feature would read
         // beyond the matrix.
         return std::vector<const mxArray*>{s.text("test"), h, singleArray(s, {4, kFeatures - 1})};
       },
       "tarvic:invalidSamples"},
      {"NaN level limit",
       [nan](Session& s, mxArray* h, mxArray* X, mxArray*) {
         // NaN is refused although infinity is accepted as no limit, since NaN compares with no
         // level at all.
         return std::vector<const mxArray*>{s.text("test"), h, X, s.number(nan)};
       },
       "tarvic:invalidLevelLimit"},
      {"path not text",
       [](Session& s, mxArray* h, mxArray*, mxArray*) {
         return std::vector<const mxArray*>{s.text("write"), h, s.number(1)};
       },
       "tarvic:pathNotText", 0},
      {"path in no folder",
       [](Session& s, mxArray* h, mxArray*, mxArray*) {
         const std::string path = ::testing::TempDir() + "no-such-folder/forest.txt";
         return std::vector<const mxArray*>{s.text("write"), h, s.text(path.c_str())};
       },
       "tarvic:writeFailed", 0},
      {"threads not a number",
       [](Session& s, mxArray*, mxArray*, mxArray*) {
         return std::vector<const mxArray*>{s.text("threads"), s.text("4")};
       },
       "tarvic:invalidParameter"},
      {"negative threads",
       [](Session& s, mxArray*, mxArray*, mxArray*) {
         return std::vector<const mxArray*>{s.text("threads"), s.number(-1)};
       },
       "tarvic:invalidParameter"},
      {"more threads than the machine can make",
       [](Session& s, mxArray*, mxArray*, mxArray*) {
         // One more than the largest count that the thread test sets successfully, so the two
         // tests hold the limit from both sides.
         return std::vector<const mxArray*>{s.text("threads"), s.number(maxThreadCount() + 1)};
       },
       "tarvic:invalidParameter"},
      {"4096 threads",
       [](Session& s, mxArray*, mxArray*, mxArray*) {
         return std::vector<const mxArray*>{s.text("threads"), s.number(4096)};
       },
       "tarvic:invalidParameter"},
  };

  Problem p = makeProblem();
  Session s;
  mxArray* X = s.singles(kRows, kFeatures, p.X);
  mxArray* y = s.singles(kRows, 1, p.labels);
  mxArray* h = s.newForest(kClasses, 4);
  ASSERT_TRUE(s.call({s.text("train"), h, X, y, s.number(5)}).ok);
  const std::vector<float> before = singlesOf(s.call({s.text("test"), h, X}).out);

  for (const Case& c : cases) {
    // The inputs are made before the arrays are counted, so they do not show up as something the
    // command left behind.
    const std::vector<const mxArray*> inputs = c.inputs(s, h, X, y);
    const size_t arrays = liveArrays();
    const Outcome o = s.call(inputs, c.outputs);
    EXPECT_FALSE(o.ok) << c.what;
    EXPECT_EQ(o.identifier, c.identifier) << c.what << ": " << o.message;
    EXPECT_FALSE(o.message.empty()) << c.what;
    EXPECT_EQ(liveArrays(), arrays) << c.what;  // nothing made and left behind
    EXPECT_EQ(liveBlocks(), 0u) << c.what;
    // Still 1 after a refused "new" as well as after a refused "train": the one forest of this
    // test, neither joined nor replaced by another.
    EXPECT_EQ(lockCount(), 1) << c.what;  // no forest made, none lost
    EXPECT_EQ(liveHandleCount(), 1u) << c.what;
    // Done last in the round, because this prediction makes an array of its own and would upset
    // the counts above.
    EXPECT_TRUE(sameBits(singlesOf(s.call({s.text("test"), h, X}).out), before)) << c.what;
  }
  s.call({s.text("delete"), h}, 0);
}

// The call with the n-th allocation from its start failing; nothing else allocates meanwhile.
Outcome callFailingAllocation(std::vector<const mxArray*> inputs, uint64_t n, int nlhs = 1) {
  // All storage for the outputs is reserved before the failure is armed; otherwise the n-th
  // allocation could be this vector's and not the command's. There is room for at least one
  // output, since slot 0 is used even when none is asked for.
  std::vector<mxArray*> out(static_cast<size_t>(nlhs > 1 ? nlhs : 1), nullptr);
  testhost::CallError error;
  testing::failAllocationAfter(n);
  // Calls the entry point through the host directly. With n beyond the number of allocations that
  // the command makes, nothing fails and the command succeeds.
  const bool ok = testhost::call(mexFunction, nlhs, out.data(), static_cast<int>(inputs.size()),
                                 inputs.data(), &error);
  // Switches the failure off again, which has to happen before the strings of the outcome are
  // copied below.
  testing::failAllocationAfter(0);
  Outcome outcome;
  outcome.ok = ok;
  outcome.identifier = ok ? "" : error.identifier;
  outcome.message = ok ? "" : error.message;
  // The outputs are not kept by any session, so after a success the caller has to hand them to one
  // or they stay behind.
  outcome.outs = out;
  outcome.out = out[0];
  return outcome;
}

// A training that runs out of memory must leave the earlier trees in place. The failing calls use
// seed 6 on a forest grown with seed 5, so a half-done or completed training would show in the
// prediction.
TEST(Gateway, OutOfMemoryLeavesTheForestAsItWas) {
  Problem p = makeProblem();
  Session s;
  mxArray* X = s.singles(kRows, kFeatures, p.X);
  mxArray* y = s.singles(kRows, 1, p.labels);
  mxArray* h = s.newForest(kClasses, 4);
  ASSERT_TRUE(s.call({s.text("train"), h, X, y, s.number(5)}).ok);
  const std::vector<float> before = singlesOf(s.call({s.text("test"), h, X}).out);
  const std::vector<const mxArray*> train = {s.text("train"), h, X, y, s.number(6)};
  const std::vector<const mxArray*> make = {
      s.text("new"), s.number(3), s.number(4),   s.number(8), s.number(2),
      s.number(3),   s.number(0), s.number(0.7), s.number(1), s.text("classification")};
  // Every allocation of a training's first dozens, on whichever thread it comes.
  const uint64_t first = testing::allocationsOnThisThread();
  ASSERT_TRUE(s.call(train).ok);
  const uint64_t allocations = testing::allocationsOnThisThread() - first;
  ASSERT_GT(allocations, 20u);
  // The counting run left the forest grown with seed 6. Growing it with seed 5 again restores the
  // state that "before" describes.
  ASSERT_TRUE(s.call({s.text("train"), h, X, y, s.number(5)}).ok);
  int refusedNews = 0;
  for (const uint64_t n : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{10}, allocations / 2}) {
    const Outcome trained = callFailingAllocation(train, n);
    EXPECT_EQ(trained.identifier, "tarvic:outOfMemory") << n;
    EXPECT_TRUE(sameBits(singlesOf(s.call({s.text("test"), h, X}).out), before)) << n;

    const Outcome made = callFailingAllocation(make, n);
    if (made.ok) {
      // A forest that was made after all has to be deleted, or the lock and handle counts that
      // follow would be off by one.
      s.call({s.text("delete"), s.keep(made.out)}, 0);  // "new" needed fewer allocations
    } else {
      ++refusedNews;
      EXPECT_EQ(made.identifier, "tarvic:outOfMemory") << n;
    }
    EXPECT_EQ(lockCount(), 1) << n;
    EXPECT_EQ(liveHandleCount(), 1u) << n;
  }
  // Guards the test itself: if "new" hardly ever failed, the checks on it would prove nothing.
  EXPECT_GE(refusedNews, 3);
  s.call({s.text("delete"), h}, 0);
}

// Each allocation of a command fails in turn, from the first until the command gets past all
// of them: no failure leaves an array, a text copy or a forest behind. The long texts (a
// path, a node type) do not fit a string's own buffer, so that copying them allocates.
TEST(Gateway, AFailingAllocationAtAnyStepLeavesNothingBehind) {
#if defined(__SANITIZE_THREAD__)
  // Its "threads" case pauses the OpenMP runtime, which ends ThreadSanitizer's OpenMP tool
  // for the rest of the process: the parallel calls after it would report the team's
  // orderings as races. What failing allocations leave behind is the other builds' to check.
  GTEST_SKIP() << "what a failing allocation leaves is checked without ThreadSanitizer";
#endif
  Problem p = makeProblem();
  Session s;
  mxArray* X = s.singles(kRows, kFeatures, p.X);
  mxArray* y = s.singles(kRows, 1, p.labels);
  mxArray* h = s.newForest(kClasses, 3);
  ASSERT_TRUE(s.call({s.text("train"), h, X, y, s.number(5)}).ok);
  // Two halves of one forest, to merge.
  mxArray* parts[] = {s.newForest(kClasses, 4), s.newForest(kClasses, 4)};
  // Part 0 gets trees 0 and 1, part 1 gets trees 2 and 3, from one seed, so together they make a
  // complete forest of 4.
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(
        s.call({s.text("train"), parts[k], X, y, s.number(7), s.number(2 * k), s.number(2)}).ok);
  }
  const std::string model = ::testing::TempDir() + "every_allocation_model.tvf";
  const std::string dump = ::testing::TempDir() + "every_allocation_dump.txt";
  ASSERT_TRUE(s.call({s.text("save"), h, s.text(model.c_str())}, 0).ok);
  mxArray* bytes = s.call({s.text("serialize"), h}).out;
  // The "threads" case sets one more than this. The same count again would skip the branch that
  // ends the worker threads and sets the new number.
  const int threadsBefore = threadCount();
  mxArray* responses = s.singles(kRows, 1, responsesOf(p));
  mxArray* regression = s.newForest(1, 3, "regression");
  ASSERT_TRUE(s.call({s.text("train"), regression, X, responses, s.number(5)}).ok);

  struct Case {
    const char* what;
    std::vector<const mxArray*> inputs;
    int outputs;
    // Says that the first output is a new forest, which has to be deleted after the case so that
    // the handle count starts level for the next one.
    bool givesHandle;
  };
  // The order matters for the two merges: the plain one leaves both parts alive, and the one with
  // "move" uses them up, so no case after it may refer to them.
  const Case cases[] = {
      {"new",
       {s.text("new"), s.number(3), s.number(4), s.number(8), s.number(2), s.number(3), s.number(0),
        s.number(0.7), s.number(1), s.text("costsensitivenaive")},
       1,
       true},
      {"info", {s.text("info"), h}, 1, false},
      {"threads", {s.text("threads"), s.number(threadsBefore + 1)}, 1, false},
      {"merge", {s.text("merge"), parts[0], parts[1]}, 1, true},
      {"merge, moving", {s.text("merge"), parts[0], parts[1], s.text("move")}, 1, true},
      {"test", {s.text("test"), h, X}, 1, false},
      {"test with spread", {s.text("test"), h, X}, 2, false},
      {"quantiles", {s.text("quantiles"), regression, X, s.number(0.5), X, responses}, 1, false},
      {"out-of-bag quantiles",
       {s.text("quantiles"), regression, s.text("oob"), s.number(0.5), X, responses},
       1,
       false},
      {"oob", {s.text("oob"), h, X, y}, 3, false},
      {"impurity importance", {s.text("importance"), h}, 1, false},
      {"permutation importance", {s.text("importance"), h, X, y}, 1, false},
      {"write", {s.text("write"), h, s.text(dump.c_str())}, 0, false},
      {"save", {s.text("save"), h, s.text(model.c_str())}, 0, false},
      {"load", {s.text("load"), s.text(model.c_str())}, 2, true},
      {"serialize", {s.text("serialize"), h}, 1, false},
      {"deserialize", {s.text("deserialize"), bytes}, 2, true},
  };
  for (const Case& c : cases) {
    const size_t arrays = liveArrays();
    const size_t handles = liveHandleCount();
    const int locks = lockCount();
    Outcome outcome;
    // Fails the first allocation, then the second, and so on, with the same inputs each time. The
    // loop ends at the first call that does not run out of memory, which should be the one with
    // fewer than n allocations.
    for (uint64_t n = 1;; ++n) {
      const size_t blocks = liveBlocks();
      outcome = callFailingAllocation(c.inputs, n, c.outputs);
      if (outcome.identifier != "tarvic:outOfMemory") break;
      EXPECT_EQ(liveArrays(), arrays) << c.what << ", allocation " << n;
      EXPECT_EQ(liveBlocks(), blocks) << c.what << ", allocation " << n;
      // For the moving merge this also means that a failure leaves both parts with their handles,
      // so the next round can use the same inputs again.
      EXPECT_EQ(liveHandleCount(), handles) << c.what << ", allocation " << n;
      EXPECT_EQ(lockCount(), locks) << c.what << ", allocation " << n;
    }
    // The loop stops at any other error too, so this is what tells a command that got through from
    // one that failed in an unexpected way.
    ASSERT_TRUE(outcome.ok) << c.what << ": " << outcome.message;
    for (mxArray* out : outcome.outs) {
      // callFailingAllocation leaves its outputs to the caller; the session takes them over here.
      if (out != nullptr) s.keep(out);
    }
    if (c.givesHandle) s.call({s.text("delete"), outcome.out}, 0);
  }
  s.call({s.text("delete"), regression}, 0);
  EXPECT_EQ(liveHandleCount(), 1u);  // h alone: the moved parts went with the merge
  // Sets the default again after the case that raised the number of threads.
  s.call({s.text("threads"), s.number(0)});
  s.call({s.text("delete"), h}, 0);
  std::remove(model.c_str());
  std::remove(dump.c_str());
}

// Regression through the commands: the means, spreads, quantiles and out-of-bag results
// of the core, and the refusals of what regression cannot take.
TEST(Gateway, RegressionCommandsGiveTheCoresResults) {
  Problem p = makeProblem();
  Session s;
  mxArray* X = s.singles(kRows, kFeatures, p.X);
  std::vector<float> responses = responsesOf(p);
  mxArray* y = s.singles(kRows, 1, responses);
  mxArray* h = s.newForest(1, 5, "regression");
  ASSERT_TRUE(s.call({s.text("train"), h, X, y, s.number(3)}).ok);

  // Has to match what the session's forest is made with, since the comparisons below are exact.
  Params params;  // as Session::newForest(1, 5, "regression") has them
  params.numClasses = 1;
  params.numTrees = 5;
  params.maxDepth = 8;
  params.numFeatureTrials = 2;
  params.numThresholdTrials = 3;
  params.samplingMode = kBootstrap;
  params.samplingRate = 0.7f;
  params.minLeafSamples = 1;
  params.nodeType = "regression";
  Ensemble forest(params);
  forest.setDimensionality(kFeatures);
  const MatrixView XView(kRows, kFeatures, p.X.data());
  MatrixView yView(kRows, 1, responses.data());
  forest.train(XView, yView, 3u);
  std::vector<float> means(kRows);
  std::vector<float> spread(kRows);
  MatrixView meansView(kRows, 1, means.data());
  MatrixView spreadView(kRows, 1, spread.data());
  // Limits the trees to 2 levels and passes the same limit to the command, so the spread is
  // compared together with a level limit.
  forest.testWithSpread(XView, meansView, spreadView, 2);
  const Outcome tested = s.call({s.text("test"), h, X, s.number(2)}, 2);
  ASSERT_TRUE(tested.ok) << tested.message;
  EXPECT_TRUE(sameBits(singlesOf(tested.outs[0]), means));
  EXPECT_TRUE(sameBits(singlesOf(tested.outs[1]), spread));

  std::vector<float> quantiles(kRows * 3);
  MatrixView quantilesView(kRows, 3, quantiles.data());
  predictQuantiles(forest, XView, {0.1, 0.5, 0.9}, XView, yView, quantilesView);
  // The values are the right ones but of type single. They have to be refused, because 0.1f
  // widened to double is not 0.1 and would ask for a slightly different quantile.
  const Outcome q = s.call({s.text("quantiles"), h, X, s.singles(1, 3, {0.1f, 0.5f, 0.9f}), X, y});
  EXPECT_EQ(q.identifier, "tarvic:invalidParameter");  // p must be double
  mxArray* probabilities = s.keep(mxCreateDoubleMatrix(1, 3, mxREAL));
  std::copy_n(std::vector<double>{0.1, 0.5, 0.9}.data(), 3, mxGetPr(probabilities));
  const Outcome good = s.call({s.text("quantiles"), h, X, probabilities, X, y});
  ASSERT_TRUE(good.ok) << good.message;
  EXPECT_EQ(mxGetM(good.out), kRows);
  EXPECT_EQ(mxGetN(good.out), 3u);
  EXPECT_TRUE(sameBits(singlesOf(good.out), quantiles));
  MatrixView oobQuantilesView(kRows, 3, quantiles.data());
  // Writes into the same buffer as the quantiles before, so the comparison with those has to be
  // finished by now.
  outOfBagQuantiles(forest, {0.1, 0.5, 0.9}, XView, yView, oobQuantilesView);
  const Outcome oobQ = s.call({s.text("quantiles"), h, s.text("oob"), probabilities, X, y});
  ASSERT_TRUE(oobQ.ok) << oobQ.message;
  EXPECT_EQ(mxGetM(oobQ.out), kRows);
  EXPECT_TRUE(sameBits(singlesOf(oobQ.out), quantiles));

  // The out-of-bag error by hand: the mean squared error of the rows some tree left out.
  const Outcome oob = s.call({s.text("oob"), h, X, y}, 3);
  ASSERT_TRUE(oob.ok) << oob.message;
  const std::vector<float> oobMeans = singlesOf(oob.outs[0]);
  double squares = 0.0;
  int made = 0;
  for (size_t r = 0; r < kRows; ++r) {
    // A row that every tree drew for its training has no out-of-bag prediction. It is NaN and
    // counts neither in the sum nor in the number of rows.
    if (std::isnan(oobMeans[r])) continue;
    const double d = static_cast<double>(oobMeans[r]) - responses[r];
    squares += d * d;
    ++made;
  }
  // Makes sure that the mean rests on a good part of the 240 rows and that the comparison below is
  // not one of a few values or of 0 / 0.
  ASSERT_GT(made, 100);
  // Exact equality works because the squares are added in row order in double, and 240 rows fit
  // one block of 1024, so the command groups its sum the same way.
  EXPECT_EQ(*mxGetPr(oob.outs[1]), squares / made);
  EXPECT_EQ(mxGetN(oob.outs[2]), 5u);
  EXPECT_EQ(mxGetPr(oob.outs[2])[4], squares / made);

  struct Refusal {
    const char* what;
    std::vector<const mxArray*> inputs;
    const char* identifier;
    const char* message;  // or null
  };
  std::vector<float> withNaN = responses;
  withNaN[4] = std::nanf("");
  std::vector<float> withInf = responses;  // two outputs
  // Appending the same values again gives a second output column, so element kRows + 7 is row 8,
  // column 2 in the message.
  withInf.insert(withInf.end(), responses.begin(), responses.end());
  withInf[kRows + 7] = -INFINITY;
  std::vector<float> otherX = p.X;
  // One changed value in one row makes X differ from the training data, which the out-of-bag
  // quantiles have to notice.
  otherX[3] += 1.0f;
  mxArray* two = s.newForest(2, 2, "regression");
  mxArray* classes = s.newForest(kClasses, 2);
  ASSERT_TRUE(s.call({s.text("train"), classes, X, s.singles(kRows, 1, p.labels), s.number(1)}).ok);
  // The comparison with the training data covers both inputs, X and the responses. Forests of
  // classes or of two outputs are refused for what they are, whatever data come with them.
  const Refusal refusals[] = {
      {"a NaN response",
       {s.text("train"), h, X, s.singles(kRows, 1, withNaN)},
       "tarvic:invalidLabels",
       "The response in row 5, column 1 (NaN) is not finite."},
      {"an infinite response",
       {s.text("train"), two, X, s.singles(kRows, 2, withInf)},
       "tarvic:invalidLabels",
       "The response in row 8, column 2 (-Inf) is not finite."},
      {"the balanced bootstrap",
       {s.text("new"), s.number(1), s.number(4), s.number(8), s.number(2), s.number(3), s.number(3),
        s.number(0.7), s.number(1), s.text("regression")},
       "tarvic:invalidParameter",
       "samplingMode 3 (the class-balanced bootstrap) has no meaning for a regression forest."},
      {"quantiles of two outputs",
       {s.text("quantiles"), two, X, probabilities, X, y},
       "tarvic:invalidParameter",
       "\"quantiles\" needs a regression forest of one output (numClasses 1)."},
      {"quantiles of classes",
       {s.text("quantiles"), classes, X, probabilities, X, s.singles(kRows, 1, p.labels)},
       "tarvic:invalidParameter",
       nullptr},
      {"a probability above 1",
       {s.text("quantiles"), h, X, s.number(1.5), X, y},
       "tarvic:invalidParameter",
       "The probabilities p must lie in [0, 1]; one is 1.5."},
      {"a NaN probability",
       {s.text("quantiles"), h, X, s.number(NAN), X, y},
       "tarvic:invalidParameter",
       nullptr},
      {"other responses",
       {s.text("quantiles"), h, X, probabilities, X, s.singles(kRows, 1, withNaN)},
       "tarvic:notTrainingData",
       nullptr},
      {"out of bag, other responses",
       {s.text("quantiles"), h, s.text("oob"), probabilities, X, s.singles(kRows, 1, withNaN)},
       "tarvic:notTrainingData",
       nullptr},
      {"out of bag, other rows",
       {s.text("quantiles"), h, s.text("oob"), probabilities, s.singles(kRows, kFeatures, otherX),
        y},
       "tarvic:notTrainingData",
       nullptr},
      {"out of bag of classes",
       {s.text("quantiles"), classes, s.text("oob"), probabilities, X,
        s.singles(kRows, 1, p.labels)},
       "tarvic:invalidParameter",
       nullptr},
      {"a word other than oob",
       {s.text("quantiles"), h, s.text("bag"), probabilities, X, y},
       "tarvic:invalidSamples",
       "X must be a matrix, or 'oob' for the training rows."},
      {"too few inputs",
       {s.text("quantiles"), h, X, probabilities, X},
       "tarvic:notEnoughInputs",
       nullptr},
  };
  for (const Refusal& r : refusals) {
    const Outcome o = s.call(r.inputs);
    EXPECT_EQ(o.identifier, r.identifier) << r.what << ": " << o.message;
    if (r.message != nullptr) {
      EXPECT_EQ(o.message, r.message) << r.what;
    }
  }
  // A classification forest's spread: one per class, the first output as without it.
  const Outcome shares = s.call({s.text("test"), classes, X}, 2);
  ASSERT_TRUE(shares.ok);
  EXPECT_EQ(mxGetN(shares.outs[1]), static_cast<size_t>(kClasses));
  // Asking for the spread may not change the shares: the first output has to have the same bits
  // with and without it.
  EXPECT_TRUE(
      sameBits(singlesOf(shares.outs[0]), singlesOf(s.call({s.text("test"), classes, X}).out)));
  for (mxArray* handle : {h, two, classes}) s.call({s.text("delete"), handle}, 0);
}

}  // namespace
}  // namespace tarvic
