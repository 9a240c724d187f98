// The loader trusts nothing: damaged and hand-made model bytes are refused with a message
// that says what and where, never a crash, a hang or an allocation the bytes do not
// account for. Inputs that the fuzz target ever crashed on join the table here.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/sizes.h"
#include "core/testing/allocation_hooks.h"
#include "dump/model_format.h"
#include "dump/testing/golden_fixture.h"
#include "dump/testing/hostile_models.h"

namespace tarvic {
namespace {

using namespace tarvic::testing;

// A model's fields, written as the format describes them (independently of the writer,
// so that the layout itself is checked), with every checksum made right.
struct HandMade {
  // One tree's entry in the header's table, together with its content. The defaults fit smallTree:
  // 3 nodes, and 3 nodes * 2 classes = 6 dense shares. Nothing derives these counts from the
  // content, so an edit can make the two disagree.
  struct TreeData {
    uint32_t index = 0;
    uint32_t seed = 0;
    uint32_t nodes = 3;
    uint32_t layout = 0;            // dense
    uint64_t shares = 6;            // stored shares
    std::vector<uint32_t> content;  // 4-byte fields
    bool compressed = true;         // else `block` as given
    std::vector<uint8_t> block;
    // Changes only the length that the table claims; the block itself is written unchanged.
    int64_t storedDelta = 0;  // added to the block's length in the table
    bool rightChecksum = true;
    uint32_t flags = 0;  // version 2: 1 when the content ends in the tree's importance
  };
  // Decides which of the later fields bytes() writes at all; those marked with a version are left
  // out below it.
  uint32_t version = 1;
  uint32_t nodeType = 0;
  int32_t numClasses = 2;
  int32_t numTrees = 1;
  int32_t maxDepth = 10;
  int32_t dimensionality = 3;
  int32_t samplingMode = 2;
  uint64_t userCount = 0;
  uint64_t fingerprint = 7;    // version 2
  uint32_t thresholdRule = 1;  // version 4
  uint32_t featureRule = 1;    // version 6
  // Only the low 32 bits of the sum are written: one tree and a delta of 0xFFFFFFF0 claim
  // 4294967281 trees.
  int64_t treeCountDelta = 0;  // added to the number of trees in the header
  std::vector<TreeData> trees;
  std::vector<uint8_t> trailing;

  // A tree of a root split on feature 1 at 0.5 and two leaves, dense shares.
  static TreeData smallTree() {
    // The tests edit these 18 fields by position: 0 to 2 are thresholds, 3 to 5 features, 6 to 8
    // right-child offsets, 9 to 11 sample counts, 12 to 17 shares in pairs per node. An offset
    // counts from the node itself, so the root's 2 leads to node 2, and 0 marks a leaf.
    TreeData t;
    t.content = {bits(0.5f), 0,       0,  // thresholds
                 1,          0,       0,  // features
                 2,          0,       0,  // right-child offsets
                 bits(4),    bits(1), bits(3), bits(0.5f), bits(0.5f), bits(1), 0, 0, bits(1)};
    return t;
  }
  static uint32_t bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
  }

