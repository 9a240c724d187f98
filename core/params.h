// The forest's parameter record and the sample matrix / label matrix views.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

namespace tarvic {

// How a root draws its sample list.
enum SamplingMode : int32_t {
  kBootstrap = 0,
  kSubsample = 1,
  kAllSamples = 2,
  kBalancedBootstrap = 3,
};

// Every training parameter, once, in the order "info" shows them:
//   X(type, name, default, newInput, range, merge)
// newInput: its place among the inputs of "new", which reads them in that order (0: none;
//   the dimensionality is the number of columns of X, set by each training).
// range: what "new" accepts and a model's header must hold.
// merge: whether the parts of one forest must agree on it (see MergeRule).
// "new", "info", merge's comparison and the text dump's header are derived from here; the
// model format's header keeps its own versioned order, checked to name every parameter.
#define TARVIC_PARAMETERS(X)                                                                       \
  X(std::string, nodeType, "", 9, nodeTypeName(), MergeRule::kAgree)                               \
  X(int32_t, numClasses, 0, 1, atLeast(1), MergeRule::kAgree)                                      \
  X(int32_t, numTrees, 0, 2, atLeast(0), MergeRule::kAgreeWhereTreesDependOnForestSize)            \
  X(int32_t, maxDepth, 0, 3, atMost(kMaxDepth), MergeRule::kAgree)                                 \
  X(int32_t, numFeatureTrials, 0, 4, anyInteger(), MergeRule::kAgree)                              \
  X(int32_t, numThresholdTrials, 0, 5, anyInteger(), MergeRule::kAgree)                            \
  X(int32_t, samplingMode, kBootstrap, 6, between(kBootstrap, kBalancedBootstrap),                 \
    MergeRule::kAgree)                                                                             \
  X(float, samplingRate, 0.0f, 7, anyNumber(), MergeRule::kAgree)                                  \
  X(int32_t, minLeafSamples, 0, 8, anyInteger(), MergeRule::kAgree)                                \
  X(int32_t, dimensionality, 0, 0, atLeast(0), MergeRule::kAgree)                                  \
  X(std::string, thresholdRule, kThresholdRules[0], 10, oneOf(kThresholdRules), MergeRule::kAgree) \
  X(std::string, featureRule, kFeatureRules[0], 11, oneOf(kFeatureRules), MergeRule::kAgree)

// How a drawn feature's thresholds are chosen: numThresholdTrials random ones between its
// smallest and largest value in the node (the first word, the default), or the best of all
// that separate its distinct values (see separatingThreshold; numThresholdTrials unused).
inline constexpr const char* kThresholdRules[] = {"random", "best"};

// How a node draws its numFeatureTrials features: each of all of them (the first word, the
// default), or without replacement, so that a node tries no feature twice before it has
// tried them all (see SearchDraws in growth.cpp).
inline constexpr const char* kFeatureRules[] = {"replacement", "distinct"};

// Heap ids of depth 63 do not fit in a node id.
inline constexpr int32_t kMaxDepth = 62;

// The values a parameter may take: integers from low to high, any number but NaN, the
// name of a node type, or one of a list of words (a model holds its place in the list).
struct ParamRange {
  enum Kind { kIntegers, kNumber, kNodeTypeName, kWord } kind;
  int64_t low;
  int64_t high;
  const char* const* words = nullptr;
  int32_t wordCount = 0;

  // The place of a word in the list, or -1.
  int32_t wordIndex(const std::string& word) const {
    for (int32_t k = 0; k < wordCount; ++k) {
      if (word == words[k]) return k;
    }
    return -1;
  }

