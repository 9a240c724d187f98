// The commands on the forest itself: "new", "delete", "info", "threads", and any other word
// with a handle.
#include <array>
#include <cstdio>
#include <iterator>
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

// The class-balanced bootstrap needs classes to balance.
void checkSamplingOfType(const Params& p, const NodeType& type) {
  if (p.samplingMode == kBalancedBootstrap && !type.balancedSampling) {
    refuse("tarvic:invalidParameter",
           "samplingMode 3 (the class-balanced bootstrap) has no "
           "meaning for a " +
               std::string(type.title) + " forest.");
  }
}

// An input of "new" as its parameter's type, within its range.
void readInput(const mxArray* array, const ParamSpec& param, int32_t& value) {
  value = integerParameter(array, param.name, param.range.low, param.range.high);
}
void readInput(const mxArray* array, const ParamSpec& param, float& value) {
  value = floatParameter(array, param.name);
}
void readInput(const mxArray* array, const ParamSpec& param, std::string& word) {
  if (param.range.kind == ParamRange::kWord) {
    word = textArgument(array, "tarvic:invalidParameter", param.name);
    if (param.range.wordIndex(word) >= 0) return;
    std::string words;
    for (int32_t k = 0; k < param.range.wordCount; ++k) {
      words += std::string(k == 0                           ? ""
                           : k + 1 == param.range.wordCount ? " or "
                                                            : ", ") +
               '"' + param.range.words[k] + '"';
    }
    refuse("tarvic:invalidParameter", std::string(param.name) + " must be " + words + ".");
  }
  word = textArgument(array, "tarvic:unknownNodeType", param.name);
  if (!isKnownNodeType(word)) {
    refuse("tarvic:unknownNodeType", "nodeType must be " + nodeTypeNamesText() + ".");
  }
}

Params newParams(const Call& call) {
  Params p;
  // In the order of the inputs, so that the first wrong one is refused; those left out keep
  // their defaults.
  for (int input = 1; input <= kNewInputs && input < call.nrhs; ++input) {
    forEachParam(p, [&](const ParamSpec& param, auto& value) {
      if (param.newInput == input) readInput(call.prhs[input], param, value);
    });
  }
  const NodeType& type = nodeTypeOf(p);
  if (p.numClasses > type.labels.maxClasses) {
    refuse("tarvic:invalidParameter", "numClasses of a " + std::string(type.title) +
                                          " forest must lie in 1 to " +
                                          std::to_string(type.labels.maxClasses) + ".");
  }
  checkSamplingOfType(p, type);
  return p;
}

// "info"'s value of a parameter.
mxArray* infoValue(const std::string& text) { return mxCreateString(text.c_str()); }
mxArray* infoValue(double number) { return mxCreateDoubleScalar(number); }

// The fields of "info": the parameters in their declared order, then the training's.
constexpr const char* kTrainingFields[] = {"seed", "trees", "nodes", "fingerprint"};
constexpr auto kInfoFields = [] {
  std::array<const char*, kParamCount + std::size(kTrainingFields)> names{};
  size_t k = 0;
  for (const ParamSpec& param : kParamSpecs) names[k++] = param.name;
  for (const char* name : kTrainingFields) names[k++] = name;
  return names;
}();

}  // namespace

void newForest(const Call& call) {
  call.plhs[0] = createHandle(std::make_unique<Ensemble>(newParams(call)));
}

void deleteForest(const Call& call) { destroyHandle(lookupHandle(call.prhs[1])); }

// s = tarvic('info', h): the forest's parameters, seed, trees and size, as a struct.
void forestInfo(const Call& call) {
  const Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  std::array<const char*, kInfoFields.size()> names = kInfoFields;
  OwnedArray info(mxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data()));
  const auto set = [&info](const char* name, mxArray* value) {
    mxSetField(info.get(), 0, name, value);
  };
  forEachParam(forest.params(), [&](const ParamSpec& param, const auto& value) {
    set(param.name, infoValue(value));
  });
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