  // Works in two passes, since the table stands before the blocks but holds their lengths and
  // checksums: first every tree's content is compressed, then header, table, caller's bytes and
  // blocks are laid out.
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out = {0x89, 'T', 'V', 'F', 0x0D, 0x0A, 0x1A, 0x0A};
    const auto u32 = [&out](uint32_t v) {
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    const auto u64 = [&u32](uint64_t v) {
      u32(static_cast<uint32_t>(v));
      u32(static_cast<uint32_t>(v >> 32));
    };
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint32_t> crcs;
    for (const TreeData& t : trees) {
      std::vector<uint8_t> content;
      for (const uint32_t v : t.content) {
        for (int k = 0; k < 4; ++k) content.push_back(static_cast<uint8_t>(v >> (8 * k)));
      }
      // The checksum is taken of the content before compression, not of the block. Adding 1 is
      // enough to make it wrong.
      crcs.push_back(
          static_cast<uint32_t>(crc32(0, content.data(), static_cast<uInt>(content.size()))) +
          (t.rightChecksum ? 0 : 1));
      // A block given by hand keeps the checksum of `content`, to which it need not inflate.
      if (!t.compressed) {
        blocks.push_back(t.block);
        continue;
      }
      z_stream z{};
      // A window of -15 asks for raw deflate without zlib's header and trailer, the form that
      // inflateBlock reads. The level differs from the writer's, which a reader of deflate must
      // not care about.
      deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      // Room for the worst case, so that the single call with Z_FINISH below ends the stream and
      // total_out is its length.
      std::vector<uint8_t> block(deflateBound(&z, static_cast<uLong>(content.size())) + 16);
      z.next_in = content.data();
      z.avail_in = static_cast<uInt>(content.size());
      z.next_out = block.data();
      z.avail_out = static_cast<uInt>(block.size());
      deflate(&z, Z_FINISH);
      block.resize(z.total_out);
      deflateEnd(&z);
      blocks.push_back(block);
    }
    u32(version);
    u32(nodeType);
    u32(static_cast<uint32_t>(numClasses));
    u32(static_cast<uint32_t>(numTrees));
    u32(static_cast<uint32_t>(maxDepth));
    u32(2);  // numFeatureTrials
    u32(1);  // numThresholdTrials
    u32(bits(1.0f));
    u32(1);  // minLeafSamples
    u32(static_cast<uint32_t>(samplingMode));
    u32(static_cast<uint32_t>(dimensionality));
    u32(99);  // seed
    u32(static_cast<uint32_t>(static_cast<int64_t>(trees.size()) + treeCountDelta));
    u64(userCount);
    if (version >= 2) u64(fingerprint);
    if (version >= 4) u32(thresholdRule);
    if (version >= 6) u32(featureRule);
    for (size_t t = 0; t < trees.size(); ++t) {
      u32(trees[t].index);
      u32(trees[t].seed);
      u32(trees[t].nodes);
      u32(trees[t].layout);
      u64(trees[t].shares);
      // Added as signed numbers, so that a negative delta could shorten the claimed length too.
      u64(static_cast<uint64_t>(static_cast<int64_t>(blocks[t].size()) + trees[t].storedDelta));
      u32(crcs[t]);
      if (version >= 2) u32(trees[t].flags);
    }
    // Covers all bytes so far, from the signature to the end of the table. It is computed after
    // every edit, so a wrong count gets past it to the check meant for that count.
    u32(static_cast<uint32_t>(crc32(0, out.data(), static_cast<uInt>(out.size()))));
    // A claimed 2^62 bytes would never be written out; 64 are enough to stand for them.
    for (uint64_t k = 0; k < userCount && k < 64; ++k) out.push_back(static_cast<uint8_t>(k));
    for (const auto& block : blocks) out.insert(out.end(), block.begin(), block.end());
    // Covers everything before it, the header's checksum included.
    u32(static_cast<uint32_t>(crc32(0, out.data(), static_cast<uInt>(out.size()))));
    // Placed behind the last checksum, so that extra bytes leave both checksums right.
    out.insert(out.end(), trailing.begin(), trailing.end());
    return out;
  }
};

// What deserialize says of the bytes: "" when it loads them.
std::string refusal(const std::vector<uint8_t>& bytes) {
  // Only ModelError counts as a refusal. Any other exception, such as std::bad_alloc, leaves this
  // function and fails the test.
  try {
    deserialize(bytes.data(), bytes.size());
  } catch (const ModelError& error) {
    return error.what();
  }
  return "";
}

// Deserialize of the bytes is refused as no valid model (or loads, where `loads`), and
// allocates, at its peak, at most what deflate could make of them.
void expectRefused(const std::vector<uint8_t>& bytes, const std::string& what, bool loads = false) {
  // The peak is reset before the live bytes are read, so the difference below is what this one
  // call added, without the input that the caller holds.
  resetPeakBytes();
  const int64_t before = liveBytes();
  const std::string message = refusal(bytes);
  // An empty message means the bytes were loaded, so it has to be empty exactly where `loads` is
  // set.
  EXPECT_EQ(message.empty(), loads) << what << ": " << (loads ? message : "loaded");
  // Raw deflate makes at most 1032 bytes of one; 1100 and the fixed 64 KiB leave some room for
  // bookkeeping. A model of 200 bytes may thus take 220000 + 65536 = 285536 bytes.
  EXPECT_LE(peakBytes() - before, static_cast<int64_t>(1100 * bytes.size() + (64 << 10))) << what;
}

TEST(ModelDamage, EveryTruncationAndEverySingleBitFlipIsRefused) {
  GoldenData data;
  const std::vector<uint8_t> bytes =
      serialize(*goldenForest(data, "classification", 0), nullptr, 0).bytes();
  // Unless the untouched bytes load, the refusals below would prove nothing.
  ASSERT_EQ(refusal(bytes), "");
  // Runs from no bytes at all to one short of the full length.
  for (size_t size = 0; size < bytes.size(); ++size) {
    const std::vector<uint8_t> cut(bytes.begin(),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(size));
    expectRefused(cut, "cut at " + std::to_string(size));
  }
  // The header and its table are still whole here, so the loader can tell the full length; the cut
  // takes the last checksum and 5 bytes of the last block.
  EXPECT_EQ(refusal({bytes.begin(), bytes.end() - 9}), "truncated at byte " +
                                                           std::to_string(bytes.size() - 9) +
                                                           " of " + std::to_string(bytes.size()));
  // A CRC-32 changes with any single bit of what it covers, and a flip in a stored checksum no
  // longer matches the bytes, so no place in the file may let one pass.
  for (size_t at = 0; at < bytes.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<uint8_t> flipped = bytes;
      flipped[at] = static_cast<uint8_t>(flipped[at] ^ (1 << bit));
      expectRefused(flipped, "bit " + std::to_string(bit) + " of byte " + std::to_string(at));
    }
  }
}

