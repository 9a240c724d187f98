/*
 * Estimates how much memory the process can still obtain and refuses requests beyond it before
 * they are allocated. availableMemoryBytes asks the system on each call and lowers the answer to
 * the cap set by capAvailableMemory. requireMemory throws on a request that does not fit, while
 * fitsInMemory only answers, using a figure its caller supplies. On systems other than Windows,
 * kSizeOverflow also stands for a figure that could not be read.
 */
#include "core/sizes.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace tarvic {

namespace {

#if !defined(_WIN32)
// A "Name:   123 kB" line of a /proc file, in bytes; kSizeOverflow where it is missing.
uint64_t procBytes(const char* path, const char* name) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return kSizeOverflow;
  char line[256];
  uint64_t bytes = kSizeOverflow;
  const size_t length = std::strlen(name);
  while (std::fgets(line, sizeof line, file) != nullptr) {
    unsigned long long kilobytes = 0;
    // The colon must follow the name directly, so a longer name with the same beginning does not
    // match.
    if (std::strncmp(line, name, length) == 0 && line[length] == ':' &&
        std::sscanf(line + length + 1, "%llu", &kilobytes) == 1) {
      bytes = sizeProduct(kilobytes, 1024);
      break;
    }
  }
  std::fclose(file);
  return bytes;
}
#endif

}  // namespace

namespace {
std::atomic<uint64_t> memoryCap{kSizeOverflow};
}  // namespace

// Can only lower what availableMemoryBytes reports, since the cap enters through a minimum. A
// later call replaces the earlier cap.
void capAvailableMemory(uint64_t bytes) { memoryCap = bytes; }

bool addressable(uint64_t bytes) {
  return bytes <= static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
}

uint64_t availableMemoryBytes() {
  const uint64_t cap = memoryCap;
#if defined(_WIN32)
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return cap;
  // What may still be committed, within the address space left to the process.
  return std::min<uint64_t>({status.ullAvailPageFile, status.ullAvailVirtual, cap});
#else
  uint64_t free = kSizeOverflow;
  const uint64_t available = procBytes("/proc/meminfo", "MemAvailable");
  if (available != kSizeOverflow) {
    const uint64_t swap = procBytes("/proc/meminfo", "SwapFree");
    // Swap that cannot be read counts as none, so the estimate errs low.
    free = sizeSum(available, swap == kSizeOverflow ? 0 : swap);
  } else {
    // Without a MemAvailable line, the free physical pages times the page size serve instead.
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) free = sizeProduct(sizeOf(pages), sizeOf(pageSize));
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const uint64_t used = procBytes("/proc/self/status", "VmSize");
    const uint64_t most = static_cast<uint64_t>(limit.rlim_cur);
    // An address space limit of 8 GiB with 3 GiB in use leaves 5 GiB, however much memory is free.
    // If the use is unknown or above the limit, nothing is left.
    const uint64_t left = used == kSizeOverflow || used > most ? 0 : most - used;
    if (left < free) free = left;
  }
  return std::min(free, cap);
#endif
}

bool fitsInMemory(uint64_t bytes, uint64_t available) {
  // A request below kMemoryAskedFrom fits whatever `available` says.
  return addressable(bytes) && (bytes < kMemoryAskedFrom || bytes <= available);
}

void requireMemory(uint64_t bytes, const std::string& what) {
  if (!addressable(bytes)) {
    throw SizeError(what + " would take more memory than this build can address.");
  }
  // The size test comes first, so small requests skip the system query, which may open /proc
  // files.
  if (bytes >= kMemoryAskedFrom && bytes > availableMemoryBytes()) throw std::bad_alloc();
}

}  // namespace tarvic
