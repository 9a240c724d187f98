// The model format's bytes: little-endian fields of fixed widths, CRC-32 checksums and each
// tree's raw deflate block. Private to dump/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tarvic::model {

// A count or position as the messages of damaged models write it.
inline std::string text(uint64_t n) { return std::to_string(n); }

// A fuzzing build believes the checksums, so that its mutations reach the checks behind
// them; every other build checks them.
#if defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
inline constexpr bool kChecksChecksums = false;
#else
inline constexpr bool kChecksChecksums = true;
#endif

constexpr bool littleEndianHost() {
#if defined(__BYTE_ORDER__)
  return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
#else
  return true;  // MSVC's targets
#endif
}

inline uint32_t bitsOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

inline float floatOf(uint32_t bits) {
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

// A column of 4-byte little-endian fields, read where it lies.
class Column {
 public:
  Column(const uint8_t* data, uint64_t first) : at_(data + static_cast<size_t>(first)) {}
  uint32_t operator[](uint64_t i) const {
    const uint8_t* b = at_ + static_cast<size_t>(4 * i);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  }

 private:
  const uint8_t* at_;
};

// The CRC-32 of `size` bytes, continued from `crc` (0 to begin).
uint32_t checksum(uint32_t crc, const uint8_t* data, size_t size);

// The most bytes raw deflate makes of one stored byte (258 bytes per two-bit code), and
// what a valid stream's end may add.
inline constexpr uint64_t kMostInflation = 1032;
inline constexpr uint64_t kInflationSlack = 64;

// The raw deflate block of some bytes.
std::vector<uint8_t> compress(const std::vector<uint8_t>& content);

// Inflates a block into exactly `size` bytes; false where the block is no raw deflate
// stream of that many bytes.
bool inflateBlock(const uint8_t* block, uint64_t stored, uint8_t* content, uint64_t size);

}  // namespace tarvic::model
