#include "gateway/unload.h"

#include <omp.h>

#include <vector>

#include "core/threads.h"
#include "mex.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tarvic {

namespace {

#if defined(_WIN32) && defined(TARVIC_HAVE_OMP_PAUSE)

constexpr DWORD kWorkerEndMilliseconds = 10000;

// Handles of the pool's worker threads. Every parallel loop of the plug-in runs on the
// full team of threadCount(), so one region on that team meets every worker.
std::vector<HANDLE> openWorkerThreads() {
  const int32_t threads = threadCount();
  std::vector<HANDLE> workers(static_cast<size_t>(threads), nullptr);
#pragma omp parallel num_threads(threads)
  {
    const int i = omp_get_thread_num();
    if (i != 0) {
      workers[static_cast<size_t>(i)] = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
    }
  }
  return workers;
}

#endif

#if defined(_WIN32)

void pinPlugin() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&endWorkerThreads), &self);
}

#endif

}  // namespace

void registerUnloadHandler() {
  static const bool registered = mexAtExit(endWorkerThreads) == 0;
  (void)registered;
}

void endWorkerThreads() {
  endPieceWorkers();
#if defined(_WIN32) && defined(TARVIC_HAVE_OMP_PAUSE)
  std::vector<HANDLE> workers = openWorkerThreads();
  omp_pause_resource_all(omp_pause_hard);
  bool ended = true;
  for (HANDLE worker : workers) {
    if (worker == nullptr) continue;
    ended = WaitForSingleObject(worker, kWorkerEndMilliseconds) == WAIT_OBJECT_0 && ended;
    CloseHandle(worker);
  }
  if (!ended) pinPlugin();
#elif defined(_WIN32)
  // A runtime that cannot end its workers: the plug-in (and the runtime with it) stays.
  pinPlugin();
#elif defined(TARVIC_HAVE_OMP_PAUSE)
  // The OpenMP runtime is a library of its own here, which the host keeps loaded.
  omp_pause_resource_all(omp_pause_hard);
#endif
}

}  // namespace tarvic
