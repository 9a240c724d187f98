// Coverage-guided fuzzing of the model loader (libFuzzer, with AddressSanitizer and
// UndefinedBehaviorSanitizer): any bytes are refused cleanly or load into a forest that
// predicts and serializes again. See the README for how to run it.
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "core/sizes.h"
#include "dump/model_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvic;
  try {
    const LoadedModel loaded = deserialize(data, size);
    const Ensemble& forest = *loaded.forest;
    const int32_t columns = forest.params().dimensionality;
    const int32_t classes = forest.params().numClasses;
    if (columns >= 1 && columns <= 1024 && classes <= 1024) {
      std::vector<float> x(static_cast<size_t>(columns) * 3, 0.5f);
      x[0] = -1.0f;
      std::vector<float> out(static_cast<size_t>(classes) * 3);
      const MatrixView X(3, columns, x.data());
      MatrixView view(3, classes, out.data());
      forest.test(X, view);
      forest.testToDepth(X, view, 2);
    }
    // What loads, serializes again and loads the same.
    const std::vector<uint8_t> again =
        serialize(forest, loaded.userBytes.data(), loaded.userBytes.size()).bytes();
    const LoadedModel reloaded = deserialize(again.data(), again.size());
    if (serialize(*reloaded.forest, nullptr, 0).bytes() != serialize(forest, nullptr, 0).bytes()) {
      __builtin_trap();
    }
  } catch (const ModelError&) {
  } catch (const SizeError&) {
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
