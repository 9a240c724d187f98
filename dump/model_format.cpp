// The container of the model format: the preamble (magic and version), the header, the
// tree table and its checksum, the caller's bytes, the trees' blocks (tree_codec.h) and the
// checksum of every byte.
#include "dump/model_format.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/node_types.h"
#include "core/sizes.h"
#include "core/threads.h"
#include "dump/model_bytes.h"
#include "dump/tree_codec.h"

namespace tarvic {

namespace {

using model::checksum;
using model::kChecksChecksums;
using model::Reader;
using model::text;
using model::TreeEntry;
using model::Writer;

constexpr uint8_t kMagic[8] = {0x89, 'T', 'V', 'F', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr size_t kPreambleBytes = 12;  // the magic and the version
// The header and a tree's line of the table, by format version: version 2 added the data's
// fingerprint to the header and the trees' importance (a flag in the table, a column of the
// content); version 3 the node type regression; version 4 the threshold rule after the
// fingerprint, written for best-split forests only (a forest of random thresholds keeps the
// version it had); version 5 whole sample counts, written for forests of nodes of more
// than 2^24 samples only (tree_codec.h); version 6 the feature rule after the threshold
// rule, written for forests of distinct feature draws only.
constexpr size_t headerBytes(uint32_t version) {
  return version >= 6 ? 72 : version >= 4 ? 68 : version >= 2 ? 64 : 56;
}
constexpr size_t treeEntryBytes(uint32_t version) { return version >= 2 ? 40 : 36; }
constexpr size_t kChecksumBytes = 4;
// Every count up to this one is exact in float.
constexpr int32_t kMostFloatCount = int32_t{1} << 24;
// The parameters of the header, 4 bytes each, in their order: the first kStartParams at its
// start (every version), the rest after the fingerprint (versions 4 and 6). A version that adds a
// parameter adds it at the end; older versions' files then keep the new parameter's default.
constexpr ParamId kHeaderParams[] = {
    ParamId::nodeType,       ParamId::numClasses,       ParamId::numTrees,
    ParamId::maxDepth,       ParamId::numFeatureTrials, ParamId::numThresholdTrials,
    ParamId::samplingRate,   ParamId::minLeafSamples,   ParamId::samplingMode,
    ParamId::dimensionality, ParamId::thresholdRule,    ParamId::featureRule};
static_assert(coversEveryParam(kHeaderParams), "the model header must hold every parameter");
constexpr size_t kStartParams = 10;
constexpr size_t paramsOf(uint32_t version) {
  return version >= 6 ? std::size(kHeaderParams) : version >= 4 ? kStartParams + 1 : kStartParams;
}
// After the parameters at the start, the seed, then the tree count.
constexpr size_t kTreeCountAt = kPreambleBytes + 4 * kStartParams + 4;
static_assert(kTreeCountAt == kPreambleBytes + 44, "the header's layout is the format's");
static_assert(kModelHeadStart == kPreambleBytes + headerBytes(kModelFormatVersion) + kChecksumBytes,
              "the first bytes of a model hold its preamble and the newest header");
// The memory a forest may take beyond what its trees' blocks buy (model::memoryBought); the
// caller's bytes buy none.
constexpr uint64_t kExpansionSlack = uint64_t{1} << 16;
// Forests of fewer nodes than this are written and read on the calling thread.
constexpr uint64_t kSerialNodes = uint64_t{1} << 15;

bool fewNodes(const std::vector<std::unique_ptr<Tree>>& trees) {
  uint64_t nodes = 0;
  for (const auto& tree : trees) nodes += static_cast<uint64_t>(tree->numNodes());
  return nodes < kSerialNodes;
}

// Every tree's block, compressed in parallel, and its line of the table.
std::vector<TreeEntry> encodeTrees(const Ensemble& forest,
                                   std::vector<std::vector<uint8_t>>& blocks) {
  const auto& trees = forest.trees();
  const int32_t numClasses = forest.params().numClasses;
  const uint32_t version = writtenVersion(forest);
  std::vector<TreeEntry> entries(trees.size());
  blocks.resize(trees.size());
  forEachIndex(static_cast<int64_t>(trees.size()), fewNodes(trees), [&](int64_t k) {
    const auto t = static_cast<size_t>(k);
    blocks[t] = model::encodeTree(*trees[t], numClasses, version, entries[t]);
  });
  return entries;
}

// A parameter of p in its 4 bytes of the header: the node type as its model code, a word
// as its place in its list.
void writeParam(Writer& out, const Params&, const ParamSpec&, int32_t value) { out.i32(value); }
void writeParam(Writer& out, const Params&, const ParamSpec&, float value) { out.f32(value); }
void writeParam(Writer& out, const Params& p, const ParamSpec& param, const std::string& word) {
  const bool isWord = param.range.kind == ParamRange::kWord;
  out.u32(isWord ? static_cast<uint32_t>(param.range.wordIndex(word)) : nodeTypeOf(p).modelCode);
}

void writeParams(const Params& p, size_t from, size_t to, Writer& out) {
  for (size_t k = from; k < to; ++k) {
    visitParam(p, kHeaderParams[k], [&](const ParamSpec& param, const auto& value) {
      writeParam(out, p, param, value);
    });
  }
}

void writeHeader(const Ensemble& forest, uint64_t userCount, Writer& out) {
  const Params& p = forest.params();
  writeParams(p, 0, kStartParams, out);
  out.u32(forest.seed());
  out.u32(static_cast<uint32_t>(forest.trees().size()));
  out.u64(userCount);
  out.u64(forest.fingerprint());
  writeParams(p, kStartParams, paramsOf(writtenVersion(forest)), out);
}

void writeTable(const std::vector<TreeEntry>& entries, Writer& out) {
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
}

// The preamble, the header, the tree table and their checksum.
std::vector<uint8_t> headOf(const Ensemble& forest, const std::vector<TreeEntry>& entries,
                            uint64_t userCount) {
  std::vector<uint8_t> head(std::begin(kMagic), std::end(kMagic));
  Writer out(head);
  out.u32(writtenVersion(forest));
  writeHeader(forest, userCount, out);
  writeTable(entries, out);
  out.u32(checksum(0, head.data(), head.size()));
  return head;
}

// The checksum of every byte before it.
std::vector<uint8_t> tailOf(const SerializedModel& model) {
  uint32_t crc = checksum(0, model.head.data(), model.head.size());
  crc = checksum(crc, model.userBytes.data(), model.userBytes.size());
  for (const auto& block : model.blocks) crc = checksum(crc, block.data(), block.size());
  std::vector<uint8_t> tail;
  Writer(tail).u32(crc);
  return tail;
}

[[noreturn]] void invalid(const std::string& what) { throw ModelError(what); }

// Fewer bytes than the model's size, or (where it is not yet known) than what is known of it.
[[noreturn]] void truncated(uint64_t size, uint64_t needed, bool whole) {
  invalid("truncated at byte " + text(size) + " of " + (whole ? "" : "at least ") + text(needed));
}

// What the preamble and the header say, checked.
struct Header {
  uint32_t version = 0;
  Params params;
  uint32_t seed = 0;
  uint32_t treeCount = 0;
  uint64_t userCount = 0;
  uint64_t fingerprint = 0;
  uint64_t headEnd = 0;  // after the table's checksum, where the caller's bytes begin
};

// The format version, of a model that this build reads.
uint32_t readPreamble(const uint8_t* bytes, uint64_t size) {
  if (size == 0) invalid("not a tarvic model: it is empty");
  if (std::memcmp(bytes, kMagic, static_cast<size_t>(std::min<uint64_t>(size, sizeof kMagic))) !=
      0) {
    invalid("not a tarvic model: its first bytes are not the model format's");
  }
  if (size < kPreambleBytes) truncated(size, kPreambleBytes, false);
  const uint32_t version = Reader(bytes + sizeof kMagic).u32();
  if (version > kModelFormatVersion) {
    invalid("format version " + text(version) + " is newer than this plug-in reads (" +
            text(kModelFormatVersion) + ")");
  }
  if (version == 0) invalid("format version 0 does not exist");
  return version;
}

// The end of the head (after the header checksum), from the header's tree count: nothing
// else of the header is believed before that checksum. Needs the preamble and the header.
uint64_t headEndOf(const uint8_t* bytes, uint64_t size, uint32_t version) {
  const size_t smallest = kPreambleBytes + headerBytes(version) + kChecksumBytes;
  if (size < smallest) truncated(size, smallest, false);
  const uint32_t treeCount = Reader(bytes + kTreeCountAt).u32();
  const uint64_t headEnd = smallest + uint64_t{treeCount} * treeEntryBytes(version);
  if (size < headEnd) truncated(size, headEnd, false);
  return headEnd;
}

// The checksum of the head's headEnd bytes.
void checkHeadChecksum(const uint8_t* bytes, uint64_t headEnd) {
  const size_t crcAt = static_cast<size_t>(headEnd) - kChecksumBytes;
  if (kChecksChecksums && checksum(0, bytes, crcAt) != Reader(bytes + crcAt).u32()) {
    invalid("checksum mismatch in the header");
  }
}

void readParam(Reader& in, const ParamSpec&, int32_t& value) { value = in.i32(); }
void readParam(Reader& in, const ParamSpec&, float& value) { value = in.f32(); }
void readParam(Reader& in, const ParamSpec& param, std::string& word) {
  const uint32_t code = in.u32();
  if (param.range.kind == ParamRange::kWord) {
    if (code >= static_cast<uint32_t>(param.range.wordCount)) {
      invalid(std::string(param.name) + " " + text(code) + " is unknown");
    }
    word = param.range.words[code];
    return;
  }
  const NodeType* type = findNodeTypeByCode(code);
  if (type == nullptr) invalid("node type " + text(code) + " is unknown");
  word = std::string(type->name);
}

void readParams(Reader& in, size_t from, size_t to, Params& p) {
  for (size_t k = from; k < to; ++k) {
    visitParam(p, kHeaderParams[k],
               [&in](const ParamSpec& param, auto& value) { readParam(in, param, value); });
  }
}

// An integer parameter within the range "new" accepts; numbers and names are checked as
// they are read.
void checkRange(const ParamSpec& param, int32_t value) {
  const ParamRange& range = param.range;
  if (value >= range.low && value <= range.high) return;
  const std::string head = std::string(param.name) + " " + std::to_string(value);
  if (range.hasLow() && range.hasHigh()) {
    invalid(head + " is not " + std::to_string(range.low) + " to " + std::to_string(range.high));
  }
  invalid(head + (value < range.low ? " is below " + std::to_string(range.low)
                                    : " is above " + std::to_string(range.high)));
}
void checkRange(const ParamSpec&, float) {}
void checkRange(const ParamSpec&, const std::string&) {}

// The parameters read, checked.
void checkParams(const Params& p) {
  const NodeType& type = nodeTypeOf(p);
  if (p.numClasses > type.labels.maxClasses) {
    invalid("numClasses " + std::to_string(p.numClasses) + " of a " + std::string(type.title) +
            " forest is above " + std::to_string(type.labels.maxClasses));
  }
  forEachParam(p, [](const ParamSpec& param, const auto& value) { checkRange(param, value); });
}

// A node type newer than the file's version is no type of that version; a type without
// classes has no class-balanced bootstrap.
void checkTypeInVersion(const Params& p, uint32_t version) {
  const NodeType& type = nodeTypeOf(p);
  if (type.modelVersion > version) {
    invalid("node type " + text(type.modelCode) + " is unknown in format version " + text(version));
  }
  if (p.samplingMode == kBalancedBootstrap && !type.balancedSampling) {
    invalid("samplingMode 3 of a " + std::string(type.title) + " forest");
  }
}

// Reads only the head's bytes, of a model of `size` bytes.
Header readPreambleAndHeader(const uint8_t* bytes, uint64_t size) {
  Header h;
  h.version = readPreamble(bytes, size);
  h.headEnd = headEndOf(bytes, size, h.version);
  checkHeadChecksum(bytes, h.headEnd);
  Reader in(bytes + kPreambleBytes);
  readParams(in, 0, kStartParams, h.params);
  const Params& p = h.params;
  checkTypeInVersion(p, h.version);
  h.seed = in.u32();
  h.treeCount = in.u32();
  h.userCount = in.u64();
  h.fingerprint = h.version >= 2 ? in.u64() : 0;
  readParams(in, kStartParams, paramsOf(h.version), h.params);
  checkParams(p);
  if (h.treeCount > static_cast<uint32_t>(p.numTrees)) {
    invalid("more trees (" + text(h.treeCount) + ") than numTrees (" + std::to_string(p.numTrees) +
            ")");
  }
  if (h.treeCount > 0 && p.dimensionality < 1) invalid("trees over a dimensionality of 0");
  return h;
}

// One line of the tree table, checked on its own and against the line before it.
TreeEntry readTreeEntry(Reader& in, const Header& h, const TreeEntry* before) {
  const Params& p = h.params;
  TreeEntry e;
  e.index = in.u32();
  e.seed = in.u32();
  e.nodes = in.u32();
  e.layout = in.u32();
  e.shares = in.u64();
  e.stored = in.u64();
  e.crc = in.u32();
  const uint32_t flags = h.version >= 2 ? in.u32() : 0;
  const std::string tree = "tree " + text(e.index) + ": ";
  if (flags > 1) invalid(tree + "flags " + text(flags) + " are unknown");
  e.importance = flags == 1 ? static_cast<uint32_t>(p.dimensionality) : 0;
  if (e.index >= static_cast<uint32_t>(p.numTrees)) {
    invalid(tree + "its index is not below numTrees " + std::to_string(p.numTrees));
  }
  if (before != nullptr && e.index <= before->index) {
    invalid(tree + "its index does not follow tree " + text(before->index) + "'s");
  }
  const std::string wrong = model::checkEntry(e, static_cast<uint64_t>(p.numClasses));
  if (!wrong.empty()) invalid(tree + wrong);
  return e;
}

// Checks that the model has exactly the bytes that its header and table give.
void checkModelSize(uint64_t size, const Header& h, const std::vector<TreeEntry>& entries) {
  uint64_t total = sizeSum(h.headEnd, sizeSum(h.userCount, kChecksumBytes));
  for (const TreeEntry& e : entries) total = sizeSum(total, e.stored);
  if (size < total) truncated(size, total, true);
  if (size > total) {
    const uint64_t extra = size - total;
    invalid(text(extra) + (extra == 1 ? " byte" : " bytes") + " after the end of the model");
  }
}

// The checksum of every byte before the last four.
void checkModelChecksum(const uint8_t* bytes, size_t size) {
  const size_t tailAt = size - kChecksumBytes;
  if (kChecksChecksums && checksum(0, bytes, tailAt) != Reader(bytes + tailAt).u32()) {
    invalid("checksum mismatch");
  }
}

// Checks that the trees, with their content while it is read, fit in memory, and in what
// their blocks buy: a class count multiplies every node's shares, and only the blocks'
// bytes can account for them.
void checkForestMemory(const Header& h, const std::vector<TreeEntry>& entries) {
  const auto classes = static_cast<uint64_t>(h.params.numClasses);
  uint64_t treeBytes = 0;
  uint64_t bought = 0;
  uint64_t decodable = 0;
  for (const TreeEntry& e : entries) {
    treeBytes = sizeSum(treeBytes, model::readingBytes(e, classes));
    bought = sizeSum(bought, model::memoryBought(e));
    decodable = sizeSum(decodable, model::mostContentBytes(e));
  }
  if (treeBytes > sizeSum(bought, kExpansionSlack)) {
    invalid("its forest of " + std::to_string(h.params.numClasses) + " classes would take " +
            text(treeBytes) + " bytes of memory, more than " + text(model::kMostExpansion) +
            " times the " + text(decodable) + " bytes that its trees' blocks can hold");
  }
  requireMemory(treeBytes, "The model's forest");
}

// The tree table: ascending indices, counts within the limits and the bytes.
std::vector<TreeEntry> readTreeTable(const uint8_t* bytes, uint64_t size, const Header& h) {
  Reader in(bytes + kPreambleBytes + headerBytes(h.version));
  std::vector<TreeEntry> entries(h.treeCount);
  for (uint32_t t = 0; t < h.treeCount; ++t) {
    entries[t] = readTreeEntry(in, h, t > 0 ? &entries[t - 1] : nullptr);
  }
  checkModelSize(size, h, entries);
  checkForestMemory(h, entries);
  return entries;
}

// Where each tree's block begins: after the caller's bytes, in table order.
std::vector<size_t> blockPositions(const Header& h, const std::vector<TreeEntry>& entries) {
  std::vector<size_t> blockAt(entries.size());
  size_t at = static_cast<size_t>(h.headEnd + h.userCount);
  for (size_t t = 0; t < entries.size(); ++t) {
    blockAt[t] = at;
    at += static_cast<size_t>(entries[t].stored);
  }
  return blockAt;
}

// The trees, each from its own block, in parallel; the first tree that is wrong, in table
// order, is the one reported.
std::vector<std::unique_ptr<Tree>> readTrees(const uint8_t* bytes, const Header& h,
                                             const std::vector<TreeEntry>& entries) {
  const std::vector<size_t> blockAt = blockPositions(h, entries);
  std::vector<std::unique_ptr<Tree>> trees(entries.size());
  std::vector<std::string> wrong(entries.size());
  uint64_t nodes = 0;
  for (const TreeEntry& e : entries) nodes += e.nodes;
  forEachIndex(static_cast<int64_t>(entries.size()), nodes < kSerialNodes, [&](int64_t k) {
    const auto t = static_cast<size_t>(k);
    wrong[t] = model::decodeTree(bytes + blockAt[t], entries[t], h.params, h.version, trees[t]);
  });
  for (size_t t = 0; t < entries.size(); ++t) {
    if (wrong[t].empty()) continue;
    const std::string tree = "tree " + text(entries[t].index);
    invalid(wrong[t].rfind("node ", 0) == 0 ? tree + ", " + wrong[t] : tree + ": " + wrong[t]);
  }
  return trees;
}

}  // namespace

uint32_t writtenVersion(const Params& params) {
  const uint32_t rule = distinctFeatures(params) ? 6
                        : bestThresholds(params) ? 4
                                                 : kOldestWrittenVersion;
  return std::max({kOldestWrittenVersion, nodeTypeOf(params).modelVersion, rule});
}

uint32_t writtenVersion(const Ensemble& forest) {
  // A root holds the most samples of its tree.
  const auto& trees = forest.trees();
  const bool manySamples = std::any_of(trees.begin(), trees.end(), [](const auto& tree) {
    return tree->nodes().sampleCounts.front() > kMostFloatCount;
  });
  const uint32_t version = writtenVersion(forest.params());
  return manySamples ? std::max(model::kWholeCountsVersion, version) : version;
}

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
  SerializedModel model;
  const std::vector<TreeEntry> entries = encodeTrees(forest, model.blocks);
  model.head = headOf(forest, entries, userCount);
  if (userCount > 0) model.userBytes.assign(userBytes, userBytes + userCount);
  model.tail = tailOf(model);
  return model;
}

uint64_t modelHeadSize(const uint8_t* first, uint64_t size) {
  return headEndOf(first, size, readPreamble(first, size));
}

void checkModelHead(const uint8_t* head, uint64_t size) {
  readTreeTable(head, size, readPreambleAndHeader(head, size));
}

LoadedModel deserialize(const uint8_t* bytes, size_t size) {
  const Header header = readPreambleAndHeader(bytes, size);
  const std::vector<TreeEntry> entries = readTreeTable(bytes, size, header);
  checkModelChecksum(bytes, size);
  std::vector<std::unique_ptr<Tree>> trees = readTrees(bytes, header, entries);
  LoadedModel loaded;
  loaded.forest =
      std::make_unique<Ensemble>(header.params, header.seed, header.fingerprint, std::move(trees));
  const uint8_t* user = bytes + header.headEnd;
  loaded.userBytes.assign(user, user + header.userCount);
  return loaded;
}

}  // namespace tarvic