// Each case is one edit of a copy of the same valid model: version 1, two classes, three features
// and the tree of three nodes. Since bytes() makes the checksums afresh, only the check of the
// edited field is left to refuse it.
TEST(ModelDamage, HandMadeCountsAndLinksAreRefused) {
  using Edit = std::function<void(HandMade&)>;
  // Turns an edit of the first tree into an edit of the model. The inner function is captured by
  // value because the result outlives this call.
  const auto tree = [](const std::function<void(HandMade::TreeData&)>& edit) {
    return [edit](HandMade& m) { edit(m.trees[0]); };
  };
  // Overwrites one 4-byte field by its position in smallTree: 6 is the root's right-child offset,
  // 3 its feature, 4 the feature of the left leaf, 9 the root's sample count.
  const auto content = [&tree](size_t at, uint32_t value) {
    return tree([at, value](HandMade::TreeData& t) { t.content[at] = value; });
  };
  struct Case {
    const char* what;
    Edit edit;
    const char* message;  // the whole message, or null where any refusal does
  };
  const Case cases[] = {
      {"a newer version", [](HandMade& m) { m.version = 7; },
       "format version 7 is newer than this plug-in reads (6)"},
      {"version 0", [](HandMade& m) { m.version = 0; }, nullptr},
      {"unknown node type", [](HandMade& m) { m.nodeType = 4; }, "node type 4 is unknown"},
      {"regression before version 3", [](HandMade& m) { m.nodeType = 3; },
       "node type 3 is unknown in format version 1"},
      {"balanced regression",
       [](HandMade& m) {
         // From version 3 on regression is a known type, so the refusal comes from the sampling
         // mode and not from the node type.
         m.version = 3;
         m.nodeType = 3;
         m.samplingMode = 3;
       },
       "samplingMode 3 of a regression forest"},
      {"no classes", [](HandMade& m) { m.numClasses = 0; }, "numClasses 0 is below 1"},
      {"negative classes", [](HandMade& m) { m.numClasses = -5; }, "numClasses -5 is below 1"},
      {"too many cost-sensitive classes",
       [](HandMade& m) {
         m.nodeType = 1;
         // One class above the largest number accepted.
         m.numClasses = 46342;
       },
       "numClasses 46342 of a cost-sensitive forest is above 46341"},
      {"negative trees", [](HandMade& m) { m.numTrees = -1; }, "numTrees -1 is below 0"},
      {"more trees than numTrees", [](HandMade& m) { m.numTrees = 0; }, nullptr},
      {"a huge tree count", [](HandMade& m) { m.treeCountDelta = 0xFFFFFFF0; }, nullptr},
      {"huge caller's bytes", [](HandMade& m) { m.userCount = uint64_t{1} << 62; }, nullptr},
      {"depth limit 63", [](HandMade& m) { m.maxDepth = 63; }, "maxDepth 63 is above 62"},
      {"sampling mode 4", [](HandMade& m) { m.samplingMode = 4; }, "samplingMode 4 is not 0 to 3"},
      {"sampling mode -1", [](HandMade& m) { m.samplingMode = -1; },
       "samplingMode -1 is not 0 to 3"},
      {"negative dimensionality", [](HandMade& m) { m.dimensionality = -1; },
       "dimensionality -1 is below 0"},
      {"trees without dimensionality", [](HandMade& m) { m.dimensionality = 0; }, nullptr},
      {"index not below numTrees", tree([](HandMade::TreeData& t) { t.index = 1; }), nullptr},
      {"repeated index",
       [](HandMade& m) {
         // With room for two trees the index 0 is in range both times, and only its repetition is
         // left to refuse.
         m.numTrees = 2;
         m.trees.push_back(m.trees[0]);
       },
       nullptr},
      {"no nodes", tree([](HandMade::TreeData& t) { t.nodes = 0; }), nullptr},
      {"2^31 nodes", tree([](HandMade::TreeData& t) { t.nodes = 0x80000000u; }), nullptr},
      {"unknown share layout", tree([](HandMade::TreeData& t) { t.layout = 2; }), nullptr},
      {"dense shares not nodes times classes", tree([](HandMade::TreeData& t) { t.shares = 5; }),
       nullptr},
      {"sparse shares beyond nodes times classes", tree([](HandMade::TreeData& t) {
         t.layout = 1;
         // Three nodes of two classes have room for 6 shares, so this is one too many.
         t.shares = 7;
       }),
       nullptr},
      {"no stored bytes", tree([](HandMade::TreeData& t) {
         t.compressed = false;
         t.block.clear();
       }),
       nullptr},
      {"stored bytes beyond the end", tree([](HandMade::TreeData& t) { t.storedDelta = 1000; }),
       nullptr},
      {"a decompression bomb", tree([](HandMade::TreeData& t) {
         // The two counts agree with each other at two classes, so comparing them finds nothing.
         // Six fields a node would make 24 GiB of content, which has to be refused by the few
         // stored bytes, before allocating.
         t.nodes = 1 << 30;
         t.shares = uint64_t{1} << 31;
       }),
       nullptr},
      {"stored bytes that are no deflate stream", tree([](HandMade::TreeData& t) {
         t.compressed = false;
         // The first bits of 0xFF name a block type that deflate reserves, so inflating fails at
         // once. The 72 bytes in the message are 18 fields of 4.
         t.block = std::vector<uint8_t>(40, 0xFF);
       }),
       "tree 0: its stored bytes are no deflate stream of its 72 bytes of content"},
      {"content checksum", tree([](HandMade::TreeData& t) { t.rightChecksum = false; }),
       "tree 0: checksum mismatch of its content"},
      {"content too short", tree([](HandMade::TreeData& t) { t.content.pop_back(); }), nullptr},
      {"content too long", tree([](HandMade::TreeData& t) { t.content.push_back(0); }), nullptr},
      {"zeros that inflate to a tree of leaves", tree([](HandMade::TreeData& t) {
         // Six zero fields a node: threshold, feature, offset, sample count and two shares. The
         // 480000 bytes compress extremely well, so their size alone is plausible; the root's
         // offset of 0 then makes it a leaf with 19999 nodes after it.
         t.nodes = 20000;
         t.shares = 40000;
         t.content.assign(size_t{20000} * 6, 0);
       }),
       "tree 0, node 0: a leaf where a subtree of 20000 nodes begins"},
      {"right child outside the tree", content(6, 90),
       "tree 0, node 0: right child 90 lies outside the tree"},
      {"a cycle back to the root", content(6, 0xFFFFFFFFu), nullptr},
      {"no room for the left child", content(6, 1), nullptr},
      {"a split of a leaf's place", content(7, 1), nullptr},
      {"a right child beyond its parent's subtree", tree([](HandMade::TreeData& t) {
         // The root's right child is node 4, which leaves nodes 1 to 3 to its left child. Node 1
         // has the offset 3 and so points at 1 + 3 = 4, inside the tree but outside its own
         // subtree.
         t.nodes = 5;
         t.shares = 10;
         // Also used for the sample counts, where 0.5 would be refused too; the expected message
         // therefore needs the links to be checked first.
         const uint32_t half = HandMade::bits(0.5f);
         t.content = {half, half, 0,    0,    0,  // thresholds
                      1,    2,    0,    0,    0,  // features
                      4,    3,    0,    0,    0,  // node 1's right child 4 is its parent's
                      half, half, half, half, half};
         t.content.insert(t.content.end(), 10, half);
       }),
       "tree 0, node 1: right child 4 lies outside its own subtree, which ends at 3"},
      {"feature not below the dimensionality", content(3, 3),
       "tree 0, node 0: feature 3 is not below the dimensionality 3"},
      {"negative feature", content(3, 0xFFFFFFFFu), nullptr},
      {"a leaf with a feature", content(4, 1), nullptr},
      {"a leaf with a threshold", content(2, HandMade::bits(1.0f)), nullptr},
      {"sparse: more shares than classes", tree([](HandMade::TreeData& t) {
         // Layout 1 has the four columns of nodes as before, then the number of stored shares of
         // each node, then the classes and then the values of those shares. Here the root claims 3
         // shares of 2 classes.
         t.layout = 1;
         t.shares = 3;
         t.content = {HandMade::bits(0.5f),
                      0,
                      0,
                      1,
                      0,
                      0,
                      2,
                      0,
                      0,
                      HandMade::bits(4),
                      HandMade::bits(1),
                      HandMade::bits(3),
                      3,
                      0,
                      0,
                      0,
                      1,
                      1,
                      1,
                      1,
                      1};
       }),
       nullptr},
      {"sparse: classes out of order", tree([](HandMade::TreeData& t) {
         t.layout = 1;
         t.shares = 2;
         // The root's two shares name class 1 before class 0.
         t.content = {HandMade::bits(0.5f),
                      0,
                      0,
                      1,
                      0,
                      0,
                      2,
                      0,
                      0,
                      HandMade::bits(4),
                      HandMade::bits(1),
                      HandMade::bits(3),
                      2,
                      0,
                      0,
                      1,
                      0,
                      HandMade::bits(0.5f),
                      HandMade::bits(0.5f)};
       }),
       nullptr},
      {"sparse: a class beyond the classes", tree([](HandMade::TreeData& t) {
         t.layout = 1;
         t.shares = 1;
         // The only stored share is of class 2, while the classes are 0 and 1.
         t.content = {HandMade::bits(0.5f),
                      0,
                      0,
                      1,
                      0,
                      0,
                      2,
                      0,
                      0,
                      HandMade::bits(4),
                      HandMade::bits(1),
                      HandMade::bits(3),
                      1,
                      0,
                      0,
                      2,
                      HandMade::bits(1)};
       }),
       nullptr},
      {"sparse: a stored share of +0", tree([](HandMade::TreeData& t) {
         t.layout = 1;
         t.shares = 1;
         // The last field, 0, is the value of the root's share of class 1. Layout 1 leaves such
         // shares out, so a stored one is refused.
         t.content = {
             HandMade::bits(0.5f), 0, 0, 1, 0, 0, 2, 0, 0, HandMade::bits(4), HandMade::bits(1),
             HandMade::bits(3),    1, 0, 0, 1, 0};
       }),
       nullptr},
      {"sparse: counts that do not sum to the stored shares", tree([](HandMade::TreeData& t) {
         t.layout = 1;
         t.shares = 1;
         // All three nodes claim no shares, yet the table says that one is stored.
         t.content = {HandMade::bits(0.5f),
                      0,
                      0,
                      1,
                      0,
                      0,
                      2,
                      0,
                      0,
                      HandMade::bits(4),
                      HandMade::bits(1),
                      HandMade::bits(3),
                      0,
                      0,
                      0,
                      1,
                      HandMade::bits(1)};
       }),
       nullptr},
      {"counted: an even number of nodes", tree([](HandMade::TreeData& t) {
         // A split has exactly two children, so a tree of n splits has 2n + 1 nodes.
         t.layout = 2;
         t.nodes = 4;
         t.shares = 2;
       }),
       "tree 0: 4 nodes, an even number, make no tree"},
      {"counted: more counts than leaves times classes", tree([](HandMade::TreeData& t) {
         // Layout 2 stores entries for leaves only. Three nodes have two leaves, and with two
         // classes that allows 4 entries.
         t.layout = 2;
         t.shares = 5;
       }),
       nullptr},
      {"counted: more entries than classes in a leaf", tree([](HandMade::TreeData& t) {
         t.layout = 2;
         t.shares = 3;
         t.content = {HandMade::bits(0.5f), 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 1, 0, 1, 1};
       }),
       nullptr},
      {"counted: a count of 0", tree([](HandMade::TreeData& t) {
         t.layout = 2;
         t.shares = 2;
         // After the nine fields of the splits come one entry for each leaf, the classes 0 and 1,
         // and the counts 0 and 3; the left leaf's count is the one refused.
         t.content = {HandMade::bits(0.5f), 0, 0, 1, 0, 0, 2, 0, 0, 1, 1, 0, 1, 0, 3};
       }),
       "tree 0, node 1: a stored entry of 0"},
      {"counted: more than 2^24 samples", tree([](HandMade::TreeData& t) {
         t.layout = 2;
         t.shares = 2;
         // The leaves hold 2^24 and 1 samples: each count passes alone, and the sum is one above
         // the limit.
         t.content = {HandMade::bits(0.5f), 0, 0, 1, 0, 0, 2, 0, 0, 1, 1, 0, 1, 1 << 24, 1};
       }),
       "tree 0: its leaves hold 16777217 samples, more than 2^24"},
      {"version 5, counted: more than 2^31 - 1 samples",
       [](HandMade& m) {
         // Version 5 has a higher limit, so the same tree needs 2147483647 + 1 samples to exceed
         // it.
         m.version = 5;
         m.trees[0].layout = 2;
         m.trees[0].shares = 2;
         m.trees[0].content = {HandMade::bits(0.5f),
                               0,
                               0,
                               1,
                               0,
                               0,
                               2,
                               0,
                               0,
                               1,
                               1,
                               0,
                               1,
                               static_cast<uint32_t>(INT32_MAX),
                               1};
       },
       "tree 0: its leaves hold 2147483648 samples, more than 2^31 - 1"},
      {"a sample count that is no whole number", content(10, HandMade::bits(0.5f)),
       "tree 0, node 1: its sample count is no whole number of 0 to 16777216"},
      {"a negative sample count", content(9, HandMade::bits(-4.0f)),
       "tree 0, node 0: its sample count is no whole number of 0 to 16777216"},
      {"a sample count above 2^24 in version 4",
       [](HandMade& m) {
         m.version = 4;
         // This is 2^25, a whole number that a float holds exactly, so only the upper bound can
         // refuse it.
         m.trees[0].content[9] = HandMade::bits(33554432.0f);
       },
       "tree 0, node 0: its sample count is no whole number of 0 to 16777216"},
      {"version 5: a sample count above 2^31 - 1",
       [](HandMade& m) {
         m.version = 5;
         // Version 5 stores the count as an integer, and this one is 2147483648, one above the
         // largest int32_t.
         m.trees[0].content[9] = 0x80000000u;
       },
       "tree 0, node 0: its sample count is no whole number of 0 to 2147483647"},
      {"many classes for a few bytes (found by the fuzz target)",
       [](HandMade& m) {
         // Two stored entries suffice for any number of classes, but the shares in memory are
         // dense: 3 nodes * 2^28 classes * 4 bytes are 3 GiB.
         m.numClasses = 1 << 28;
         m.trees[0].layout = 2;
         m.trees[0].shares = 2;
         m.trees[0].content = {HandMade::bits(0.5f), 0, 0, 1, 0, 0, 2, 0, 0, 1, 1, 0, 1, 1, 3};
       },
       nullptr},
      {"classes whose shares take 65536 times the model's bytes",
       [](HandMade& m) {
         // The dense shares would take 3 * 700000 * 4 = 8400000 bytes, for a content of 60.
         m.numClasses = 700000;
         m.trees[0].layout = 2;
         m.trees[0].shares = 2;
         m.trees[0].content = {HandMade::bits(0.5f), 0, 0, 1, 0, 0, 2, 0, 0, 1, 1, 0, 1, 1, 3};
       },
       nullptr},
      {"caller's bytes that would buy a forest of many classes",
       [](HandMade& m) {
         m.numClasses = 1 << 20;
         // Shares of 12 MiB are claimed here. The 64 bytes make the file longer, but must not
         // raise what the forest may take.
         m.userCount = 64;
         m.trees[0].layout = 2;
         m.trees[0].shares = 2;
         m.trees[0].content = {HandMade::bits(0.5f), 0, 0, 1, 0, 0, 2, 0, 0, 1, 1, 0, 1, 1, 3};
       },
       nullptr},
      {"version 2: unknown tree flags",
       [](HandMade& m) {
         m.version = 2;
         m.trees[0].flags = 2;
       },
       "tree 0: flags 2 are unknown"},
      {"version 2: an importance not in the content",
       [](HandMade& m) {
         m.version = 2;
         // The flag promises three doubles at the end, 24 bytes that the 72 bytes of content do
         // not have.
         m.trees[0].flags = 1;
       },
       nullptr},
      {"version 4: an unknown threshold rule",
       [](HandMade& m) {
         m.version = 4;
         m.thresholdRule = 2;
       },
       "thresholdRule 2 is unknown"},
      {"version 6: an unknown feature rule",
       [](HandMade& m) {
         m.version = 6;
         m.featureRule = 2;
       },
       "featureRule 2 is unknown"},
      {"bytes after the end", [](HandMade& m) { m.trailing = {0}; },
       "1 byte after the end of the model"},
  };
  // Everything below starts from this model, so it has to load before any refusal means something.
  HandMade valid;
  valid.trees.push_back(HandMade::smallTree());
  ASSERT_EQ(refusal(valid.bytes()), "");
  // The two calls make equal vectors that both live to the end of the statement, so the size of
  // one fits the data of the other.
  const LoadedModel loaded = deserialize(valid.bytes().data(), valid.bytes().size());
  EXPECT_EQ(loaded.forest->trees()[0]->numNodes(), 3);
  // Version 2 of the same: the data's fingerprint, and the tree's importance after its
  // predictions (three doubles, one per feature).
  HandMade second = valid;
  second.version = 2;
  second.trees[0].flags = 1;
  // One gain per feature; the root splits on feature 1, hence the 2.5 there. Each double goes in
  // as two fields, the low half first, as little-endian order wants it.
  for (const double gain : {0.0, 2.5, 0.0}) {
    uint64_t bits;
    std::memcpy(&bits, &gain, sizeof bits);
    second.trees[0].content.push_back(static_cast<uint32_t>(bits));
    second.trees[0].content.push_back(static_cast<uint32_t>(bits >> 32));
  }
  const std::vector<uint8_t> secondBytes = second.bytes();
  const LoadedModel fromSecond = deserialize(secondBytes.data(), secondBytes.size());
  EXPECT_EQ(fromSecond.forest->fingerprint(), 7u);
  EXPECT_EQ(fromSecond.forest->trees()[0]->importance(), (std::vector<double>{0.0, 2.5, 0.0}));
  EXPECT_TRUE(loaded.forest->trees()[0]->importance().empty());  // version 1 had none
  // Version 4: the threshold rule after the fingerprint; older versions' forests are of
  // random thresholds.
  HandMade third = second;
  // The flag and the importance are carried over from version 2, and thresholdRule's default of 1
  // is now written.
  third.version = 4;
  const std::vector<uint8_t> thirdBytes = third.bytes();
  const LoadedModel fromThird = deserialize(thirdBytes.data(), thirdBytes.size());
  EXPECT_EQ(fromThird.forest->params().thresholdRule, "best");
  EXPECT_EQ(fromThird.forest->trees()[0]->importance(), (std::vector<double>{0.0, 2.5, 0.0}));
  EXPECT_EQ(fromSecond.forest->params().thresholdRule, "random");
  // Version 6: the feature rule after the threshold rule, and whole sample counts (version
  // 5); older versions' forests draw with replacement.
  HandMade sixth = third;
  sixth.version = 6;
  // The three sample counts change from the bits of a float to an integer: the field for 4.0f
  // becomes a plain 4.
  for (const size_t at : {9, 10, 11}) {
    float count;
    std::memcpy(&count, &third.trees[0].content[at], sizeof count);
    sixth.trees[0].content[at] = static_cast<uint32_t>(count);
  }
  const std::vector<uint8_t> sixthBytes = sixth.bytes();
  const LoadedModel fromSixth = deserialize(sixthBytes.data(), sixthBytes.size());
  EXPECT_EQ(fromSixth.forest->params().featureRule, "distinct");
  EXPECT_EQ(fromSixth.forest->params().thresholdRule, "best");
  EXPECT_EQ(fromSixth.forest->trees()[0]->nodes().sampleCounts, (std::vector<int32_t>{4, 1, 3}));
  EXPECT_EQ(fromThird.forest->params().featureRule, "replacement");
  // The same tree as leaf counts: one sample of class 0 left, three of class 1 right.
  HandMade counted = valid;
  counted.trees[0].layout = 2;
  counted.trees[0].shares = 2;
  // Nine fields of the splits, then one entry for each of the two leaves, their classes 0 and 1,
  // and their counts 1 and 3.
  counted.trees[0].content = {HandMade::bits(0.5f), 0, 0, 1, 0, 0, 2, 0, 0, 1, 1, 0, 1, 1, 3};
  const std::vector<uint8_t> countedBytes = counted.bytes();
  const LoadedModel fromCounts = deserialize(countedBytes.data(), countedBytes.size());
  const TreeNodes& nodes = fromCounts.forest->trees()[0]->nodes();
  // No node's sample count is stored in this layout. The loader adds up the leaves, 1 + 3 = 4 for
  // the root, and gets its shares as 1/4 and 3/4.
  EXPECT_EQ(nodes.sampleCounts, (std::vector<int32_t>{4, 1, 3}));
  EXPECT_EQ(nodes.shares, (std::vector<float>{0.25f, 0.75f, 1, 0, 0, 1}));
  // Version 5: sample counts as whole numbers (here beyond 2^24), and counted leaves of as
  // many samples; the shares are single-precision counts over their single-precision sum.
  HandMade fifth = valid;
  fifth.version = 5;
  // 16777219 has no exact float, so a loader that passed it through one would show here.
  fifth.trees[0].content[9] = (1u << 24) + 3;
  fifth.trees[0].content[10] = 1;
  fifth.trees[0].content[11] = (1u << 24) + 2;
  const std::vector<uint8_t> fifthBytes = fifth.bytes();
  EXPECT_EQ(
      deserialize(fifthBytes.data(), fifthBytes.size()).forest->trees()[0]->nodes().sampleCounts,
      (std::vector<int32_t>{(1 << 24) + 3, 1, (1 << 24) + 2}));
  HandMade countedFifth = counted;
  countedFifth.version = 5;
  // Field 14 is the right leaf's count, the last of the content.
  countedFifth.trees[0].content[14] = (1u << 24) + 2;
  const std::vector<uint8_t> countedFifthBytes = countedFifth.bytes();
  const LoadedModel fromCountedFifth =
      deserialize(countedFifthBytes.data(), countedFifthBytes.size());
  const TreeNodes& many = fromCountedFifth.forest->trees()[0]->nodes();
  EXPECT_EQ(many.sampleCounts, (std::vector<int32_t>{(1 << 24) + 3, 1, (1 << 24) + 2}));
  // 16777218 is exact as a float, but adding 1 gives 16777219, which rounds to 16777220. The
  // expected shares are divided by that rounded sum and must match to the last bit.
  const float manyOnes = static_cast<float>((1 << 24) + 2);
  EXPECT_EQ(many.shares, (std::vector<float>{1.0f / (1.0f + manyOnes), manyOnes / (1.0f + manyOnes),
                                             1, 0, 0, 1}));
  for (const Case& c : cases) {
    // A fresh copy for each case, so that no edit reaches the next one.
    HandMade m = valid;
    c.edit(m);
    const std::vector<uint8_t> bytes = m.bytes();
    expectRefused(bytes, c.what);
    // The exact text is compared only where the case gives one; elsewhere several checks could
    // rightly be the first to refuse.
    if (c.message != nullptr) {
      EXPECT_EQ(refusal(bytes), c.message) << c.what;
    }
  }
}

