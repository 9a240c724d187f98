// A hint to fetch the cache line of an address that a loop will read soon: the compiler's
// builtin, which changes no result and is the same on every instruction set (so not a
// kernel); no hint where the compiler has none.
#pragma once

#include <cstddef>

namespace tarvic {

inline void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// prefetch for every cache line of `bytes` bytes from `from` on.
inline void prefetchBytes(const void* from, std::ptrdiff_t bytes) {
  const char* first = static_cast<const char*>(from);
  for (std::ptrdiff_t b = 0; b < bytes; b += 64) prefetch(first + b);
  if (bytes > 0) prefetch(first + bytes - 1);  // the last line, where `from` starts a line late
}

}  // namespace tarvic
