// The table of node types: every fact about a node type that the rest of the system asks
// for, one row per type, and the one place where a node type's name becomes a class.
//
// Adding a node type is a class of its own (derived from Node) and one row in
// node_types.cpp; whatever reads the rows below then knows it:
//   name            as Params::nodeType and the text dump's header hold it
//   title           the type in a message's words ("cost-sensitive labels must ...")
//   modelCode       the model format's code of the type (a file's meaning: never reused)
//   modelVersion    the oldest model format version that holds the type
//   labels          what the gateway accepts as labels (see LabelRule)
//   prepareLabels   what a training makes from the labels before any tree grows
//   addFootprint    the type's part of a training's least memory (see Footprint)
//   balancedSampling, balancedTreesDependOnForestSize: whether the class-balanced
//                   bootstrap applies, and the forest's rule under it
//   predictionLoss  the out-of-bag error's measure (and the permutation importance's)
//   create          the factory
// Lookups: findNodeType (by name), findNodeTypeByCode (by model code), nodeTypes (all
// rows, in model-code order). No code of the core outside this table compares a node
// type's name; nor does the gateway's label checks or the model format's codes, which ask
// it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/node.h"
#include "core/params.h"

namespace tarvic {

// The names of the node types, as Params::nodeType holds them (whole word, case sensitive).
inline constexpr std::string_view kClassification = "classification";
inline constexpr std::string_view kCostSensitive = "costsensitive";
inline constexpr std::string_view kCostSensitiveNaive = "costsensitivenaive";
inline constexpr std::string_view kRegression = "regression";

// What a node type reads as its labels, one row per sample.
struct LabelRule {
  // What the values are: class indices (the first column's value truncated towards zero
  // is the class, 0 to numClasses - 1; a second column of two is the sample's weight), one gain per
  // class (column c: class c; finite, 0 or more, larger is better: their shares make the scores),
  // or one finite response per output (column c: output c; numClasses outputs).
  enum class Values { kClassIndices, kGains, kResponses };
  // How many columns the labels may have, for numClasses classes.
  enum class Columns {
    kOneOrClasses,    // 1, 2 (class index, weight) or numClasses (class indices in the first)
    kClasses,         // exactly numClasses
    kAtLeastClasses,  // numClasses or more (the rest are ignored)
  };

  Values values;
  Columns columns;
  int32_t maxClasses;  // the largest numClasses the type trains with

  // The columns that acceptsColumns takes, in a message's words ("1 or numClasses").
  const char* columnsText() const {
    switch (columns) {
      case Columns::kOneOrClasses:
        return "1, 2 (class index, weight) or numClasses";
      case Columns::kClasses:
        return "numClasses";
      case Columns::kAtLeastClasses:
        return "at least numClasses";
    }
    return "";
  }
  // Whether class indices of `labelColumns` columns come with a weight per sample (the
  // second column; two classes read their two columns so too).
  bool weighted(int32_t labelColumns) const {
    return values == Values::kClassIndices && labelColumns == 2;
  }
  // Whether labels of `labelColumns` columns fit numClasses classes.
  bool acceptsColumns(int32_t labelColumns, int32_t numClasses) const {
    switch (columns) {
      case Columns::kOneOrClasses:
        return labelColumns == 1 || labelColumns == 2 || labelColumns == numClasses;
      case Columns::kClasses:
        return labelColumns == numClasses;
      case Columns::kAtLeastClasses:
        return labelColumns >= numClasses;
    }
    return false;
  }
};

// The loss of a prediction (`classes` values: shares, or means) of label row `row`, for
// the out-of-bag error (the mean loss) and the permutation importance (its increase): 1
// for a wrong class and 0 for a right one, or the squared error averaged over the outputs.
using PredictionLoss = double (*)(const MatrixView& labels, int32_t row, const float* prediction,
                                  int32_t classes);

// The class that shares predict: the largest share, the first of equal ones; -1 where that
// share is NaN (never right).
int32_t predictedClass(const float* shares, int32_t classes);

// One row of the table.
struct NodeType {
  std::string_view name;
  std::string_view title;
  uint32_t modelCode;
  // The oldest model format version that holds the type: a forest of it is written in that
  // version or a later one, and a file of an older version cannot hold it.
  uint32_t modelVersion;
  LabelRule labels;
  // Makes what the type needs beside the labels, which the view then owns (the pair-cost
  // table of "costsensitive"); null where it needs nothing.
  void (*prepareLabels)(MatrixView& labels);
  // Adds the type's part to a training's footprint over `rows` root samples.
  void (*addFootprint)(Footprint& f, const Params& params, int32_t rows);
  // Whether the class-balanced bootstrap applies (the samples have classes to balance).
  bool balancedSampling;
  // Whether, under the balanced bootstrap, a tree depends on the forest's number of trees
  // (its class lists break ties of value rows with draws after the trees' seeds), so that
  // a forest cannot grow by a part of a larger one.
  bool balancedTreesDependOnForestSize;
  PredictionLoss predictionLoss;
  // The node type over labels prepared for `rows` samples (the view must outlive it).
  std::unique_ptr<Node> (*create)(const Params& params, const MatrixView& labels, int32_t rows);
};

// The table's rows, in ascending model codes.
struct NodeTypeRows {
  const NodeType* first;
  size_t count;
  const NodeType* begin() const { return first; }
  const NodeType* end() const { return first + count; }
};
NodeTypeRows nodeTypes();

// The row of this name (whole word, case sensitive), or null.
const NodeType* findNodeType(std::string_view name);
// The row of this model code, or null.
const NodeType* findNodeTypeByCode(uint32_t modelCode);
// The row that params.nodeType names; throws std::invalid_argument for an unknown name.
const NodeType& nodeTypeOf(const Params& params);

// The names of all rows for a message: "a", "b" or "c", each in double quotes.
std::string nodeTypeNamesText();

// Whether the table has a row of this name.
bool isKnownNodeType(std::string_view name);

// The node type that params.nodeType names, with its labels prepared from Y (see
// prepareLabels) for growing trees over `rows` samples (Y must outlive it); null for an
// unknown name.
std::unique_ptr<Node> createNode(const Params& params, const MatrixView& Y, int32_t rows);

// Makes what the node type that params names needs beside the labels (the row's
// prepareLabels), before any tree grows.
void prepareLabels(const Params& params, MatrixView& labels);

// What a training of the node type that params names needs at the least (see Footprint),
// over rows x columns samples whose row copy is made up to rowCopyLimit bytes.
Footprint footprintOf(const Params& params, int32_t rows, int32_t columns, uint64_t rowCopyLimit);

}  // namespace tarvic
