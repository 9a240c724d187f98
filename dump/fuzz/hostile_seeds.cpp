// Writes the hostile headers of model files (dump/testing/hostile_models.h) into the fuzz
// corpus: hostile_seeds <corpus folder> <model file>...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dump/testing/hostile_models.h"

// Reads each model file named after the corpus folder, has hostileModels derive hostile variants
// from its bytes, and writes each variant as a seed of its own. Too few arguments end it with 2, a
// file shorter than a model's head with 1; by then the seeds of the files before it are written.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: hostile_seeds <corpus folder> <model file>...\n");
    return 2;
  }
  const std::string corpus = argv[1];
  for (int k = 2; k < argc; ++k) {
    const std::string path = argv[k];
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> valid((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    if (valid.size() < tarvic::kModelHeadStart) {
      std::fprintf(stderr, "%s is no model\n", path.c_str());
      return 1;
    }
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // path.
    const std::string base = path.substr(path.find_last_of("/\\") + 1);
    for (const tarvic::testing::HostileModel& m : tarvic::testing::hostileModels(valid)) {
      const std::string out =
          corpus + "/" + base.substr(0, base.rfind('.')) + "-" + m.name + ".tvf";
      std::ofstream(out, std::ios::binary)
          .write(reinterpret_cast<const char*>(m.bytes.data()),
                 static_cast<std::streamsize>(m.bytes.size()));
    }
  }
  return 0;
}
