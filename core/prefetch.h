// A hint to fetch the cache line of an address that a loop will read soon.
#pragma once

#if defined(_MSC_VER) && !defined(__clang__) && (defined(_M_IX86) || defined(_M_X64))
#include <xmmintrin.h>
#endif

#include <cstddef>

namespace tarvic {

inline void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#elif defined(_MSC_VER) && (defined(_M_IX86) || defined(_M_X64))
  _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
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
