// One tree's growth: the split search of every node (its random draws, the scans, the
// trials, the repeat filter, the best trial), driving a node type through it, and the
// nodes appended in pre-order, left subtree first.
#pragma once

#include <cstdint>
#include <vector>

#include "core/node.h"
#include "core/params.h"
#include "core/root_samples.h"
#include "core/training_data.h"

namespace tarvic {

// Whether a node of this heap id lies at depth maxDepth or deeper. Exact for every
// maxDepth up to 62 (a test through double would stop the rightmost nodes a level early
// from maxDepth 55 on); maxDepth <= 0 makes the root a leaf.
bool depthLimitReached(int64_t id, int32_t maxDepth);

// A threshold over a range from a draw's fraction (see fractionOf): difference, product,
// sum, each rounded to single precision.
inline float thresholdOf(ValueRange range, float fraction) {
  const float width = range.high - range.low;
  const float offset = fraction * width;
  return offset + range.low;
}

// The root's record over its sample list, drawn into workspace buffer 0 as
// drawRootSamples describes, with the other buffers sized for it and its slot reserved.
NodeRecord drawRoot(const Node& nodeType, const TrainingData& data,
                    const ClassIndexLists& classIndexLists, Workspace& w);

// A node's children's records, their ranges still empty, in the other buffer; makes room
// for their slots.
void createChildren(const Node& nodeType, Workspace& w, const NodeRecord& node, NodeRecord& left,
                    NodeRecord& right);

// Grows a tree of `params` from the calling thread's random source into `nodes`: the root
// drawn, then nodes split in pre-order, left subtree first. importance (dimensionality
// entries, zeros) gains every split's gain weighted by its node's sample count, on its
// feature; splitGains, when given, receives the gain of every split in pre-order.
void growTree(const Node& nodeType, const TrainingData& data, const Params& params,
              const ClassIndexLists& classIndexLists, Workspace& w, TreeNodes& nodes,
              std::vector<double>& importance, std::vector<double>* splitGains);

}  // namespace tarvic
