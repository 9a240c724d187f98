#include "core/threads.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace tarvic {

namespace {

std::atomic<int32_t> chosenThreads{0};  // 0: the runtime's default

constexpr uint64_t kMegabyte = uint64_t{1} << 20;

// OMP_STACKSIZE as the runtimes read it; 0 when it is not set or not valid.
uint64_t stackSizeVariable() {
  const char* text = std::getenv("OMP_STACKSIZE");
  if (text == nullptr) return 0;
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  char* end = nullptr;
  const unsigned long long number = std::strtoull(text, &end, 10);
  if (end == text) return 0;
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  uint64_t unit = 1024;
  switch (std::toupper(static_cast<unsigned char>(*end))) {
    case '\0':
      break;
    case 'B':
      unit = 1;
      break;
    case 'K':
      unit = 1024;
      break;
    case 'M':
      unit = kMegabyte;
      break;
    case 'G':
      unit = kMegabyte << 10;
      break;
    default:
      return 0;
  }
  return number > UINT64_MAX / unit ? UINT64_MAX : number * unit;
}

uint64_t systemStackBytes() {
#if defined(_WIN32)
  // A thread made without a size gets the program's stack reserve.
  const auto* image = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  return nt->OptionalHeader.SizeOfStackReserve;
#elif defined(__GLIBC__)
  pthread_attr_t attributes;
  size_t size = 0;
  if (pthread_getattr_default_np(&attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
  }
  return size > 0 ? size : 8 * kMegabyte;
#else
  return 8 * kMegabyte;
#endif
}

// The smaller of the physical memory and what this process may address.
uint64_t memoryBytes() {
#if defined(_WIN32)
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status) == 0) return uint64_t{1} << 31;
  return std::min<uint64_t>(status.ullTotalPhys, status.ullTotalVirtual);
#else
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  uint64_t bytes = pages > 0 && pageSize > 0
                       ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)
                       : uint64_t{1} << 31;
  if constexpr (sizeof(void*) == 4) bytes = std::min(bytes, uint64_t{3} << 30);
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    bytes = std::min<uint64_t>(bytes, limit.rlim_cur);
  }
  return bytes;
#endif
}

}  // namespace

int32_t threadLimit(int32_t processors, uint64_t stackBytes, uint64_t memoryBytes) {
  const int64_t byProcessors = std::max<int64_t>(
      int64_t{kThreadsPerProcessor} * std::max(processors, 1), kThreadsAnyMachine);
  const uint64_t byMemory = memoryBytes / 4 / std::max<uint64_t>(stackBytes, 1);
  const int64_t limit = std::min<int64_t>(
      byProcessors, static_cast<int64_t>(std::min<uint64_t>(byMemory, uint64_t{INT32_MAX})));
  return static_cast<int32_t>(std::max<int64_t>(limit, 1));
}

uint64_t workerStackBytes() {
  const uint64_t chosen = stackSizeVariable();
  return chosen > 0 ? chosen : systemStackBytes();
}

int32_t maxThreadCount() {
  return threadLimit(omp_get_num_procs(), workerStackBytes(), memoryBytes());
}

int32_t defaultThreadCount() { return omp_get_max_threads(); }

int32_t threadCount() {
  const int32_t chosen = chosenThreads.load(std::memory_order_relaxed);
  return chosen > 0 ? chosen : defaultThreadCount();
}

void setThreadCount(int32_t n) { chosenThreads.store(n > 0 ? n : 0, std::memory_order_relaxed); }

}  // namespace tarvic
