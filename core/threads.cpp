#include "core/threads.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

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

// The workers of runPiecesWith. A job is published in `word_` as its generation (the high
// 32 bits) and the next piece to take (the low 32 bits): a thread takes piece n only by
// moving the word from (g, n) to (g, n + 1), so a worker that comes late, after its job
// ended, cannot take a piece of the next one. A job's fields are written while the word
// holds its generation with no piece open (kClosed), and read after a piece of it is
// taken: until every piece has run they do not change.
class PiecePool {
 public:
  void run(int64_t count, int32_t threads, PieceBody body);
  void end();

 private:
  static constexpr uint64_t kClosed = 0xffffffffu;
  // A caller's turns given up on the last pieces before it sleeps (every one a few us).
  static constexpr int32_t kCallerSpins = 32;

  void startWorkers(size_t count);
  void workerLoop();
  // Takes and runs pieces of job `generation` while it has any; slot < 0: a worker that
  // has none yet, and takes one when it finds a piece to run.
  void work(uint32_t generation, int32_t slot);
  void record(int64_t piece);

  std::mutex mutex_;
  std::condition_variable wake_;      // workers, for a job or the end
  std::condition_variable finished_;  // the caller, for its last pieces
  std::vector<std::thread> workers_;
  bool stopping_ = false;
  std::atomic<uint32_t> published_{0};  // the newest job's generation, written under mutex_
  std::atomic<uint64_t> word_{kClosed};
  std::atomic<int64_t> count_{0};
  std::atomic<int32_t> slots_{0};
  std::atomic<int32_t> nextSlot_{0};
  std::atomic<void*> context_{nullptr};
  std::atomic<void (*)(void*, int64_t, int32_t)> call_{nullptr};
  std::atomic<int64_t> done_{0};
  std::atomic<bool> busy_{false};
  uint32_t generation_ = 0;  // the calling thread's, while it holds busy_
  std::mutex failureMutex_;
  int64_t failedPiece_ = 0;
  std::exception_ptr failure_;
};

void PiecePool::record(int64_t piece) {
  const std::lock_guard<std::mutex> lock(failureMutex_);
  if (failure_ == nullptr || piece < failedPiece_) {
    failure_ = std::current_exception();
    failedPiece_ = piece;
  }
}

void PiecePool::work(uint32_t generation, int32_t slot) {
  for (;;) {
    uint64_t word = word_.load(std::memory_order_acquire);
    if (static_cast<uint32_t>(word >> 32) != generation) return;
    const int64_t count = count_.load(std::memory_order_acquire);
    const uint64_t piece = word & kClosed;
    if (piece >= static_cast<uint64_t>(count)) return;
    // A slot drawn after the job opened is the job's (or a later job's, whose word then
    // refuses this one's pieces).
    if (slot < 0) slot = nextSlot_.fetch_add(1, std::memory_order_relaxed);
    if (slot >= slots_.load(std::memory_order_relaxed)) return;
    if (!word_.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel)) continue;
    try {
      call_.load(std::memory_order_relaxed)(context_.load(std::memory_order_relaxed),
                                            static_cast<int64_t>(piece), slot);
    } catch (...) {
      record(static_cast<int64_t>(piece));
    }
    if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
      { const std::lock_guard<std::mutex> lock(mutex_); }
      finished_.notify_all();
    }
  }
}

void PiecePool::workerLoop() {
  uint32_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || published_.load() != seen; });
      if (stopping_) return;
      seen = published_.load();
    }
    work(seen, -1);
  }
}

void PiecePool::startWorkers(size_t count) {
  const std::lock_guard<std::mutex> lock(mutex_);
  while (workers_.size() < count) workers_.emplace_back([this] { workerLoop(); });
}

void PiecePool::run(int64_t count, int32_t threads, PieceBody body) {
  if (count <= 0) return;
  const auto team = static_cast<int32_t>(std::min<int64_t>(threads, count));
  bool idle = false;
  if (team <= 1 || omp_in_parallel() != 0 || count >= static_cast<int64_t>(kClosed) ||
      !busy_.compare_exchange_strong(idle, true)) {
    std::exception_ptr failure;
    for (int64_t piece = 0; piece < count; ++piece) {
      try {
        body.call(body.context, piece, 0);
      } catch (...) {
        if (failure == nullptr) failure = std::current_exception();
      }
    }
    if (failure != nullptr) std::rethrow_exception(failure);
    return;
  }
  struct Release {
    std::atomic<bool>& busy;
    ~Release() { busy.store(false, std::memory_order_release); }
  } release{busy_};
  try {
    startWorkers(static_cast<size_t>(team - 1));
  } catch (...) {
    // Fewer workers than asked for (the system has no more threads): the pieces still run.
  }
  const uint32_t generation = ++generation_;
  word_.store(uint64_t{generation} << 32 | kClosed);
  count_.store(count);
  slots_.store(team);
  nextSlot_.store(1);
  done_.store(0);
  context_.store(body.context);
  call_.store(body.call);
  failure_ = nullptr;
  word_.store(uint64_t{generation} << 32, std::memory_order_release);
  size_t sleeping = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    published_.store(generation);
    sleeping = workers_.size();
  }
  if (static_cast<size_t>(team - 1) >= sleeping) {
    wake_.notify_all();
  } else {
    for (int32_t k = 1; k < team; ++k) wake_.notify_one();
  }
  work(generation, 0);
  for (int32_t spin = 0; spin < kCallerSpins && done_.load(std::memory_order_acquire) < count;
       ++spin) {
    std::this_thread::yield();
  }
  if (done_.load(std::memory_order_acquire) < count) {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return done_.load(std::memory_order_acquire) == count; });
  }
  if (failure_ != nullptr) std::rethrow_exception(failure_);
}

void PiecePool::end() {
  std::vector<std::thread> workers;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    workers.swap(workers_);
  }
  wake_.notify_all();
  for (std::thread& worker : workers) worker.join();
  const std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = false;
}

// Never destroyed: its workers may still sleep when static objects go at exit.
PiecePool& piecePool() {
  static PiecePool* const pool = new PiecePool;
  return *pool;
}

}  // namespace

void runPiecesWith(int64_t count, int32_t threads, PieceBody body) {
  piecePool().run(count, threads, body);
}

void endPieceWorkers() { piecePool().end(); }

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
  // Read once, so the value tested is the one returned.
  const int32_t chosen = chosenThreads.load(std::memory_order_relaxed);
  return chosen > 0 ? chosen : defaultThreadCount();
}

void setThreadCount(int32_t n) { chosenThreads.store(n > 0 ? n : 0, std::memory_order_relaxed); }

}  // namespace tarvic
