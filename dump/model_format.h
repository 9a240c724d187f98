// The model format: a forest as bytes that any build reads back into the same forest, bit
// for bit (docs/model-format.md describes it field by field). One byte order and fixed
// field widths everywhere; every tree compressed on its own (raw deflate), in parallel;
// CRC-32 checksums of the header, of every tree's content and of every byte. The reader
// believes nothing it has not checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ensemble.h"

namespace tarvic {

// The newest format version this build writes and reads (it reads every earlier one).
inline constexpr uint32_t kModelFormatVersion = 6;
// A forest is written in the oldest version from this one on that holds it: its node type
// (NodeType::modelVersion), its threshold rule (version 4 for the best thresholds) and its
// feature rule (version 6 for distinct draws).
// Version 2 for the first three types' forests of random thresholds and version 3 for
// regression's, whose bytes so stay what they were; version 4 for best-split forests;
// version 5 for forests of more than 2^24 samples in a node; version 6 for forests of
// distinct feature draws.
inline constexpr uint32_t kOldestWrittenVersion = 2;

// The format version that serialize writes a forest of these parameters in, where no node
// holds more than 2^24 samples.
uint32_t writtenVersion(const Params& params);
// The format version that serialize writes the forest in: version 5 where a node holds more
// than 2^24 samples (whole sample counts, which a float holds exactly only up to there).
uint32_t writtenVersion(const Ensemble& forest);

// The compressor whose output the golden files of the tests hold, byte for byte. Another
// version of it reads every file, but may write other bytes.
inline constexpr const char* kPinnedZlibVersion = "1.2.13";

// Bytes that are not a valid model: what is wrong and where ("truncated at byte 1040 of
// 2311", "tree 3, node 17: right child 90 lies outside the tree").
class ModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A forest's serialized bytes, made in parts (the trees compressed in parallel) and joined
// only where they go.
class SerializedModel {
 public:
  size_t size() const;
  // Writes the size() bytes, in order.
  void copyTo(uint8_t* out) const;
  std::vector<uint8_t> bytes() const;

  // The parts, in file order.
  std::vector<uint8_t> head;  // magic, version, header, tree table, header checksum
  std::vector<uint8_t> userBytes;
  std::vector<std::vector<uint8_t>> blocks;  // the compressed trees
  std::vector<uint8_t> tail;                 // the checksum of every byte before it
};

// The forest with the caller's bytes, which travel with it unread.
SerializedModel serialize(const Ensemble& forest, const uint8_t* userBytes, size_t userCount);

struct LoadedModel {
  std::unique_ptr<Ensemble> forest;
  std::vector<uint8_t> userBytes;
};

// A model read in parts (a file): the head (preamble, header, tree table and their
// checksum) is read and checked before the rest. modelHeadSize gives the head's bytes
// from the model's first min(size, kModelHeadStart) bytes, of a model of `size` bytes in
// all; checkModelHead checks that head (its fields, that the model has exactly `size`
// bytes, and the memory of its forest). Both throw what deserialize throws.
inline constexpr size_t kModelHeadStart = 88;
uint64_t modelHeadSize(const uint8_t* first, uint64_t size);
void checkModelHead(const uint8_t* head, uint64_t size);

// A new forest from a model's bytes, of any version this build reads. Throws ModelError
// for bytes that are not a valid model, SizeError or std::bad_alloc where its forest would
// not fit in memory; allocates nothing that the bytes do not account for.
LoadedModel deserialize(const uint8_t* bytes, size_t size);

}  // namespace tarvic
