#include "dump/tree_codec.h"

#include <algorithm>
#include <cstring>

#include "core/sizes.h"
#include "dump/model_bytes.h"

namespace tarvic::model {

namespace {

// The deepest split a model may hold: its children lie at depth 62.
constexpr uint32_t kDeepestSplit = 61;
// The most samples a node holds: up to format version 4 as many as are exact in float (its
// sample counts are f32), from version 5 on those of the most rows training takes.
uint64_t mostSamples(uint32_t version) {
  return version >= kWholeCountsVersion ? uint64_t{INT32_MAX} : uint64_t{1} << 24;
}

// A binary tree of n nodes has (n + 1) / 2 leaves.
uint64_t leavesOf(uint64_t n) { return (n + 1) / 2; }

// Bytes of a tree's content up to its importance: thresholds, features and right-child
// offsets, then its predictions in its layout.
uint64_t predictionBytes(const TreeEntry& e) {
  const uint64_t n = e.nodes;
  switch (e.layout) {
    case kDenseShares:
      return sizeSum(sizeProduct(n, 16), sizeProduct(e.shares, 4));
    case kSparseShares:
      return sizeSum(sizeProduct(n, 20), sizeProduct(e.shares, 8));
    default:
      return sizeSum(sizeSum(sizeProduct(n, 12), sizeProduct(leavesOf(n), 4)),
                     sizeProduct(e.shares, 8));
  }
}

// The sample counts and shares of a counted tree from the class counts of its leaves,
// which `counts` holds on entry (0 elsewhere; their total at most mostSamples): bottom-up,
// a node's counts are its children's sums, its sample count their total, and its shares
// each count over their total, both in single precision, as training divides them.
void sharesFromLeafCounts(const std::vector<TreeNodes::Split>& splits, size_t classes,
                          uint32_t* counts, float* shares, int32_t* sampleCounts) {
  for (size_t i = splits.size(); i-- > 0;) {
    uint32_t* own = counts + i * classes;
    const int32_t right = splits[i].right;
    if (right != 0) {
      const uint32_t* left = own + classes;
      const uint32_t* other = counts + static_cast<size_t>(right) * classes;
      for (size_t c = 0; c < classes; ++c) own[c] = left[c] + other[c];
    }
    uint32_t total = 0;
    float divisor = classes > 0 ? static_cast<float>(own[0]) : 0.0f;
    for (size_t c = 0; c < classes; ++c) {
      total += own[c];
      if (c > 0) divisor += static_cast<float>(own[c]);
    }
    sampleCounts[i] = static_cast<int32_t>(total);
    float* into = shares + i * classes;
    for (size_t c = 0; c < classes; ++c) into[c] = static_cast<float>(own[c]) / divisor;
  }
}

// Lists of (class, 4-byte value) per owner (a node or a leaf): their numbers, classes and
// values, as the sparse and counted layouts keep them.
struct SparseLists {
  std::vector<uint32_t> counts;
  std::vector<uint32_t> classes;
  std::vector<uint32_t> values;
};

// The counted layout's lists of a tree, when its predictions follow from them bit for bit.
bool leafCountsOf(const TreeNodes& nodes, size_t classes, uint32_t version, SparseLists& lists) {
  const size_t n = nodes.splits.size();
  std::vector<uint32_t> counts(n * classes, 0);
  uint64_t samples = 0;
  for (size_t i = 0; i < n; ++i) {
    if (nodes.splits[i].right != 0) continue;
    const int32_t count = nodes.sampleCounts[i];
    samples += static_cast<uint64_t>(std::max(count, 0));
    if (count < 0 || samples > mostSamples(version)) return false;
    uint32_t listed = 0;
    for (size_t c = 0; c < classes && count > 0; ++c) {
      const double k = static_cast<double>(nodes.shares[i * classes + c]) * count;
      if (!(k >= 0.0 && k <= static_cast<double>(count))) return false;
      const auto whole = static_cast<uint32_t>(k + 0.5);
      counts[i * classes + c] = whole;
      if (whole == 0) continue;
      lists.classes.push_back(static_cast<uint32_t>(c));
      lists.values.push_back(whole);
      ++listed;
    }
    lists.counts.push_back(listed);
  }
  std::vector<float> shares(n * classes);
  std::vector<int32_t> sampleCounts(n);
  sharesFromLeafCounts(nodes.splits, classes, counts.data(), shares.data(), sampleCounts.data());
  return std::memcmp(shares.data(), nodes.shares.data(), shares.size() * sizeof(float)) == 0 &&
         sampleCounts == nodes.sampleCounts;
}

// The sparse layout's lists of a tree: per node its shares whose bits are not 0.
SparseLists nonZeroSharesOf(const TreeNodes& nodes, size_t classes) {
  SparseLists sparse;
  for (size_t i = 0; i < nodes.splits.size(); ++i) {
    uint32_t listed = 0;
    for (size_t c = 0; c < classes; ++c) {
      const uint32_t bits = bitsOf(nodes.shares[i * classes + c]);
      if (bits == 0) continue;
      sparse.classes.push_back(static_cast<uint32_t>(c));
      sparse.values.push_back(bits);
      ++listed;
    }
    sparse.counts.push_back(listed);
  }
  return sparse;
}

// A tree's line of the table in the dense layout, before its block is made.
TreeEntry denseEntryOf(const Tree& tree, size_t classes) {
  TreeEntry entry;
  const size_t n = tree.nodes().splits.size();
  entry.index = static_cast<uint32_t>(tree.index());
  entry.seed = tree.seed();
  entry.nodes = static_cast<uint32_t>(n);
  entry.layout = kDenseShares;
  entry.shares = n * classes;
  entry.importance = static_cast<uint32_t>(tree.importance().size());
  return entry;
}

// The layouts that hold a tree's bits, the fewest bytes of content first (of equal bytes,
// dense before sparse before counted); the counted one where its leaf counts give them.
std::vector<TreeEntry> layoutsBySize(const Tree& tree, size_t classes, const SparseLists& sparse,
                                     const SparseLists* counted) {
  std::vector<TreeEntry> layouts(1, denseEntryOf(tree, classes));
  const auto add = [&layouts](uint32_t layout, uint64_t shares) {
    TreeEntry e = layouts.front();
    e.layout = layout;
    e.shares = shares;
    layouts.push_back(e);
  };
  add(kSparseShares, sparse.classes.size());
  if (counted != nullptr) add(kCountedLeaves, counted->classes.size());
  std::stable_sort(layouts.begin(), layouts.end(), [](const TreeEntry& a, const TreeEntry& b) {
    return contentBytes(a) < contentBytes(b);
  });
  return layouts;
}

// Thresholds, features and right-child offsets (0 for a leaf), a column each.
void writeSplits(const std::vector<TreeNodes::Split>& splits, Writer& out) {
  const size_t n = splits.size();
  std::vector<uint32_t> column(n);
  for (size_t i = 0; i < n; ++i) column[i] = bitsOf(splits[i].threshold);
  out.words(column.data(), n);
  for (size_t i = 0; i < n; ++i) column[i] = static_cast<uint32_t>(splits[i].feature);
  out.words(column.data(), n);
  for (size_t i = 0; i < n; ++i) {
    const int32_t right = splits[i].right;
    column[i] = right == 0 ? 0 : static_cast<uint32_t>(right) - static_cast<uint32_t>(i);
  }
  out.words(column.data(), n);
}

// The predictions in the entry's layout: the sample counts (but of a counted tree: i32 from
// format version 5 on, f32 before), then every share (dense) or the lists.
void writePredictions(const TreeNodes& nodes, const TreeEntry& entry, uint32_t version,
                      const SparseLists& sparse, const SparseLists& counted, Writer& out) {
  if (entry.layout != kCountedLeaves && version >= kWholeCountsVersion) {
    out.words(nodes.sampleCounts.data(), entry.nodes);
  } else if (entry.layout != kCountedLeaves) {
    std::vector<float> column(nodes.sampleCounts.begin(), nodes.sampleCounts.end());
    out.words(column.data(), entry.nodes);
  }
  if (entry.layout == kDenseShares) {
    out.words(nodes.shares.data(), static_cast<size_t>(entry.shares));  // nodes times classes
    return;
  }
  const SparseLists& lists = entry.layout == kSparseShares ? sparse : counted;
  out.words(lists.counts.data(), lists.counts.size());
  out.words(lists.classes.data(), lists.classes.size());
  out.words(lists.values.data(), lists.values.size());
}

// A tree's content in the entry's layout; sets the entry's checksum.
std::vector<uint8_t> contentOf(const Tree& tree, uint32_t version, const SparseLists& sparse,
                               const SparseLists& counted, TreeEntry& entry) {
  std::vector<uint8_t> content;
  content.reserve(static_cast<size_t>(contentBytes(entry)));
  Writer out(content);
  writeSplits(tree.nodes().splits, out);
  writePredictions(tree.nodes(), entry, version, sparse, counted, out);
  for (const double gain : tree.importance()) out.f64(gain);
  entry.crc = checksum(0, content.data(), content.size());
  return content;
}

// The columns of a tree's content, where they lie.
struct ContentColumns {
  ContentColumns(const uint8_t* content, uint64_t n)
      : thresholds(content, 0), features(content, 4 * n), offsets(content, 8 * n) {}
  Column thresholds;
  Column features;
  Column offsets;  // of the right child; 0 for a leaf
};

// The lists of a sparse or counted tree, where they lie: per owner (a node, or a leaf of a
// counted tree) its number of entries, then all classes, then all values.
struct ListColumns {
  ListColumns(const uint8_t* content, const TreeEntry& entry, uint64_t ownerCount)
      : owners(ownerCount),
        counts(content, listsAt(entry)),
        classes(content, listsAt(entry) + 4 * ownerCount),
        values(content, listsAt(entry) + 4 * ownerCount + 4 * entry.shares) {}
  // After the splits' columns, and the sample counts but of a counted tree.
  static uint64_t listsAt(const TreeEntry& entry) {
    return uint64_t{entry.nodes} * (entry.layout == kCountedLeaves ? 12 : 16);
  }
  uint64_t owners;
  Column counts;
  Column classes;
  Column values;
};

// Checks that the right-child offsets make a pre-order tree (every internal node's left
// child right after it, its right child after the left subtree, within its own subtree)
// no deeper than 62 levels; returns what is wrong, or "".
std::string checkLinks(const Column& offsets, uint32_t n) {
  struct Pending {
    uint32_t node;
    uint32_t end;  // of its subtree
    uint32_t depth;
  };
  // Depth first, right subtree put aside: at most a node per level waits.
  std::vector<Pending> pending;
  pending.reserve(kDeepestSplit + 3);
  pending.push_back({0, n, 0});
  while (!pending.empty()) {
    const Pending p = pending.back();
    pending.pop_back();
    const auto node = [&p] { return "node " + text(p.node) + ": "; };
    const uint32_t offset = offsets[p.node];
    if (offset == 0) {
      if (p.end != p.node + 1) {
        return node() + "a leaf where a subtree of " + text(p.end - p.node) + " nodes begins";
      }
      continue;
    }
    const uint64_t right = uint64_t{p.node} + offset;
    if (right >= n) return node() + "right child " + text(right) + " lies outside the tree";
    if (right < uint64_t{p.node} + 2) {
      return node() + "right child " + text(right) + " leaves no room for the left child";
    }
    if (right >= p.end) {
      return node() + "right child " + text(right) +
             " lies outside its own subtree, which ends at " + text(p.end - 1);
    }
    if (p.depth > kDeepestSplit) return node() + "a split below depth 61, deeper than 62 levels";
    const auto r = static_cast<uint32_t>(right);
    pending.push_back({r, p.end, p.depth + 1});
    pending.push_back({p.node + 1, r, p.depth + 1});
  }
  return "";
}

// Checks the lists of a sparse or counted tree: per owner (a node or a leaf) at most
// `classCount` entries of ascending classes below it, no value 0, `stored` entries in all,
// and for counts at most `most` samples in all; returns what is wrong, or "". nodeOf gives
// an owner's node.
template <typename NodeOf>
std::string checkLists(const ListColumns& lists, uint64_t stored, size_t classCount, bool areCounts,
                       uint64_t most, NodeOf nodeOf) {
  const Column& counts = lists.counts;
  const Column& classes = lists.classes;
  const Column& values = lists.values;
  const uint64_t owners = lists.owners;
  uint64_t total = 0;
  for (uint64_t i = 0; i < owners; ++i) {
    if (counts[i] > classCount) {
      return "node " + text(nodeOf(i)) + ": " + text(counts[i]) + " entries of " +
             text(classCount) + " classes";
    }
    total += counts[i];
  }
  if (total != stored) return "its nodes hold " + text(total) + " entries, not " + text(stored);
  uint64_t k = 0;
  uint64_t samples = 0;
  for (uint64_t i = 0; i < owners; ++i) {
    for (uint32_t m = 0; m < counts[i]; ++m, ++k) {
      if (classes[k] >= classCount || (m > 0 && classes[k] <= classes[k - 1])) {
        return "node " + text(nodeOf(i)) + ": class " + text(classes[k]) +
               " is out of order or not below " + text(classCount);
      }
      if (values[k] == 0) return "node " + text(nodeOf(i)) + ": a stored entry of 0";
      samples += areCounts ? values[k] : 0;
    }
  }
  if (samples > most) {
    return "its leaves hold " + text(samples) + " samples, more than " +
           (most == uint64_t{INT32_MAX} ? "2^31 - 1" : "2^24");
  }
  return "";
}

// Checks that leaves have no split and splits a feature below the dimensionality; returns
// what is wrong, or "".
std::string checkSplits(const ContentColumns& columns, uint32_t n, int32_t dimensionality) {
  for (uint32_t i = 0; i < n; ++i) {
    const bool leaf = columns.offsets[i] == 0;
    const auto feature = static_cast<int32_t>(columns.features[i]);
    if (leaf && (feature != 0 || columns.thresholds[i] != 0)) {
      return "node " + text(i) + ": a leaf with a split feature or threshold";
    }
    if (!leaf && (feature < 0 || feature >= dimensionality)) {
      return "node " + text(i) + ": feature " + std::to_string(feature) +
             " is not below the dimensionality " + std::to_string(dimensionality);
    }
  }
  return "";
}

// The positions of a tree's leaves, in pre-order.
std::vector<uint32_t> leafPositions(const Column& offsets, uint32_t n) {
  std::vector<uint32_t> leaves;
  for (uint32_t i = 0; i < n; ++i) {
    if (offsets[i] == 0) leaves.push_back(i);
  }
  return leaves;
}

TreeNodes::Split splitAt(const ContentColumns& columns, uint32_t i) {
  const uint32_t offset = columns.offsets[i];
  return {floatOf(columns.thresholds[i]), static_cast<int32_t>(columns.features[i]),
          offset == 0 ? 0 : static_cast<int32_t>(i + offset)};
}

// The stored shares (sparse) or leaf counts (counted) of the lists into the owners' rows of
// `into` (shares or counts), which are 0 elsewhere.
template <typename T, typename ValueOf>
void spreadLists(const ListColumns& lists, const uint32_t* owners, size_t classes, T* into,
                 ValueOf valueOf) {
  uint64_t k = 0;
  for (size_t i = 0; i < lists.owners; ++i) {
    T* own = into + (owners != nullptr ? size_t{owners[i]} : i) * classes;
    for (uint32_t m = 0; m < lists.counts[i]; ++m, ++k) {
      own[lists.classes[k]] = valueOf(lists.values[k]);
    }
  }
}

// The sample counts of a tree that is not counted: whole numbers of 0 to mostSamples,
// i32 from format version 5 on, f32 before; returns what is wrong, or "".
std::string readSampleCounts(const uint8_t* at, uint32_t n, uint32_t version,
                             std::vector<int32_t>& sampleCounts) {
  Reader in(at);
  const uint64_t most = mostSamples(version);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t bits = in.u32();
    const float value = floatOf(bits);
    const bool whole = version >= kWholeCountsVersion
                           ? bits <= most
                           : value >= 0.0f && value <= static_cast<float>(most) &&
                                 value == static_cast<float>(static_cast<int32_t>(value));
    if (!whole)
      return "node " + text(i) + ": its sample count is no whole number of 0 to " + text(most);
    sampleCounts[i] =
        static_cast<int32_t>(version >= kWholeCountsVersion ? bits : static_cast<uint32_t>(value));
  }
  return "";
}

// A tree's nodes from its content, whose checksum holds; returns what is wrong, or "".
std::string decodeNodes(const uint8_t* content, const TreeEntry& entry, const Params& p,
                        uint32_t version, TreeNodes& nodes) {
  const uint32_t n = entry.nodes;
  const auto c = static_cast<size_t>(p.numClasses);
  const bool counted = entry.layout == kCountedLeaves;
  const ContentColumns columns(content, n);
  std::string wrong = checkLinks(columns.offsets, n);
  if (wrong.empty()) wrong = checkSplits(columns, n, p.dimensionality);
  if (!wrong.empty()) return wrong;
  const std::vector<uint32_t> leaves =
      counted ? leafPositions(columns.offsets, n) : std::vector<uint32_t>();
  // The lists are checked before the nodes take memory of their own.
  const ListColumns lists(content, entry, counted ? leaves.size() : n);
  if (entry.layout != kDenseShares) {
    wrong = checkLists(lists, entry.shares, c, counted, mostSamples(version), [&](uint64_t i) {
      return counted ? uint64_t{leaves[static_cast<size_t>(i)]} : i;
    });
    if (!wrong.empty()) return wrong;
  }
  nodes.splits.resize(n);
  for (uint32_t i = 0; i < n; ++i) nodes.splits[i] = splitAt(columns, i);
  nodes.sampleCounts.resize(n);
  nodes.shares.assign(static_cast<size_t>(n) * c, 0.0f);
  if (counted) {
    std::vector<uint32_t> counts(static_cast<size_t>(n) * c, 0);
    spreadLists(lists, leaves.data(), c, counts.data(), [](uint32_t v) { return v; });
    sharesFromLeafCounts(nodes.splits, c, counts.data(), nodes.shares.data(),
                         nodes.sampleCounts.data());
    return "";
  }
  wrong = readSampleCounts(content + 12 * uint64_t{n}, n, version, nodes.sampleCounts);
  if (!wrong.empty()) return wrong;
  if (entry.layout == kDenseShares) {
    Reader(content + 16 * uint64_t{n}).words(nodes.shares.data(), nodes.shares.size());
    return "";
  }
  spreadLists(lists, nullptr, c, nodes.shares.data(), floatOf);
  return "";
}

// The tree's importance, after its predictions.
std::vector<double> importanceOf(const uint8_t* content, const TreeEntry& entry) {
  std::vector<double> importance(entry.importance);
  Reader gains(content + static_cast<size_t>(predictionBytes(entry)));
  for (double& gain : importance) gain = gains.f64();
  return importance;
}

}  // namespace

