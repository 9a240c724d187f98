#include "dump/model_format.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

#include "core/node_factory.h"
#include "core/sizes.h"
#include "core/threads.h"

namespace tarvic {

namespace {

constexpr uint8_t kMagic[8] = {0x89, 'T', 'V', 'F', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr size_t kPreambleBytes = 12;  // the magic and the version
// The header and a tree's line of the table, by format version: version 2 added the data's
// fingerprint to the header and the trees' importance (a flag in the table, a column of the
// content).
constexpr size_t headerBytes(uint32_t version) { return version >= 2 ? 64 : 56; }
constexpr size_t treeEntryBytes(uint32_t version) { return version >= 2 ? 40 : 36; }
constexpr size_t kChecksumBytes = 4;
// zlib's run-length strategy (matches of the byte before only), measured on the
// benchmark's forests of 100 trees (letter, synth_b40; all samples and bootstrap): 10 to
// 12 % larger files than level 4 of the default strategy, at 60 % of its time; the
// default at level 1 is as large and a fifth slower. The content's columns of 4-byte
// fields with their runs of zero bytes leave little for longer matches.
constexpr int kCompressionLevel = 1;
constexpr int kCompressionStrategy = Z_RLE;
// The most bytes raw deflate makes of one stored byte (258 bytes per two-bit code), and
// what a valid stream's end may add.
constexpr uint64_t kMostInflation = 1032;
constexpr uint64_t kInflationSlack = 64;
// The most memory a model's forest may take per byte of the model: what deflate makes of
// a byte (kMostInflation), times what the layouts that leave out shares of 0 save (a
// classification forest of C classes takes about C times its model's bytes).
constexpr uint64_t kMostExpansion = uint64_t{1} << 16;
constexpr uint64_t kExpansionSlack = uint64_t{1} << 16;
// The deepest split a model may hold: its children lie at depth 62.
constexpr uint32_t kDeepestSplit = 61;
// Forests of fewer nodes than this are written and read on the calling thread.
constexpr uint64_t kSerialNodes = uint64_t{1} << 15;
// A fuzzing build believes the checksums, so that its mutations reach the checks behind
// them; every other build checks them.
#if defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
constexpr bool kChecksChecksums = false;
#else
constexpr bool kChecksChecksums = true;
#endif
// deflate and inflate take at most this many bytes per call.
constexpr size_t kStreamChunk = size_t{1} << 30;

enum NodeTypeCode : uint32_t {
  kCodeClassification = 0,
  kCodeCostSensitive = 1,
  kCodeCostSensitiveNaive = 2,
};

// How a tree keeps its nodes' predictions:
// - dense: sample counts, then every node's numClasses shares;
// - sparse: sample counts, then per node its shares whose bits are not 0 (+0): their
//   numbers, then their classes, then their values;
// - counted: per leaf its class counts that are not 0 (their numbers, classes, counts),
//   from which the nodes' sample counts and shares follow exactly as training made them
//   (classification: a node's counts are its leaves' sums, its shares each count over
//   their total). The smallest that holds the tree's bits is written.
enum SharesLayout : uint32_t { kDenseShares = 0, kSparseShares = 1, kCountedLeaves = 2 };

// The most samples a node holds: its counts are exact in float.
constexpr uint64_t kMostSamples = uint64_t{1} << 24;

std::string text(uint64_t n) { return std::to_string(n); }

constexpr bool littleEndianHost() {
#if defined(__BYTE_ORDER__)
  return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
#else
  return true;  // MSVC's targets
#endif
}

uint32_t bitsOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

float floatOf(uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Appends little-endian fields.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
  void u32(uint32_t v) {
    for (int k = 0; k < 4; ++k) out_.push_back(static_cast<uint8_t>(v >> (8 * k)));
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
  }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void f32(float v) { u32(bitsOf(v)); }
  void f64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    u64(bits);
  }
  // n fields of 4 bytes (uint32_t, int32_t or float).
  template <typename T>
  void words(const T* values, size_t n) {
    static_assert(sizeof(T) == 4, "fields of 4 bytes");
    const size_t at = out_.size();
    out_.resize(at + 4 * n);
    if (littleEndianHost()) {
      if (n > 0) std::memcpy(out_.data() + at, values, 4 * n);
      return;
    }
    for (size_t i = 0; i < n; ++i) {
      uint32_t v;
      std::memcpy(&v, values + i, 4);
      for (size_t k = 0; k < 4; ++k) out_[at + 4 * i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
  }

 private:
  std::vector<uint8_t>& out_;
};

// Reads little-endian fields; the caller has checked that they are there.
class Reader {
 public:
  explicit Reader(const uint8_t* data) : data_(data) {}
  size_t at() const { return at_; }
  uint32_t u32() {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v |= static_cast<uint32_t>(data_[at_ + k]) << (8 * k);
    at_ += 4;
    return v;
  }
  uint64_t u64() {
    const uint64_t low = u32();
    return low | (static_cast<uint64_t>(u32()) << 32);
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  float f32() { return floatOf(u32()); }
  double f64() {
    const uint64_t bits = u64();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  template <typename T>
  void words(T* out, size_t n) {
    static_assert(sizeof(T) == 4, "fields of 4 bytes");
    if (littleEndianHost()) {
      if (n > 0) std::memcpy(out, data_ + at_, 4 * n);
    } else {
      for (size_t i = 0; i < n; ++i) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k)
          v |= static_cast<uint32_t>(data_[at_ + 4 * i + k]) << (8 * k);
        std::memcpy(out + i, &v, 4);
      }
    }
    at_ += 4 * n;
  }

 private:
  const uint8_t* data_;
  size_t at_ = 0;
};

uint32_t checksum(uint32_t crc, const uint8_t* data, size_t size) {
  while (size > 0) {
    const size_t part = std::min(size, kStreamChunk);
    crc = static_cast<uint32_t>(crc32_z(crc, data, part));
    data += part;
    size -= part;
  }
  return crc;
}

uint32_t nodeTypeCode(const std::string& nodeType) {
  if (nodeType == kCostSensitive) return kCodeCostSensitive;
  if (nodeType == kCostSensitiveNaive) return kCodeCostSensitiveNaive;
  return kCodeClassification;
}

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

uint64_t contentBytes(const TreeEntry& e) {
  return sizeSum(predictionBytes(e), sizeProduct(e.importance, 8));
}

// The sample counts and shares of a counted tree from the class counts of its leaves,
// which `shares` holds on entry (0 elsewhere): bottom-up, a node's counts are its
// children's sums (whole numbers, exact in float), its sample count their total, and its
// shares each count over that total, in single precision, as training divides them.
void sharesFromLeafCounts(const std::vector<TreeNodes::Split>& splits, size_t classes,
                          float* shares, float* sampleCounts) {
  for (size_t i = splits.size(); i-- > 0;) {
    float* own = shares + i * classes;
    const int32_t right = splits[i].right;
    if (right != 0) {
      const float* left = own + classes;
      const float* other = shares + static_cast<size_t>(right) * classes;
      for (size_t c = 0; c < classes; ++c) own[c] = left[c] + other[c];
    }
    float total = classes > 0 ? own[0] : 0.0f;
    for (size_t c = 1; c < classes; ++c) total += own[c];
    sampleCounts[i] = total;
  }
  for (size_t i = 0; i < splits.size(); ++i) {
    float* own = shares + i * classes;
    for (size_t c = 0; c < classes; ++c) own[c] /= sampleCounts[i];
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
bool leafCountsOf(const TreeNodes& nodes, size_t classes, SparseLists& lists) {
  const size_t n = nodes.splits.size();
  std::vector<float> shares(n * classes, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    if (nodes.splits[i].right != 0) continue;
    const float count = nodes.sampleCounts[i];
    if (!(count >= 0.0f && count <= static_cast<float>(kMostSamples)) ||
        count != static_cast<float>(static_cast<uint32_t>(count))) {
      return false;
    }
    uint32_t listed = 0;
    for (size_t c = 0; c < classes && count > 0.0f; ++c) {
      const double k = static_cast<double>(nodes.shares[i * classes + c]) * count;
      if (!(k >= 0.0 && k <= static_cast<double>(count))) return false;
      const auto whole = static_cast<uint32_t>(k + 0.5);
      shares[i * classes + c] = static_cast<float>(whole);
      if (whole == 0) continue;
      lists.classes.push_back(static_cast<uint32_t>(c));
      lists.values.push_back(whole);
      ++listed;
    }
    lists.counts.push_back(listed);
  }
  std::vector<float> sampleCounts(n);
  sharesFromLeafCounts(nodes.splits, classes, shares.data(), sampleCounts.data());
  return std::memcmp(shares.data(), nodes.shares.data(), shares.size() * sizeof(float)) == 0 &&
         std::memcmp(sampleCounts.data(), nodes.sampleCounts.data(), n * sizeof(float)) == 0;
}

// A tree's content in the smallest layout that holds its bits (see SharesLayout).
std::vector<uint8_t> treeContent(const Tree& tree, int32_t numClasses, TreeEntry& entry) {
  const TreeNodes& nodes = tree.nodes();
  const size_t n = nodes.splits.size();
  const auto classes = static_cast<size_t>(numClasses);
  SparseLists sparse;
  for (size_t i = 0; i < n; ++i) {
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
  SparseLists counted;
  entry.index = static_cast<uint32_t>(tree.index());
  entry.seed = tree.seed();
  entry.nodes = static_cast<uint32_t>(n);
  entry.layout = kDenseShares;
  entry.shares = n * classes;
  entry.importance = static_cast<uint32_t>(tree.importance().size());
  const auto bytesAs = [&entry](uint32_t layout, uint64_t shares) {
    TreeEntry e = entry;
    e.layout = layout;
    e.shares = shares;
    return contentBytes(e);
  };
  if (bytesAs(kSparseShares, sparse.classes.size()) < contentBytes(entry)) {
    entry.layout = kSparseShares;
    entry.shares = sparse.classes.size();
  }
  if (leafCountsOf(nodes, classes, counted) &&
      bytesAs(kCountedLeaves, counted.classes.size()) < contentBytes(entry)) {
    entry.layout = kCountedLeaves;
    entry.shares = counted.classes.size();
  }

  std::vector<uint8_t> content;
  content.reserve(static_cast<size_t>(contentBytes(entry)));
  Writer out(content);
  std::vector<uint32_t> column(n);
  for (size_t i = 0; i < n; ++i) column[i] = bitsOf(nodes.splits[i].threshold);
  out.words(column.data(), n);
  for (size_t i = 0; i < n; ++i) column[i] = static_cast<uint32_t>(nodes.splits[i].feature);
  out.words(column.data(), n);
  for (size_t i = 0; i < n; ++i) {
    const int32_t right = nodes.splits[i].right;
    column[i] = right == 0 ? 0 : static_cast<uint32_t>(right) - static_cast<uint32_t>(i);
  }
  out.words(column.data(), n);
  if (entry.layout != kCountedLeaves) out.words(nodes.sampleCounts.data(), n);
  const SparseLists* lists = entry.layout == kSparseShares    ? &sparse
                             : entry.layout == kCountedLeaves ? &counted
                                                              : nullptr;
  if (lists == nullptr) {
    out.words(nodes.shares.data(), n * classes);
  } else {
    out.words(lists->counts.data(), lists->counts.size());
    out.words(lists->classes.data(), lists->classes.size());
    out.words(lists->values.data(), lists->values.size());
  }
  for (const double gain : tree.importance()) out.f64(gain);
  entry.crc = checksum(0, content.data(), content.size());
  return content;
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& content) {
  // Ended however this is left: making or growing the block may throw.
  struct Stream {
    z_stream z{};
    ~Stream() { deflateEnd(&z); }
  } stream;
  z_stream& z = stream.z;
  if (deflateInit2(&z, kCompressionLevel, Z_DEFLATED, -15, 8, kCompressionStrategy) != Z_OK) {
    throw std::bad_alloc();
  }
  std::vector<uint8_t> block(
      static_cast<size_t>(
          deflateBound(&z, static_cast<uLong>(std::min<size_t>(content.size(), ULONG_MAX)))) +
      64);
  const uint8_t* in = content.data();
  size_t inLeft = content.size();
  size_t written = 0;
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    if (block.size() - written < 64) block.resize(block.size() * 2);
    const size_t inPart = std::min(inLeft, kStreamChunk);
    const size_t outPart = std::min(block.size() - written, kStreamChunk);
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(inPart);
    z.next_out = block.data() + written;
    z.avail_out = static_cast<uInt>(outPart);
    result = deflate(&z, inPart == inLeft ? Z_FINISH : Z_NO_FLUSH);
    const size_t used = inPart - z.avail_in;
    in += used;
    inLeft -= used;
    written += outPart - z.avail_out;
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      throw std::bad_alloc();
    }
  }
  block.resize(written);
  return block;
}

bool fewNodes(const std::vector<std::unique_ptr<Tree>>& trees) {
  uint64_t nodes = 0;
  for (const auto& tree : trees) nodes += static_cast<uint64_t>(tree->numNodes());
  return nodes < kSerialNodes;
}

[[noreturn]] void invalid(const std::string& what) { throw ModelError(what); }

// Fewer bytes than the model's size, or (where it is not yet known) than what is known of it.
[[noreturn]] void truncated(size_t size, uint64_t needed, bool whole) {
  invalid("truncated at byte " + text(size) + " of " + (whole ? "" : "at least ") + text(needed));
}

Params headerParams(Reader& in) {
  Params p;
  const uint32_t code = in.u32();
  p.numClasses = in.i32();
  p.numTrees = in.i32();
  p.maxDepth = in.i32();
  p.numFeatureTrials = in.i32();
  p.numThresholdTrials = in.i32();
  p.samplingRate = in.f32();
  p.minLeafSamples = in.i32();
  p.samplingMode = in.i32();
  p.dimensionality = in.i32();
  if (code > kCodeCostSensitiveNaive) invalid("node type " + text(code) + " is unknown");
  p.nodeType = std::string(code == kCodeCostSensitive        ? kCostSensitive
                           : code == kCodeCostSensitiveNaive ? kCostSensitiveNaive
                                                             : kClassification);
  // The limits of "new" and "train".
  if (p.numClasses < 1) invalid("numClasses " + std::to_string(p.numClasses) + " is below 1");
  if (code == kCodeCostSensitive && p.numClasses > 46341) {
    invalid("numClasses " + std::to_string(p.numClasses) +
            " of a cost-sensitive forest is above 46341");
  }
  if (p.numTrees < 0) invalid("numTrees " + std::to_string(p.numTrees) + " is below 0");
  if (p.maxDepth > 62) invalid("maxDepth " + std::to_string(p.maxDepth) + " is above 62");
  if (p.samplingMode < 0 || p.samplingMode > 3) {
    invalid("samplingMode " + std::to_string(p.samplingMode) + " is not 0 to 3");
  }
  if (p.dimensionality < 0)
    invalid("dimensionality " + std::to_string(p.dimensionality) + " is below 0");
  return p;
}

// A column of 4-byte little-endian fields in a tree's content, read where it lies.
class Column {
 public:
  Column(const uint8_t* content, uint64_t first) : at_(content + static_cast<size_t>(first)) {}
  uint32_t operator[](uint64_t i) const {
    const uint8_t* b = at_ + static_cast<size_t>(4 * i);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  }

 private:
  const uint8_t* at_;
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
// and for counts at most kMostSamples samples in all; returns what is wrong, or "".
// nodeOf gives an owner's node.
template <typename NodeOf>
std::string checkLists(const Column& counts, uint64_t owners, const Column& classes,
                       const Column& values, uint64_t stored, size_t classCount, bool areCounts,
                       NodeOf nodeOf) {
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
  if (samples > kMostSamples) {
    return "its leaves hold " + text(samples) + " samples, more than 2^24";
  }
  return "";
}

// A tree's nodes from its checked content; returns what is wrong, or "".
std::string decodeTree(const uint8_t* content, const TreeEntry& entry, const Params& p,
                       TreeNodes& nodes) {
  const uint32_t n = entry.nodes;
  const uint64_t n64 = n;
  const auto c = static_cast<size_t>(p.numClasses);
  const bool counted = entry.layout == kCountedLeaves;
  const Column thresholds(content, 0);
  const Column features(content, 4 * n64);
  const Column offsets(content, 8 * n64);
  std::string wrong = checkLinks(offsets, n);
  if (!wrong.empty()) return wrong;
  std::vector<uint32_t> leaves;  // positions, in pre-order
  for (uint32_t i = 0; i < n; ++i) {
    const bool leaf = offsets[i] == 0;
    const auto feature = static_cast<int32_t>(features[i]);
    if (leaf && (feature != 0 || thresholds[i] != 0)) {
      return "node " + text(i) + ": a leaf with a split feature or threshold";
    }
    if (!leaf && (feature < 0 || feature >= p.dimensionality)) {
      return "node " + text(i) + ": feature " + std::to_string(feature) +
             " is not below the dimensionality " + std::to_string(p.dimensionality);
    }
    if (leaf && counted) leaves.push_back(i);
  }
  // The lists are checked before the nodes take memory of their own.
  const uint64_t listsAt = counted ? 12 * n64 : 16 * n64;
  const uint64_t owners = counted ? leaves.size() : n64;
  const Column counts(content, listsAt);
  const Column classes(content, listsAt + 4 * owners);
  const Column values(content, listsAt + 4 * owners + 4 * entry.shares);
  if (entry.layout != kDenseShares) {
    wrong = checkLists(counts, owners, classes, values, entry.shares, c, counted, [&](uint64_t i) {
      return counted ? uint64_t{leaves[static_cast<size_t>(i)]} : i;
    });
    if (!wrong.empty()) return wrong;
  }
  nodes.splits.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t offset = offsets[i];
    nodes.splits[i] = {floatOf(thresholds[i]), static_cast<int32_t>(features[i]),
                       offset == 0 ? 0 : static_cast<int32_t>(i + offset)};
  }
  nodes.sampleCounts.resize(n);
  nodes.shares.assign(static_cast<size_t>(n) * c, 0.0f);
  if (!counted) {
    Reader in(content + 12 * n64);
    in.words(nodes.sampleCounts.data(), n);
    if (entry.layout == kDenseShares) in.words(nodes.shares.data(), nodes.shares.size());
  }
  if (entry.layout == kDenseShares) return "";
  uint64_t k = 0;
  for (size_t i = 0; i < owners; ++i) {
    float* shares = nodes.shares.data() + (counted ? size_t{leaves[i]} : i) * c;
    for (uint32_t m = 0; m < counts[i]; ++m, ++k) {
      shares[classes[k]] = counted ? static_cast<float>(values[k]) : floatOf(values[k]);
    }
  }
  if (counted) {
    sharesFromLeafCounts(nodes.splits, c, nodes.shares.data(), nodes.sampleCounts.data());
  }
  return "";
}

// Inflates a tree's block into exactly `size` bytes; false where the block is no raw
// deflate stream of that many bytes.
bool inflateBlock(const uint8_t* block, uint64_t stored, uint8_t* content, uint64_t size) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw std::bad_alloc();
  uint64_t inLeft = stored;
  uint64_t outLeft = size;
  int result = Z_OK;
  while (result == Z_OK) {
    const size_t inPart = static_cast<size_t>(std::min<uint64_t>(inLeft, kStreamChunk));
    const size_t outPart = static_cast<size_t>(std::min<uint64_t>(outLeft, kStreamChunk));
    z.next_in = const_cast<Bytef*>(block);
    z.avail_in = static_cast<uInt>(inPart);
    z.next_out = content;
    z.avail_out = static_cast<uInt>(outPart);
    result = inflate(&z, Z_NO_FLUSH);
    const size_t used = inPart - z.avail_in;
    const size_t made = outPart - z.avail_out;
    block += used;
    inLeft -= used;
    content += made;
    outLeft -= made;
    if (result == Z_OK && used == 0 && made == 0) break;  // no progress: input or room ran out
  }
  inflateEnd(&z);
  if (result == Z_MEM_ERROR) throw std::bad_alloc();
  return result == Z_STREAM_END && inLeft == 0 && outLeft == 0;
}

}  // namespace

size_t SerializedModel::size() const {
  size_t total = head.size() + userBytes.size() + tail.size();
  for (const auto& block : blocks) total += block.size();
  return total;
}

void SerializedModel::copyTo(uint8_t* out) const {
  const auto put = [&out](const std::vector<uint8_t>& part) {
    if (!part.empty()) std::memcpy(out, part.data(), part.size());
    out += part.size();
  };
  put(head);
  put(userBytes);
  for (const auto& block : blocks) put(block);
  put(tail);
}

std::vector<uint8_t> SerializedModel::bytes() const {
  std::vector<uint8_t> all(size());
  copyTo(all.data());
  return all;
}

SerializedModel serialize(const Ensemble& forest, const uint8_t* userBytes, size_t userCount) {
  const auto& trees = forest.trees();
  const Params& p = forest.params();
  SerializedModel model;
  std::vector<TreeEntry> entries(trees.size());
  model.blocks.resize(trees.size());
  forEachIndex(static_cast<int64_t>(trees.size()), fewNodes(trees), [&](int64_t k) {
    const auto t = static_cast<size_t>(k);
    model.blocks[t] = compress(treeContent(*trees[t], p.numClasses, entries[t]));
    entries[t].stored = model.blocks[t].size();
  });

  Writer out(model.head);
  model.head.insert(model.head.end(), std::begin(kMagic), std::end(kMagic));
  out.u32(kModelFormatVersion);
  out.u32(nodeTypeCode(p.nodeType));
  out.i32(p.numClasses);
  out.i32(p.numTrees);
  out.i32(p.maxDepth);
  out.i32(p.numFeatureTrials);
  out.i32(p.numThresholdTrials);
  out.f32(p.samplingRate);
  out.i32(p.minLeafSamples);
  out.i32(p.samplingMode);
  out.i32(p.dimensionality);
  out.u32(forest.seed());
  out.u32(static_cast<uint32_t>(trees.size()));
  out.u64(userCount);
  out.u64(forest.fingerprint());
  for (const TreeEntry& e : entries) {
    out.u32(e.index);
    out.u32(e.seed);
    out.u32(e.nodes);
    out.u32(e.layout);
    out.u64(e.shares);
    out.u64(e.stored);
    out.u32(e.crc);
    out.u32(e.importance > 0 ? 1 : 0);
  }
  out.u32(checksum(0, model.head.data(), model.head.size()));
  if (userCount > 0) model.userBytes.assign(userBytes, userBytes + userCount);

  uint32_t crc = checksum(0, model.head.data(), model.head.size());
  crc = checksum(crc, model.userBytes.data(), model.userBytes.size());
  for (const auto& block : model.blocks) crc = checksum(crc, block.data(), block.size());
  Writer tail(model.tail);
  tail.u32(crc);
  return model;
}

LoadedModel deserialize(const uint8_t* bytes, size_t size) {
  if (size == 0) invalid("not a tarvic model: it is empty");
  if (std::memcmp(bytes, kMagic, std::min(size, sizeof kMagic)) != 0) {
    invalid("not a tarvic model: its first bytes are not the model format's");
  }
  if (size < kPreambleBytes) truncated(size, kPreambleBytes, false);
  Reader in(bytes + sizeof kMagic);
  const uint32_t version = in.u32();
  if (version > kModelFormatVersion) {
    invalid("format version " + text(version) + " is newer than this plug-in reads (" +
            text(kModelFormatVersion) + ")");
  }
  if (version == 0) invalid("format version 0 does not exist");

  // The header's tree count gives where the header checksum lies; nothing else of the
  // header is believed before that checksum.
  constexpr size_t kTreeCountAt = kPreambleBytes + 44;
  const size_t smallest = kPreambleBytes + headerBytes(version) + kChecksumBytes;
  if (size < smallest) truncated(size, smallest, false);
  const uint32_t treeCount = Reader(bytes + kTreeCountAt).u32();
  const uint64_t headEnd = smallest + uint64_t{treeCount} * treeEntryBytes(version);
  if (size < headEnd) truncated(size, headEnd, false);
  const size_t crcAt = static_cast<size_t>(headEnd) - kChecksumBytes;
  if (kChecksChecksums && checksum(0, bytes, crcAt) != Reader(bytes + crcAt).u32()) {
    invalid("checksum mismatch in the header");
  }
  Reader header(bytes + kPreambleBytes);
  const Params p = headerParams(header);
  const uint32_t seed = header.u32();
  header.u32();  // the tree count, read above
  const uint64_t userCount = header.u64();
  const uint64_t fingerprint = version >= 2 ? header.u64() : 0;
  if (treeCount > static_cast<uint32_t>(p.numTrees)) {
    invalid("more trees (" + text(treeCount) + ") than numTrees (" + std::to_string(p.numTrees) +
            ")");
  }
  if (treeCount > 0 && p.dimensionality < 1) invalid("trees over a dimensionality of 0");

  // The tree table: ascending indices, counts within the limits and the bytes.
  std::vector<TreeEntry> entries(treeCount);
  uint64_t total = sizeSum(headEnd, sizeSum(userCount, kChecksumBytes));
  uint64_t treeBytes = 0;  // in memory, with their content while it is read
  const auto classes = static_cast<uint64_t>(p.numClasses);
  for (uint32_t t = 0; t < treeCount; ++t) {
    TreeEntry& e = entries[t];
    e.index = header.u32();
    e.seed = header.u32();
    e.nodes = header.u32();
    e.layout = header.u32();
    e.shares = header.u64();
    e.stored = header.u64();
    e.crc = header.u32();
    const uint32_t flags = version >= 2 ? header.u32() : 0;
    const std::string tree = "tree " + text(e.index) + ": ";
    if (flags > 1) invalid(tree + "flags " + text(flags) + " are unknown");
    e.importance = flags == 1 ? static_cast<uint32_t>(p.dimensionality) : 0;
    if (e.index >= static_cast<uint32_t>(p.numTrees)) {
      invalid(tree + "its index is not below numTrees " + std::to_string(p.numTrees));
    }
    if (t > 0 && e.index <= entries[t - 1].index) {
      invalid(tree + "its index does not follow tree " + text(entries[t - 1].index) + "'s");
    }
    if (e.nodes < 1 || e.nodes > static_cast<uint32_t>(INT32_MAX)) {
      invalid(tree + text(e.nodes) + " nodes (1 to 2147483647)");
    }
    const uint64_t denseShares = sizeProduct(e.nodes, classes);
    if (e.layout > kCountedLeaves) invalid(tree + "share layout " + text(e.layout) + " is unknown");
    if (e.layout == kDenseShares && e.shares != denseShares) {
      invalid(tree + text(e.shares) + " shares stored, not nodes times classes " +
              text(denseShares));
    }
    if (e.layout == kSparseShares && e.shares > denseShares) {
      invalid(tree + text(e.shares) + " shares stored, more than nodes times classes " +
              text(denseShares));
    }
    if (e.layout == kCountedLeaves && e.nodes % 2 == 0) {
      invalid(tree + text(e.nodes) + " nodes, an even number, make no tree");
    }
    if (e.layout == kCountedLeaves && e.shares > sizeProduct(leavesOf(e.nodes), classes)) {
      invalid(tree + text(e.shares) + " class counts stored, more than leaves times classes " +
              text(sizeProduct(leavesOf(e.nodes), classes)));
    }
    const uint64_t content = contentBytes(e);
    if (e.stored < 1 || content > sizeSum(sizeProduct(e.stored, kMostInflation), kInflationSlack)) {
      invalid(tree + text(e.stored) + " stored bytes cannot inflate to its " + text(content) +
              " bytes of content");
    }
    total = sizeSum(total, e.stored);
    const uint64_t inMemory = sizeProduct(e.nodes, sizeof(TreeNodes::Split) + sizeof(float));
    treeBytes =
        sizeSum(treeBytes, sizeSum(sizeSum(inMemory, sizeProduct(denseShares, 4)), content));
  }
  if (size < total) truncated(size, total, true);
  if (size > total) {
    const uint64_t extra = size - total;
    invalid(text(extra) + (extra == 1 ? " byte" : " bytes") + " after the end of the model");
  }
  const size_t tailAt = size - kChecksumBytes;
  if (kChecksChecksums && checksum(0, bytes, tailAt) != Reader(bytes + tailAt).u32()) {
    invalid("checksum mismatch");
  }
  if (treeBytes > sizeSum(sizeProduct(size, kMostExpansion), kExpansionSlack)) {
    invalid("its forest would take " + text(treeBytes) + " bytes of memory, more than " +
            text(kMostExpansion) + " times the model's " + text(size) + " bytes");
  }
  requireMemory(treeBytes, "The model's forest");

  // The trees, each from its own block.
  std::vector<size_t> blockAt(treeCount);
  size_t at = static_cast<size_t>(headEnd + userCount);
  for (uint32_t t = 0; t < treeCount; ++t) {
    blockAt[t] = at;
    at += static_cast<size_t>(entries[t].stored);
  }
  std::vector<std::unique_ptr<Tree>> trees(treeCount);
  std::vector<std::string> wrong(treeCount);
  uint64_t nodes = 0;
  for (const TreeEntry& e : entries) nodes += e.nodes;
  forEachIndex(static_cast<int64_t>(treeCount), nodes < kSerialNodes, [&](int64_t k) {
    const auto t = static_cast<size_t>(k);
    const TreeEntry& e = entries[t];
    std::vector<uint8_t> content(static_cast<size_t>(contentBytes(e)));
    if (!inflateBlock(bytes + blockAt[t], e.stored, content.data(), content.size())) {
      wrong[t] = "its stored bytes are no deflate stream of its " + text(content.size()) +
                 " bytes of content";
      return;
    }
    if (kChecksChecksums && checksum(0, content.data(), content.size()) != e.crc) {
      wrong[t] = "checksum mismatch of its content";
      return;
    }
    TreeNodes treeNodes;
    wrong[t] = decodeTree(content.data(), e, p, treeNodes);
    std::vector<double> importance(e.importance);
    Reader gains(content.data() + static_cast<size_t>(predictionBytes(e)));
    for (double& gain : importance) gain = gains.f64();
    if (wrong[t].empty()) {
      trees[t] = std::make_unique<Tree>(p, std::move(treeNodes), e.seed,
                                        static_cast<int32_t>(e.index), std::move(importance));
    }
  });
  for (uint32_t t = 0; t < treeCount; ++t) {
    if (wrong[t].empty()) continue;
    const std::string tree = "tree " + text(entries[t].index);
    invalid(wrong[t].rfind("node ", 0) == 0 ? tree + ", " + wrong[t] : tree + ": " + wrong[t]);
  }
  LoadedModel loaded;
  loaded.forest = std::make_unique<Ensemble>(p, seed, fingerprint, std::move(trees));
  const uint8_t* user = bytes + headEnd;
  loaded.userBytes.assign(user, user + userCount);
  return loaded;
}

}  // namespace tarvic
