#include "dump/text_dump.h"

#include <charconv>
#include <ios>
#include <locale>

#include "dump/file_replacement.h"

namespace tarvic {

namespace {

// printf("%.*g") / printf("%.*f") in the C locale.
void appendNumber(std::string& line, double value, std::chars_format format, int precision) {
  // 64 characters are enough for a float in fixed notation: the largest has 39 digits before the
  // point, so with sign, point and 5 decimals it takes 46.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
  line.append(buffer, result.ptr);
}

void appendInteger(std::string& line, int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  line.append(buffer, result.ptr);
}

// The parameters of the header, a line each: "<value> <Name>"; the threshold rule of
// best-split forests and the feature rule of forests of distinct draws only (other forests
// have the header they always had).
constexpr ParamId kHeaderParams[] = {ParamId::numClasses,     ParamId::numTrees,
                                     ParamId::dimensionality, ParamId::nodeType,
                                     ParamId::thresholdRule,  ParamId::featureRule};
bool inHeader(const Params& p, ParamId id) {
  if (id == ParamId::thresholdRule) return bestThresholds(p);
  return id != ParamId::featureRule || distinctFeatures(p);
}

// A parameter's name with its first letter in upper case (ASCII, whatever the locale).
std::string capitalised(const char* name) {
  std::string text(name);
  if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// One node's line, without the line end.
void appendLine(std::string& line, const NodeView& node, int32_t classes) {
  appendInteger(line, node.id);
  line += " | ";
  appendNumber(line, node.sampleCount, std::chars_format::general, 6);
  line += node.isLeaf ? " 1 | " : " 0 | ";
  for (int32_t c = 0; c < classes; ++c) {
    appendNumber(line, node.shares[c], std::chars_format::fixed, 5);
    line += ' ';
  }
  if (!node.isLeaf) {
    line += "| ";
    appendInteger(line, node.feature);
    line += ' ';
    // Fixed notation once a share has been written; general notation when there is none.
    if (classes >= 1) {
      appendNumber(line, node.threshold, std::chars_format::fixed, 5);
    } else {
      appendNumber(line, node.threshold, std::chars_format::general, 6);
    }
  }
}

}  // namespace

std::string toString(const NodeView& node, int32_t numClasses) {
  std::string line;
  appendLine(line, node, numClasses);
  return line;
}

void writeNodes(const Tree& tree, std::ostream& out) {
  std::string line;
  tree.visitPreOrder([&](const NodeView& node) {
    line.clear();
    appendLine(line, node, tree.params().numClasses);
    line += '\n';
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  });
}

void write(const Ensemble& forest, const std::string& path) {
  FileReplacement file(path, true);
  std::ostream& out = file.out();
  // A stream keeps what fails inside it as its state; with badbit raised, an allocation that
  // fails while a number is formatted leaves as itself, and a failed write as the stream's
  // failure, which commit reports with its reason.
  out.exceptions(std::ios::badbit);
  try {
    out.imbue(std::locale::classic());  // no digit grouping, whatever the host set
    for (const ParamId id : kHeaderParams) {
      if (!inHeader(forest.params(), id)) continue;
      visitParam(forest.params(), id, [&out](const ParamSpec& param, const auto& value) {
        out << value << ' ' << capitalised(param.name) << '\n';
      });
    }
    const auto& trees = forest.trees();
    for (size_t t = 0; t < trees.size(); ++t) {
      out << "Tree " << t << '\n';
      out << trees[t]->numNodes() << " Nodes\n";
      writeNodes(*trees[t], out);
    }
  } catch (const std::ios_base::failure&) {
  }
  out.exceptions(std::ios::goodbit);
  file.commit();
}

}  // namespace tarvic
