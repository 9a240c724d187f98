// Hostile headers: a valid model with one count of its header or first table line made
// huge (or as large as an older, laxer loader let it be), and its checksums made right, so
// that only the loader's checks of the counts stand between the bytes and the memory they
// claim. The damage tests load them; the fuzz target starts from them too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dump/model_bytes.h"
#include "dump/model_format.h"

namespace tarvic::testing {

struct HostileModel {
  std::string name;
  std::vector<uint8_t> bytes;
  bool loads;  // a valid model still (a few trees of a huge forest), which costs no more
};

namespace hostile {

inline uint32_t u32At(const std::vector<uint8_t>& b, size_t at) {
  return model::Reader(b.data() + at).u32();
}

inline void put(std::vector<uint8_t>& b, size_t at, uint64_t value, size_t width) {
  for (size_t k = 0; k < width; ++k) b[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

// The header checksum after `headEnd` bytes and the checksum of every byte, made right.
inline void rightChecksums(std::vector<uint8_t>& b, size_t headEnd) {
  put(b, headEnd - 4, model::checksum(0, b.data(), headEnd - 4), 4);
  put(b, b.size() - 4, model::checksum(0, b.data(), b.size() - 4), 4);
}

}  // namespace hostile

// The hostile headers of a valid model's bytes (of any version).
inline std::vector<HostileModel> hostileModels(const std::vector<uint8_t>& valid) {
  using hostile::put;
  using hostile::u32At;
  const uint32_t version = u32At(valid, 8);
  const size_t header = 12;
  const size_t table = header + (version >= 2 ? 64 : 56);
  const size_t entry = version >= 2 ? 40 : 36;
  const uint32_t trees = u32At(valid, header + 44);
  const size_t headEnd = table + trees * entry + 4;
  uint64_t nodes = 0;
  for (uint32_t t = 0; t < trees; ++t) nodes += u32At(valid, table + t * entry + 8);
  // The class count whose shares take about 65536 times the model's bytes: what the
  // loader once let a model claim.
  const uint64_t laxClasses = nodes == 0 ? 1 : (uint64_t{1} << 16) * valid.size() / (4 * nodes);
  struct Edit {
    const char* name;
    size_t at;  // 0: no such field in this model
    uint64_t value;
    size_t width;
    bool loads = false;
  };
  const size_t first = trees > 0 ? table : 0;
  const Edit edits[] = {
      {"classes-2^31-1", header + 4, 0x7FFFFFFF, 4},
      {"classes-at-the-old-limit", header + 4, laxClasses > 0x7FFFFFFF ? 0x7FFFFFFF : laxClasses,
       4},
      {"trees-2^31-1", header + 8, 0x7FFFFFFF, 4, true},
      {"tree-count-2^32-1", header + 44, 0xFFFFFFFF, 4},
      {"caller-bytes-2^62", header + 48, uint64_t{1} << 62, 8},
      {"nodes-2^31-1", first == 0 ? 0 : first + 8, 0x7FFFFFFF, 4},
      {"shares-2^60", first == 0 ? 0 : first + 16, uint64_t{1} << 60, 8},
      {"stored-bytes-2^40", first == 0 ? 0 : first + 24, uint64_t{1} << 40, 8},
  };
  std::vector<HostileModel> models;
  for (const Edit& e : edits) {
    if (e.at == 0) continue;
    std::vector<uint8_t> bytes = valid;
    put(bytes, e.at, e.value, e.width);
    hostile::rightChecksums(bytes, headEnd);
    models.push_back({e.name, bytes, e.loads});
  }
  return models;
}

}  // namespace tarvic::testing
