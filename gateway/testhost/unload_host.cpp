// A host that loads the plug-in, trains and predicts with it on teams of threads of several
// sizes, and unloads it, cycle after cycle, as MATLAB does on "clear mex" and at exit. Every
// cycle must give the same prediction, bit for bit, leave no lock, array or text copy
// behind, and really unload the plug-in; a crash after an unload (a thread of the plug-in
// running on in unmapped code) fails the run.
//
// Usage: unload_host PLUGIN [CYCLES]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "testhost.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using tarvic::testhost::CallError;
using tarvic::testhost::MexFunction;

#if defined(_WIN32)
using ModuleHandle = HMODULE;
ModuleHandle loadModule(const char* path) { return LoadLibraryA(path); }
void* findSymbol(ModuleHandle module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}
bool unloadModule(ModuleHandle module) { return FreeLibrary(module) != 0; }
bool isLoaded(const char* path) {
  HMODULE module = nullptr;
  return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path, &module) != 0;
}
#else
using ModuleHandle = void*;
ModuleHandle loadModule(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* findSymbol(ModuleHandle module, const char* name) { return dlsym(module, name); }
bool unloadModule(ModuleHandle module) { return dlclose(module) == 0; }
bool isLoaded(const char* path) {
  void* module = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (module != nullptr) dlclose(module);
  return module != nullptr;
}
#endif

[[noreturn]] void fail(int cycle, const char* what) {
  std::fprintf(stderr, "unload_host: cycle %d: %s\n", cycle, what);
  std::exit(1);
}

constexpr int kRows = 400;
constexpr int kFeatures = 4;
constexpr int kClasses = 3;

// A fixed problem: the class is the third that the first two features' sum falls in.
void fillSamples(mxArray* X, mxArray* labels) {
  auto* x = static_cast<float*>(mxGetData(X));
  auto* y = static_cast<float*>(mxGetData(labels));
  unsigned state = 12345u;
  for (int i = 0; i < kRows * kFeatures; ++i) {
    state = state * 1103515245u + 12345u;
    x[i] = static_cast<float>((state >> 16) % 1000u) / 100.0f;
  }
  for (int r = 0; r < kRows; ++r) {
    const float sum = x[r] + x[kRows + r];
    y[r] = sum < 6.67f ? 0.0f : (sum < 13.33f ? 1.0f : 2.0f);
  }
}

// One command; returns its output (or null when it has none).
mxArray* run(MexFunction entry, int cycle, std::vector<const mxArray*> inputs, int outputs) {
  mxArray* out[1] = {nullptr};
  CallError error;
  if (!tarvic::testhost::call(entry, outputs, out, static_cast<int>(inputs.size()), inputs.data(),
                              &error)) {
    std::fprintf(stderr, "unload_host: cycle %d: %s (%s)\n", cycle, error.message,
                 error.identifier);
    std::exit(1);
  }
  return out[0];
}

// Loads, trains, predicts, deletes, unloads; returns the prediction.
std::vector<float> cycleOnce(const char* path, int cycle, const mxArray* X, const mxArray* labels) {
  ModuleHandle module = loadModule(path);
  if (module == nullptr) fail(cycle, "the plug-in does not load");
  auto entry = reinterpret_cast<MexFunction>(findSymbol(module, "mexFunction"));
  if (entry == nullptr) fail(cycle, "the plug-in has no mexFunction");

  // Enough trees that training and prediction run on teams, not on the calling thread.
  std::vector<mxArray*> inputs = {mxCreateString("new"),    mxCreateDoubleScalar(kClasses),
                                  mxCreateDoubleScalar(64), mxCreateDoubleScalar(8),
                                  mxCreateDoubleScalar(2),  mxCreateDoubleScalar(3),
                                  mxCreateDoubleScalar(0),  mxCreateDoubleScalar(0.7),
                                  mxCreateDoubleScalar(1),  mxCreateString("classification")};
  mxArray* handle = run(entry, cycle, {inputs.begin(), inputs.end()}, 1);
  // Every cycle trains on a team of its own size and predicts on the default one.
  mxArray* threads = mxCreateString("threads");
  mxArray* teamSize = mxCreateDoubleScalar(2 + cycle % 3);
  mxArray* defaultTeam = mxCreateDoubleScalar(0);
  mxDestroyArray(run(entry, cycle, {threads, teamSize}, 1));
  mxArray* train = mxCreateString("train");
  mxArray* seed = mxCreateDoubleScalar(77);
  mxDestroyArray(run(entry, cycle, {train, handle, X, labels, seed}, 1));
  mxDestroyArray(run(entry, cycle, {threads, defaultTeam}, 1));
  mxArray* test = mxCreateString("test");
  mxArray* out = run(entry, cycle, {test, handle, X}, 1);
  const auto* values = static_cast<const float*>(mxGetData(out));
  std::vector<float> prediction(values, values + kRows * kClasses);
  mxArray* remove = mxCreateString("delete");
  run(entry, cycle, {remove, handle}, 0);

  for (mxArray* array : inputs) mxDestroyArray(array);
  for (mxArray* array : {handle, threads, teamSize, defaultTeam, train, seed, test, out, remove}) {
    mxDestroyArray(array);
  }
  if (!tarvic::testhost::prepareUnload()) fail(cycle, "the plug-in is still locked");
  if (!isLoaded(path)) fail(cycle, "the loaded plug-in cannot be found");
  if (!unloadModule(module)) fail(cycle, "the plug-in does not unload");
  if (isLoaded(path)) fail(cycle, "the plug-in stayed loaded");
  return prediction;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: unload_host PLUGIN [CYCLES]\n");
    return 2;
  }
  const int cycles = argc > 2 ? std::atoi(argv[2]) : 30;
  mxArray* X = mxCreateNumericMatrix(kRows, kFeatures, mxSINGLE_CLASS, mxREAL);
  mxArray* labels = mxCreateNumericMatrix(kRows, 1, mxSINGLE_CLASS, mxREAL);
  fillSamples(X, labels);
  const size_t arrays = tarvic::testhost::liveArrays();

  std::vector<float> first;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    const std::vector<float> prediction = cycleOnce(argv[1], cycle, X, labels);
    if (cycle == 1) first = prediction;
    if (std::memcmp(prediction.data(), first.data(), first.size() * sizeof(float)) != 0) {
      fail(cycle, "the prediction differs from the first cycle's");
    }
    if (tarvic::testhost::liveArrays() != arrays || tarvic::testhost::liveBlocks() != 0) {
      fail(cycle, "arrays or text copies were left behind");
    }
  }
  mxDestroyArray(X);
  mxDestroyArray(labels);
  std::printf("unload_host: %d cycles of load, train, test, delete and unload\n", cycles);
  return 0;
}
