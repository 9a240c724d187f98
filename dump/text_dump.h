// The forest's text dump: a four-line header, then per tree a heading and one line per
// node in pre-order. Numbers are formatted as the C locale's printf does (%g for sample
// counts, %.5f for shares and thresholds) whatever the host's locale.
#pragma once

#include <ostream>
#include <string>

#include "core/ensemble.h"
#include "core/tree.h"
#include "dump/file_errors.h"

namespace tarvic {

// One node as a line, without the line end:
//   id | count leaf | share share ... [| feature threshold]
// (a leaf line ends with the blank after its last share).
std::string toString(const NodeView& node, int32_t numClasses);

// The tree's node lines, pre-order, left before right.
void writeNodes(const Tree& tree, std::ostream& out);

// Writes the whole forest to the file at path, replacing it whole or not at all (see
// FileReplacement, whose refusals it shares). Throws WriteError when the file cannot be
// made, the text not written completely or the file not put in place.
void write(const Ensemble& forest, const std::string& path);

}  // namespace tarvic