// Inputs the fuzz target ran out of memory or crashed on, as it found them (they were
// made by a fuzzing build, which believes the checksums; here a checksum may refuse them
// first, and the table above has each one made right).
TEST(ModelDamage, WhatTheFuzzTargetFoundIsRefused) {
  for (const char* name : {"oom-many-classes.tvf"}) {
    const std::string bytes =
        fileText(std::string(TARVIC_SOURCE_DIR) + "/dump/testdata/fuzz/" + name, false);
    // Empty bytes would be refused as well, so a missing file would otherwise pass unnoticed.
    ASSERT_FALSE(bytes.empty()) << name;
    expectRefused(std::vector<uint8_t>(bytes.begin(), bytes.end()), name);
  }
}

// Every golden file with one count of its header or first tree made huge: refused, with
// the checksums right, before anything of the size it claims is allocated (but a huge
// numTrees, of which the file holds a few trees).
TEST(ModelDamage, HostileHeadersOfTheGoldenFilesAreRefused) {
  for (const int version : {1, 2}) {
    for (const char* nodeType : {"classification", "costsensitive", "costsensitivenaive"}) {
      const std::string name =
          "model_v" + std::to_string(version) + "_" + std::string(nodeType) + ".tvf";
      const std::string golden =
          fileText(std::string(TARVIC_SOURCE_DIR) + "/dump/testdata/" + name, false);
      ASSERT_FALSE(golden.empty()) << name;
      const std::vector<HostileModel> models =
          hostileModels(std::vector<uint8_t>(golden.begin(), golden.end()));
      // Fixes the number of variants, so that one dropped from hostileModels cannot go unseen.
      EXPECT_EQ(models.size(), 8u) << name;
      // `loads` marks the variant whose huge count is legal; it must load, and within the same
      // bound of memory.
      for (const HostileModel& m : models) expectRefused(m.bytes, name + ", " + m.name, m.loads);
    }
  }
}

