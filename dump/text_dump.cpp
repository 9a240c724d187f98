#include "dump/text_dump.h"

#include <charconv>
#include <fstream>
#include <locale>

namespace tarvic {

namespace {

// printf("%.*g") / printf("%.*f") in the C locale.
void appendNumber(std::string& line, double value, std::chars_format format, int precision) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
  line.append(buffer, result.ptr);
}

void appendInteger(std::string& line, int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  line.append(buffer, result.ptr);
}

}  // namespace

WriteError::WriteError(const std::string& path, const char* what)
    : std::runtime_error(what), path_(path) {}

std::string toString(const Node& node) {
  std::string line;
  appendInteger(line, node.id);
  line += " | ";
  appendNumber(line, node.sampleCount, std::chars_format::general, 6);
  line += node.isLeaf ? " 1 | " : " 0 | ";
  const int32_t classes = node.params.numClasses;
  for (int32_t c = 0; c < classes; ++c) {
    appendNumber(line, node.distribution[static_cast<size_t>(c)], std::chars_format::fixed, 5);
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
  return line;
}

void writeSubtree(const Node& node, std::ostream& out) {
  out << toString(node) << '\n';
  if (node.isLeaf) return;
  writeSubtree(*node.left, out);
  writeSubtree(*node.right, out);
}

void write(const Ensemble& forest, const std::string& path) {
  std::ofstream out(path);
  if (!out) throw WriteError(path, "cannot be opened for writing");
  out.imbue(std::locale::classic());  // no digit grouping, whatever the host set
  const Params& params = forest.params();
  out << params.numClasses << " NumClasses\n" << std::flush;
  out << params.numTrees << " NumTrees\n" << std::flush;
  out << params.dimensionality << " Dimensionality\n" << std::flush;
  out << params.nodeType << " NodeType\n" << std::flush;
  const auto& trees = forest.trees();
  for (size_t t = 0; t < trees.size(); ++t) {
    out << "Tree " << t << '\n' << std::flush;
    out << trees[t]->numNodes() << " Nodes\n" << std::flush;
    writeSubtree(trees[t]->root(), out);
  }
  out.close();
  if (out.fail()) throw WriteError(path, "could not be written completely");
}

}  // namespace tarvic
