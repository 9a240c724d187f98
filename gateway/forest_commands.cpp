// The commands on the forest itself: "new", "delete", "info", "threads", and any other word
// with a handle.
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ensemble.h"
#include "core/node_types.h"
#include "core/threads.h"
#include "gateway/arguments.h"
#include "gateway/command_families.h"
#include "gateway/gateway_error.h"
#include "gateway/object_handle.h"
#include "gateway/owned_array.h"
#include "gateway/unload.h"

namespace tarvic::commands {

namespace {

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kMaxDepth = 62;  // heap ids of depth 63 do not fit
constexpr int32_t kMaxCostSensitiveClasses = 46341;

// The class-balanced bootstrap needs classes to balance.
void checkSamplingOfType(const Params& p, const NodeType& type) {
  if (p.samplingMode == kBalancedBootstrap && !type.balancedSampling) {
    refuse("tarvic:invalidParameter",
           "samplingMode 3 (the class-balanced bootstrap) has no "
           "meaning for a " +
               std::string(type.title) + " forest.");
  }
}

Params newParams(const Call& call) {
  const mxArray* const* in = call.prhs;
  Params p;
  p.numClasses = integerParameter(in[1], "numClasses", 1, kInt32Max);
  p.numTrees = integerParameter(in[2], "numTrees", 0, kInt32Max);
  p.maxDepth = integerParameter(in[3], "maxDepth", kInt32Min, kMaxDepth);
  p.numFeatureTrials = integerParameter(in[4], "numFeatureTrials", kInt32Min, kInt32Max);
  p.numThresholdTrials = integerParameter(in[5], "numThresholdTrials", kInt32Min, kInt32Max);
  p.samplingMode = integerParameter(in[6], "samplingMode", 0, 3);
  p.samplingRate = floatParameter(in[7], "samplingRate");
  p.minLeafSamples = integerParameter(in[8], "minLeafSamples", kInt32Min, kInt32Max);
  p.nodeType = textArgument(in[9], "tarvic:unknownNodeType", "nodeType");
  const NodeType* type = findNodeType(p.nodeType);
  if (type == nullptr) {
    refuse("tarvic:unknownNodeType", "nodeType must be " + nodeTypeNamesText() + ".");
  }
  if (p.numClasses > type->labels.maxClasses) {
    refuse("tarvic:invalidParameter", "numClasses of a " + std::string(type->title) +
                                          " forest must lie in 1 to " +
                                          std::to_string(type->labels.maxClasses) + ".");
  }
  checkSamplingOfType(p, *type);
  return p;
}

}  // namespace

void newForest(const Call& call) {
  call.plhs[0] = createHandle(std::make_unique<Ensemble>(newParams(call)));
}

void deleteForest(const Call& call) { destroyHandle(lookupHandle(call.prhs[1])); }

// s = tarvic('info', h): the forest's parameters, seed, trees and size, as a struct.
void forestInfo(const Call& call) {
  const Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  const Params& p = forest.params();
  const char* names[] = {"nodeType",
                         "numClasses",
                         "numTrees",
                         "maxDepth",
                         "numFeatureTrials",
                         "numThresholdTrials",
                         "samplingMode",
                         "samplingRate",
                         "minLeafSamples",
                         "dimensionality",
                         "seed",
                         "trees",
                         "nodes",
                         "fingerprint"};
  OwnedArray info(mxCreateStructMatrix(1, 1, static_cast<int>(std::size(names)), names));
  const auto set = [&info](const char* name, mxArray* value) {
    mxSetField(info.get(), 0, name, value);
  };
  set("nodeType", mxCreateString(p.nodeType.c_str()));
  set("numClasses", mxCreateDoubleScalar(p.numClasses));
  set("numTrees", mxCreateDoubleScalar(p.numTrees));
  set("maxDepth", mxCreateDoubleScalar(p.maxDepth));
  set("numFeatureTrials", mxCreateDoubleScalar(p.numFeatureTrials));
  set("numThresholdTrials", mxCreateDoubleScalar(p.numThresholdTrials));
  set("samplingMode", mxCreateDoubleScalar(p.samplingMode));
  set("samplingRate", mxCreateDoubleScalar(p.samplingRate));
  set("minLeafSamples", mxCreateDoubleScalar(p.minLeafSamples));
  set("dimensionality", mxCreateDoubleScalar(p.dimensionality));
  set("seed", mxCreateDoubleScalar(forest.seed()));
  std::vector<double> indices;
  indices.reserve(forest.trees().size());
  for (const auto& tree : forest.trees()) indices.push_back(tree->index());
  set("trees", doubleRow(indices).release());
  set("nodes", mxCreateDoubleScalar(forest.nodeCount()));
  // 16 hexadecimal digits, since a double cannot hold every 64-bit value.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(forest.fingerprint()));
  set("fingerprint", mxCreateString(hex));
  call.plhs[0] = info.release();
}

// n = tarvic('threads') reads the number of threads; previous = tarvic('threads', n) sets
// it (0: the default) for every later command.
void threads(const Call& call) {
  std::optional<int32_t> chosen;
  if (call.nrhs >= 2) {
    chosen = integerParameter(call.prhs[1], "The number of threads", 0, maxThreadCount());
  }
  OwnedArray result(mxCreateDoubleMatrix(1, 1, mxREAL));
  const int32_t previous = threadCount();
  if (chosen && (*chosen > 0 ? *chosen : defaultThreadCount()) != previous) {
    // The old pool ends now, waited for, rather than on its own when a team of another
    // size starts.
    endWorkerThreads();
    setThreadCount(*chosen);
  }
  *mxGetPr(result.get()) = previous;
  call.plhs[0] = result.release();
}

// Any other word does nothing, but only with a valid handle.
void noCommand(const Call& call) { lookupHandle(call.prhs[1]); }

}  // namespace tarvic::commands