uint64_t contentBytes(const TreeEntry& e) {
  return sizeSum(predictionBytes(e), sizeProduct(e.importance, 8));
}

uint64_t readingBytes(const TreeEntry& e, uint64_t classes) {
  const uint64_t splits = sizeProduct(e.nodes, sizeof(TreeNodes::Split) + sizeof(float));
  const uint64_t shares = sizeProduct(sizeProduct(e.nodes, classes), 4);
  return sizeSum(sizeSum(splits, shares), contentBytes(e));
}

uint64_t mostContentBytes(const TreeEntry& e) {
  return sizeSum(sizeProduct(e.stored, kMostInflation), kInflationSlack);
}

uint64_t memoryBought(const TreeEntry& e) {
  return sizeProduct(mostContentBytes(e), kMostExpansion);
}

bool fitsItsBlock(const TreeEntry& e, uint64_t classes) {
  return readingBytes(e, classes) <= memoryBought(e);
}

std::vector<uint8_t> encodeTree(const Tree& tree, int32_t numClasses, uint32_t version,
                                TreeEntry& entry) {
  const TreeNodes& nodes = tree.nodes();
  const auto classes = static_cast<size_t>(numClasses);
  const SparseLists sparse = nonZeroSharesOf(nodes, classes);
  SparseLists counted;
  const bool countable = leafCountsOf(nodes, classes, version, counted);
  std::vector<uint8_t> block;
  for (TreeEntry e : layoutsBySize(tree, classes, sparse, countable ? &counted : nullptr)) {
    block = compress(contentOf(tree, version, sparse, counted, e));
    e.stored = block.size();
    entry = e;
    // The dense layout always fits: its content is over half of the tree's memory, and
    // its block decodes to it.
    if (e.layout == kDenseShares || fitsItsBlock(e, classes)) break;
  }
  return block;
}