// A chain of 63 splits, each a right child's left spine: the last split lies at depth 62.
TEST(ModelDamage, SplitsDeeperThan62LevelsAreRefused) {
  // The deepest chain that is accepted, and the one with a single split more.
  for (const uint32_t splits : {62u, 63u}) {
    HandMade m;
    HandMade::TreeData t;
    // Each split adds a leaf and the next node: 62 splits make 125 nodes, 63 make 127.
    t.nodes = 2 * splits + 1;
    t.shares = uint64_t{t.nodes} * 2;
    // Zero in the first three columns makes a node a leaf, so only the splits need filling in.
    std::vector<uint32_t> thresholds(t.nodes, 0), features(t.nodes, 0), offsets(t.nodes, 0),
        counts(t.nodes, HandMade::bits(1)), shares(t.nodes * 2, HandMade::bits(0.5f));
    // Node 2k splits; its left child 2k + 1 is a leaf, its right child 2k + 2 the next split.
    for (uint32_t k = 0; k < splits; ++k) {
      thresholds[2 * k] = HandMade::bits(0.5f);
      // An offset of 2 leaves exactly one place, node 2k + 1, for the left subtree.
      offsets[2 * k] = 2;
    }
    // The order of the columns is that of the content, with two shares for each node at the end.
    for (const auto* column : {&thresholds, &features, &offsets, &counts, &shares}) {
      t.content.insert(t.content.end(), column->begin(), column->end());
    }
    // The highest maxDepth the header may have, so a refusal can only come from the tree itself.
    m.maxDepth = 62;
    m.trees.push_back(t);
    const std::string message = refusal(m.bytes());
    if (splits == 62) {
      EXPECT_EQ(message, "");
    } else {
      // The 63rd split has k = 62 and is therefore node 2 * 62 = 124, at depth 62.
      EXPECT_EQ(message, "tree 0, node 124: a split below depth 61, deeper than 62 levels");
    }
  }
}

}  // namespace
}  // namespace tarvic
