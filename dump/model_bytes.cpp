#include "dump/model_bytes.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

namespace tarvic::model {

namespace {

// zlib's run-length strategy (matches of the byte before only), measured on the
// benchmark's forests of 100 trees (letter, synth_b40; all samples and bootstrap): 10 to
// 12 % larger files than level 4 of the default strategy, at 60 % of its time; the
// default at level 1 is as large and a fifth slower. The content's columns of 4-byte
// fields with their runs of zero bytes leave little for longer matches.
constexpr int kCompressionLevel = 1;
constexpr int kCompressionStrategy = Z_RLE;
// deflate and inflate take at most this many bytes per call.
constexpr size_t kStreamChunk = size_t{1} << 30;

}  // namespace

uint32_t checksum(uint32_t crc, const uint8_t* data, size_t size) {
  while (size > 0) {
    const size_t part = std::min(size, kStreamChunk);
    crc = static_cast<uint32_t>(crc32_z(crc, data, part));
    data += part;
    size -= part;
  }
  return crc;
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

}  // namespace tarvic::model