std::string checkEntry(const TreeEntry& e, uint64_t classes) {
  if (e.nodes < 1 || e.nodes > static_cast<uint32_t>(INT32_MAX)) {
    return text(e.nodes) + " nodes (1 to 2147483647)";
  }
  const uint64_t denseShares = sizeProduct(e.nodes, classes);
  if (e.layout > kCountedLeaves) return "share layout " + text(e.layout) + " is unknown";
  if (e.layout == kDenseShares && e.shares != denseShares) {
    return text(e.shares) + " shares stored, not nodes times classes " + text(denseShares);
  }
  if (e.layout == kSparseShares && e.shares > denseShares) {
    return text(e.shares) + " shares stored, more than nodes times classes " + text(denseShares);
  }
  if (e.layout == kCountedLeaves && e.nodes % 2 == 0) {
    return text(e.nodes) + " nodes, an even number, make no tree";
  }
  const uint64_t mostCounts = sizeProduct(leavesOf(e.nodes), classes);
  if (e.layout == kCountedLeaves && e.shares > mostCounts) {
    return text(e.shares) + " class counts stored, more than leaves times classes " +
           text(mostCounts);
  }
  const uint64_t content = contentBytes(e);
  if (e.stored < 1 || content > mostContentBytes(e)) {
    return text(e.stored) + " stored bytes cannot inflate to its " + text(content) +
           " bytes of content";
  }
  return "";
}

std::string decodeTree(const uint8_t* block, const TreeEntry& entry, const Params& p,
                       uint32_t version, std::unique_ptr<Tree>& tree) {
  std::vector<uint8_t> content(static_cast<size_t>(contentBytes(entry)));
  if (!inflateBlock(block, entry.stored, content.data(), content.size())) {
    return "its stored bytes are no deflate stream of its " + text(content.size()) +
           " bytes of content";
  }
  if (kChecksChecksums && checksum(0, content.data(), content.size()) != entry.crc) {
    return "checksum mismatch of its content";
  }
  TreeNodes nodes;
  std::string wrong = decodeNodes(content.data(), entry, p, version, nodes);
  if (wrong.empty()) {
    tree =
        std::make_unique<Tree>(p, std::move(nodes), entry.seed, static_cast<int32_t>(entry.index),
                               importanceOf(content.data(), entry));
  }
  return wrong;
}

}  // namespace tarvic::model