  constexpr bool hasLow() const { return low > std::numeric_limits<int32_t>::min(); }
  constexpr bool hasHigh() const { return high < std::numeric_limits<int32_t>::max(); }
};
constexpr ParamRange between(int64_t low, int64_t high) {
  return {ParamRange::kIntegers, low, high};
}
constexpr ParamRange atLeast(int64_t low) {
  return between(low, std::numeric_limits<int32_t>::max());
}
constexpr ParamRange atMost(int64_t high) {
  return between(std::numeric_limits<int32_t>::min(), high);
}
constexpr ParamRange anyInteger() {
  return between(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}
constexpr ParamRange anyNumber() { return {ParamRange::kNumber, 0, 0}; }
constexpr ParamRange nodeTypeName() { return {ParamRange::kNodeTypeName, 0, 0}; }
template <size_t N>
constexpr ParamRange oneOf(const char* const (&words)[N]) {
  return {ParamRange::kWord, 0, 0, words, static_cast<int32_t>(N)};
}

// Whether parts may be merged into one forest when their values differ.
enum class MergeRule {
  kAgree,  // never
  // Only where no tree depends on the forest's number of trees (treesDependOnForestSize), so
  // that a forest grows by a part of a larger one.
  kAgreeWhereTreesDependOnForestSize,
};

enum class ParamId {
#define TARVIC_PARAM_ID(type, name, ...) name,
  TARVIC_PARAMETERS(TARVIC_PARAM_ID)
#undef TARVIC_PARAM_ID
};

// What the declaration says of one parameter, beside its type and default.
struct ParamSpec {
  ParamId id;
  const char* name;
  int newInput;
  ParamRange range;
  MergeRule merge;
};

inline constexpr ParamSpec kParamSpecs[] = {
#define TARVIC_PARAM_SPEC(type, name, defaultValue, newInput, range, merge) \
  {ParamId::name, #name, newInput, range, merge},
    TARVIC_PARAMETERS(TARVIC_PARAM_SPEC)
#undef TARVIC_PARAM_SPEC
};
inline constexpr int kParamCount = static_cast<int>(std::size(kParamSpecs));

constexpr const ParamSpec& specOf(ParamId id) { return kParamSpecs[static_cast<int>(id)]; }

// How many inputs "new" reads beside its command word.
constexpr int newInputCount() {
  int count = 0;
  for (const ParamSpec& param : kParamSpecs) count += param.newInput > 0 ? 1 : 0;
  return count;
}
inline constexpr int kNewInputs = newInputCount();

// The inputs of "new" are 1 to kNewInputs, each one parameter's.
constexpr bool newInputsAreNumbered() {
  for (int input = 1; input <= kNewInputs; ++input) {
    int owners = 0;
    for (const ParamSpec& param : kParamSpecs) owners += param.newInput == input ? 1 : 0;
    if (owners != 1) return false;
  }
  return true;
}
static_assert(newInputsAreNumbered(), "each input of \"new\" needs exactly one parameter");
// "new" needs its inputs up to this one; those after it may be left out (their defaults).
inline constexpr int kNewRequiredInputs = 9;
static_assert(kNewRequiredInputs <= kNewInputs);

// A plain value: the forest and every tree hold their own copy, and nothing writes a copy
// after it is made except the forest's dimensionality (set before each training). Nothing
// here checks the values; the gateway does.
struct Params {
#define TARVIC_PARAM_FIELD(type, name, defaultValue, ...) type name = defaultValue;
  TARVIC_PARAMETERS(TARVIC_PARAM_FIELD)
#undef TARVIC_PARAM_FIELD
};

// Whether a field's type takes a range kind: the gateway, the dump and the model format
// read and write these three types.
template <typename T>
constexpr bool typeTakes(ParamRange::Kind kind) {
  if constexpr (std::is_same_v<T, int32_t>) {
    return kind == ParamRange::kIntegers;
  } else if constexpr (std::is_same_v<T, float>) {
    return kind == ParamRange::kNumber;
  } else {
    static_assert(std::is_same_v<T, std::string>, "a parameter is an int32_t, a float or a name");
    return kind == ParamRange::kNodeTypeName || kind == ParamRange::kWord;
  }
}
#define TARVIC_PARAM_KIND(type, name, ...)                         \
  static_assert(typeTakes<type>(specOf(ParamId::name).range.kind), \
                #name "'s range does not fit its type");
TARVIC_PARAMETERS(TARVIC_PARAM_KIND)
#undef TARVIC_PARAM_KIND

// Whether two values of a parameter are the same; floats by their bits (NaN is NaN, -0 is
// not 0), as a model file holds them.
template <typename T>
bool sameValue(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, float>) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  } else {
    return a == b;
  }
}

// Whether the forest takes the best threshold of each drawn feature.
inline bool bestThresholds(const Params& p) { return p.thresholdRule == kThresholdRules[1]; }

// Whether a node draws its features without replacement.
inline bool distinctFeatures(const Params& p) { return p.featureRule == kFeatureRules[1]; }

// Calls f(param, field) for every parameter of p (a Params or a const Params), in
// declaration order.
template <typename P, typename F>
void forEachParam(P& p, F&& f) {
#define TARVIC_PARAM_VISIT(type, name, ...) f(specOf(ParamId::name), p.name);
  TARVIC_PARAMETERS(TARVIC_PARAM_VISIT)
#undef TARVIC_PARAM_VISIT
}

// Calls f(param, a's field, b's field) for every parameter, in declaration order.
template <typename F>
void forEachParamPair(const Params& a, const Params& b, F&& f) {
#define TARVIC_PARAM_VISIT(type, name, ...) f(specOf(ParamId::name), a.name, b.name);
  TARVIC_PARAMETERS(TARVIC_PARAM_VISIT)
#undef TARVIC_PARAM_VISIT
}

// Calls f(param, field) for the parameter `id` of p.
template <typename P, typename F>
void visitParam(P& p, ParamId id, F&& f) {
  switch (id) {
#define TARVIC_PARAM_CASE(type, name, ...) \
  case ParamId::name:                      \
    f(specOf(ParamId::name), p.name);      \
    return;
    TARVIC_PARAMETERS(TARVIC_PARAM_CASE)
#undef TARVIC_PARAM_CASE
  }
}

// Whether a list of parameters (a format's own order) names each one exactly once.
template <size_t N>
constexpr bool coversEveryParam(const ParamId (&order)[N]) {
  if (N != static_cast<size_t>(kParamCount)) return false;
  for (int k = 0; k < kParamCount; ++k) {
    int seen = 0;
    for (const ParamId id : order) seen += static_cast<int>(id) == k ? 1 : 0;
    if (seen != 1) return false;
  }
  return true;
}

// A rows x cols single-precision matrix, column-major: element (r, c) is
// data[c * rows + r]; rows are samples. It either borrows a foreign buffer (a host array)
// or owns one. A label view may also own the pair-cost table that cost-sensitive training
// derives from it (see buildPairCosts). A view that holds data is never copied.
class MatrixView {
 public:
  MatrixView() = default;
  MatrixView(int32_t rows, int32_t cols, float* data)
      : rows_(rows), cols_(cols), data_(data), borrowed_(true) {}
  MatrixView(const MatrixView&) = delete;
  MatrixView& operator=(const MatrixView&) = delete;
  MatrixView(MatrixView&&) = default;
  MatrixView& operator=(MatrixView&&) = default;
  ~MatrixView() = default;

  // Turns the view into an owning one of rows x cols uninitialised floats (no buffer
  // when either count is 0): whoever fills it writes every element.
  void allocate(int32_t rows, int32_t cols);

  int32_t rows() const { return rows_; }
  int32_t cols() const { return cols_; }
  float* data() { return data_; }
  const float* data() const { return data_; }
  bool borrowed() const { return borrowed_; }

  float operator()(int32_t r, int32_t c) const {
    return data_[static_cast<std::ptrdiff_t>(c) * rows_ + r];
  }
  float& operator()(int32_t r, int32_t c) {
    return data_[static_cast<std::ptrdiff_t>(c) * rows_ + r];
  }

  // The pair-cost table: rows x pairCount floats, sample by sample.
  void adoptPairCosts(std::unique_ptr<float[]> table, int32_t pairCount);
  const float* pairCosts() const { return pairCosts_.get(); }
  bool ownsPairCosts() const { return pairCosts_ != nullptr; }
  int32_t pairCount() const { return pairCount_; }

 private:
  int32_t rows_ = 0;
  int32_t cols_ = 0;
  float* data_ = nullptr;
  std::unique_ptr<float[]> ownedData_;
  std::unique_ptr<float[]> pairCosts_;
  bool borrowed_ = false;
  int32_t pairCount_ = 0;
};

}  // namespace tarvic
