/*
 * Checks the parameter list at build time and the merging of forests at run time. The static
 * assertions feed coversEveryParam one complete list and two faulty ones. The tests build pairs of
 * Params, and mergeRefusal turns each pair into two untrained forests, merges them and returns the
 * error text. The first test changes one field at a time, driven by the declaration itself, so a
 * new parameter joins it without an edit; the second uses a fixed table for combinations and for
 * the order of reasons.
 */
#include "core/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/ensemble.h"
#include "core/testing/fixtures.h"

namespace tarvic {
namespace {

using testing::makeParams;

constexpr ParamId kInDeclarationOrder[] = {
    ParamId::nodeType,       ParamId::numClasses,       ParamId::numTrees,
    ParamId::maxDepth,       ParamId::numFeatureTrials, ParamId::numThresholdTrials,
    ParamId::samplingMode,   ParamId::samplingRate,     ParamId::minLeafSamples,
    ParamId::dimensionality, ParamId::thresholdRule,    ParamId::featureRule};
// Lacks dimensionality, so its 11 entries already fail the comparison with kParamCount.
constexpr ParamId kMissingOne[] = {
    ParamId::nodeType,      ParamId::numClasses,       ParamId::numTrees,
    ParamId::maxDepth,      ParamId::numFeatureTrials, ParamId::numThresholdTrials,
    ParamId::samplingMode,  ParamId::samplingRate,     ParamId::minLeafSamples,
    ParamId::thresholdRule, ParamId::featureRule};
// Has the right length, 12, but numTrees stands in for dimensionality: the count for numTrees
// reaches 2, so only the per-parameter loop can reject it.
constexpr ParamId kOneTwice[] = {
    ParamId::nodeType,      ParamId::numClasses,       ParamId::numTrees,
    ParamId::maxDepth,      ParamId::numFeatureTrials, ParamId::numThresholdTrials,
    ParamId::samplingMode,  ParamId::samplingRate,     ParamId::minLeafSamples,
    ParamId::thresholdRule, ParamId::featureRule,      ParamId::numTrees};
static_assert(coversEveryParam(kInDeclarationOrder));
static_assert(!coversEveryParam(kMissingOne));
static_assert(!coversEveryParam(kOneTwice));

// Another value of the same parameter.
int32_t otherValue(int32_t value) { return value + 1; }
// Steps to the adjacent float, the smallest change a comparison could miss: 0 moves toward 1. A
// value of -1 would come back unchanged, since the target is then -1 too.
float otherValue(float value) { return std::nextafter(value, 2.0f * value + 1.0f); }
// Maps the first word of each rule list to the second; any string not named here becomes
// "classification".
std::string otherValue(const std::string& value) {
  if (value == "random") return "best";
  if (value == "replacement") return "distinct";
  return value == "classification" ? "costsensitive" : "classification";
}

// The reason merge gives for two untrained parts (only their parameters can keep them
// apart), or "" when they merge.
std::string mergeRefusal(const Params& a, const Params& b) {
  const Ensemble first(a);
  const Ensemble second(b);
  try {
    // The merged result is dropped. An exception other than MergeError passes through and fails
    // the test.
    Ensemble::merge({&first, &second});
    return "";
  } catch (const MergeError& error) {
    return error.what();
  }
}

TEST(MergeParams, EveryParameterMustAgreeButTheNumberOfTreesWhereNoTreeDependsOnIt) {
  const Params base = makeParams("classification", 3, 5);
  forEachParam(base, [&](const ParamSpec& param, const auto&) {
    SCOPED_TRACE(param.name);
    Params other = base;
    // The generic lambda lets the field's type pick the otherValue overload. The other fields stay
    // equal to base, so a refusal can only come from this one.
    visitParam(other, param.id, [](const ParamSpec&, auto& value) { value = otherValue(value); });
    const std::string expected = param.id == ParamId::nodeType ? "different node types"
                                 : param.id == ParamId::dimensionality
                                     ? "different dimensionalities"
                                     : "different parameters";
    if (param.merge == MergeRule::kAgreeWhereTreesDependOnForestSize) {
      EXPECT_EQ(mergeRefusal(base, other), "");
    } else {
      EXPECT_EQ(mergeRefusal(base, other), "forests 1 and 2 have " + expected);
      // Swapping the arguments leaves the text the same, because the numbers are places in the
      // merged list.
      EXPECT_EQ(mergeRefusal(other, base), "forests 1 and 2 have " + expected);
    }
  });
}

TEST(MergeParams, TheReasonNamesTheFirstNamedDifferenceAndRatesCompareByBits) {
  // Applies change last, on top of the node type and sampling mode.
  const auto with = [](const char* nodeType, int32_t mode, auto change) {
    Params p = makeParams(nodeType, 3, 5);
    p.samplingMode = mode;
    change(p);
    return p;
  };
  const auto same = [](Params&) {};
  struct Case {
    const char* what;
    Params a;
    Params b;
    // The text after "forests 1 and 2 have ", or "" where the pair must merge.
    const char* reason;
  };
  const Case cases[] = {
      {"more trees, classification, balanced bootstrap",
       with("classification", kBalancedBootstrap, same),
       with("classification", kBalancedBootstrap, [](Params& p) { p.numTrees = 9; }), ""},
      {"more trees, cost-sensitive, bootstrap", with("costsensitive", kBootstrap, same),
       with("costsensitive", kBootstrap, [](Params& p) { p.numTrees = 9; }), ""},
      {"more trees, cost-sensitive, balanced bootstrap",
       with("costsensitive", kBalancedBootstrap, same),
       with("costsensitive", kBalancedBootstrap, [](Params& p) { p.numTrees = 9; }),
       "different parameters"},
      {"rate -0 and 0", with("classification", kSubsample, [](Params& p) { p.samplingRate = 0; }),
       with("classification", kSubsample, [](Params& p) { p.samplingRate = -0.0f; }),
       "different parameters"},
      {"the same NaN rate",
       with("classification", kSubsample,
            [](Params& p) { p.samplingRate = std::numeric_limits<float>::quiet_NaN(); }),
       with("classification", kSubsample,
            [](Params& p) { p.samplingRate = std::numeric_limits<float>::quiet_NaN(); }),
       ""},
      {"depth, dimensionality and node type", with("classification", kBootstrap, same),
       with("costsensitive", kBootstrap,
            [](Params& p) {
              p.maxDepth = 3;
              p.dimensionality = 2;
            }),
       "different node types"},
      {"depth and dimensionality", with("classification", kBootstrap, same),
       with("classification", kBootstrap,
            [](Params& p) {
              // maxDepth is declared before dimensionality, yet the dimensionality is the reason
              // expected: the order of reasons is not the declaration order.
              p.maxDepth = 3;
              p.dimensionality = 2;
            }),
       "different dimensionalities"},
  };
  for (const Case& c : cases) {
    const std::string reason =
        c.reason[0] == '\0' ? "" : std::string("forests 1 and 2 have ") + c.reason;
    EXPECT_EQ(mergeRefusal(c.a, c.b), reason) << c.what;
  }
}

}  // namespace
}  // namespace tarvic
