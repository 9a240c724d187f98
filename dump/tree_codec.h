// A tree in the model format: its content (the nodes' columns, its predictions in one of
// three share layouts, its importance), compressed into a block of its own, and the checks
// that the reader makes of it. Private to dump/.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/params.h"
#include "core/tree.h"

namespace tarvic::model {

// How a tree keeps its nodes' predictions:
// - dense: sample counts, then every node's numClasses shares;
// - sparse: sample counts, then per node its shares whose bits are not 0 (+0): their
//   numbers, then their classes, then their values;
// - counted: per leaf its class counts that are not 0 (their numbers, classes, counts),
//   from which the nodes' sample counts and shares follow exactly as training made them
//   (classification: a node's counts are its leaves' sums, its shares each count over
//   their total). The smallest that holds the tree's bits and fits its block
//   (fitsItsBlock) is written.
enum SharesLayout : uint32_t { kDenseShares = 0, kSparseShares = 1, kCountedLeaves = 2 };

// The format version from which on sample counts are i32 (f32 before, exact up to 2^24
// only) and a counted tree's leaves may hold up to 2^31 - 1 samples.
inline constexpr uint32_t kWholeCountsVersion = 5;

// One tree's line of the tree table.
struct TreeEntry {
  uint32_t index = 0;
  uint32_t seed = 0;
  uint32_t nodes = 0;
  uint32_t layout = kDenseShares;
  uint64_t shares = 0;      // stored shares (counted: stored class counts)
  uint64_t stored = 0;      // bytes of the compressed block
  uint32_t crc = 0;         // of the content
  uint32_t importance = 0;  // doubles of the tree's importance after its predictions
};

// Bytes of a tree's content: thresholds, features and right-child offsets, its predictions
// in its layout, then its importance.
uint64_t contentBytes(const TreeEntry& e);

// The bytes of a tree's memory while it is read: its nodes, its shares and its content.
uint64_t readingBytes(const TreeEntry& e, uint64_t classes);

// The most bytes that a tree's block can decode to: what deflate makes of its stored bytes.
uint64_t mostContentBytes(const TreeEntry& e);

// The most memory a model's trees may take, in multiples of what their blocks can decode to:
// the layouts that leave out shares of 0 let a tree of C classes take about C / 2 bytes per
// byte of its block, so a reader that bounds memory by blocks must allow some of that.
inline constexpr uint64_t kMostExpansion = 16;

// The memory that a tree's block buys: kMostExpansion times what it can decode to. A reader
// admits a forest whose readingBytes these cover, summed over its trees (with some slack).
uint64_t memoryBought(const TreeEntry& e);

// Whether a tree takes no more memory while it is read than its own block buys. Every tree
// in the dense layout does; so does every tree of up to 48 classes, in any layout.
bool fitsItsBlock(const TreeEntry& e, uint64_t classes);

// A tree's block (of a model of format `version`), its content in the smallest layout that holds
// its bits and fits its block (fitsItsBlock: a forest of such trees is one that a reader admits);
// fills its line of the table.
std::vector<uint8_t> encodeTree(const Tree& tree, int32_t numClasses, uint32_t version,
                                TreeEntry& entry);

// Checks a line of the table against itself: its node count, its layout and share count,
// and a block that can inflate to its content; returns what is wrong, or "".
std::string checkEntry(const TreeEntry& e, uint64_t classes);

// The tree of a checked line from its block (entry.stored bytes) of a model of format
// `version`; returns what is wrong, or "" with `tree` made.
std::string decodeTree(const uint8_t* block, const TreeEntry& entry, const Params& p,
                       uint32_t version, std::unique_ptr<Tree>& tree);

}  // namespace tarvic::model
