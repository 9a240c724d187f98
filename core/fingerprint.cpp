#include "core/fingerprint.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/random.h"
#include "core/threads.h"

namespace tarvic {

namespace {

// Words of 8 bytes per block; a block is hashed by one thread.
constexpr size_t kBlockWords = size_t{1} << 16;
// Fewer words than this are hashed on the calling thread.
constexpr size_t kSerialWords = size_t{1} << 20;

constexpr uint64_t kMultiplier = 0xD6E8FEB86659FD93ull;

// One lane's step: every bit of the word reaches every bit of the lane.
inline uint64_t absorb(uint64_t lane, uint64_t word) {
  lane = (lane ^ word) * kMultiplier;
  return lane ^ (lane >> 32);
}

// The hash of words of 8 bytes (little-endian), four lanes side by side, joined in order.
uint64_t hashWords(const unsigned char* bytes, size_t words, uint64_t salt) {
  uint64_t lanes[4] = {salt, salt + kRandomGamma, salt + 2 * kRandomGamma, salt + 3 * kRandomGamma};
  size_t w = 0;
  for (; w + 4 <= words; w += 4) {
    for (int k = 0; k < 4; ++k) {
      uint64_t word;
      std::memcpy(&word, bytes + 8 * (w + static_cast<size_t>(k)), 8);
      lanes[k] = absorb(lanes[k], word);
    }
  }
  for (; w < words; ++w) {
    uint64_t word;
    std::memcpy(&word, bytes + 8 * w, 8);
    lanes[0] = absorb(lanes[0], word);
  }
  uint64_t h = words;
  for (const uint64_t lane : lanes) h = mixState(h ^ mixState(lane));
  return h;
}

// The hash of a matrix's shape and bytes.
uint64_t hashMatrix(const MatrixView& m, uint64_t salt) {
  const size_t bytes = static_cast<size_t>(std::max(m.rows(), 0)) *
                       static_cast<size_t>(std::max(m.cols(), 0)) * sizeof(float);
  const auto* data = reinterpret_cast<const unsigned char*>(m.data());
  const size_t words = bytes / 8;
  const size_t blocks = (words + kBlockWords - 1) / kBlockWords;
  std::vector<uint64_t> hashes(blocks);
  const auto hashBlock = [&](size_t b) {
    const size_t first = b * kBlockWords;
    hashes[b] = hashWords(data + 8 * first, std::min(kBlockWords, words - first), salt + b);
  };
  if (words < kSerialWords || threadCount() == 1) {
    for (size_t b = 0; b < blocks; ++b) hashBlock(b);
  } else {
    const auto count = static_cast<int64_t>(blocks);
#pragma omp parallel for schedule(static) num_threads(threadCount())
    for (int64_t b = 0; b < count; ++b) hashBlock(static_cast<size_t>(b));
  }
  uint64_t h = mixState(salt ^ (static_cast<uint64_t>(static_cast<uint32_t>(m.rows())) << 32 |
                                static_cast<uint32_t>(m.cols())));
  for (const uint64_t block : hashes) h = mixState(h ^ block);
  // The bytes after the last whole word (one float at most).
  for (size_t at = 8 * words; at < bytes; ++at) h = mixState(h ^ data[at]);
  return h;
}

}  // namespace

uint64_t dataFingerprint(const MatrixView& X, const MatrixView& labels) {
  const uint64_t h = mixState(hashMatrix(X, 0x5851F42D4C957F2Dull) ^
                              mixState(hashMatrix(labels, 0x14057B7EF767814Full)));
  return h == 0 ? 1 : h;
}

}  // namespace tarvic
