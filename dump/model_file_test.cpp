// Model files: exactly the serialized bytes, replaced whole or not at all.
#include "dump/model_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/testing/allocation_hooks.h"
#include "dump/testing/golden_fixture.h"
#include "dump/testing/scratch_folder.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarvic {
namespace {

using namespace tarvic::testing;

std::string folder() { return scratchFolder("model_file"); }

SerializedModel smallModel() {
  GoldenData data;
  const uint8_t user[] = {1, 2, 3};
  return serialize(*goldenForest(data, "costsensitivenaive", 2), user, sizeof user);
}

TEST(ModelFile, HoldsExactlyTheBytesAndReplacesAFileWhole) {
  const std::string dir = folder();
  const std::string path = dir + "forest.tvf";
  std::ofstream(path) << "an older file";
  const SerializedModel model = smallModel();
  saveModel(model, path);
  EXPECT_EQ(readModelFile(path), model.bytes());
  saveModel(model, path);
  EXPECT_EQ(readModelFile(path), model.bytes());
#if !defined(_WIN32)
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"forest.tvf"});
#endif
}

TEST(ModelFile, TargetsThatAreNoRegularFileAreRefusedBeforeAnythingIsWritten) {
  const std::string dir = folder();
  const SerializedModel model = smallModel();
  std::vector<std::string> targets = {dir, dir + "no/such/folder/forest.tvf"};
#if !defined(_WIN32)
  targets.push_back("/dev/full");  // a device: a rename would replace it
  targets.push_back("/dev/null");
#endif
  for (const std::string& target : targets) {
    EXPECT_THROW(saveModel(model, target), WriteError) << target;
  }
#if !defined(_WIN32)
  EXPECT_TRUE(namesIn(dir).empty());
  struct stat status;
  ASSERT_EQ(stat("/dev/full", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
#endif
}

TEST(ModelFile, MissingAndUnreadableFilesAreReadErrorsNamingThePath) {
  const std::string dir = folder();
  for (const std::string& path : {dir + "missing.tvf", dir}) {
    try {
      readModelFile(path);
      ADD_FAILURE() << path << " was read";
    } catch (const ReadError& error) {
      EXPECT_EQ(error.path(), path);
    }
  }
}

#if !defined(_WIN32)
// A save that fails while it writes (here: the process may write no more bytes) leaves the
// old file as it was and no temporary file beside it.
TEST(ModelFile, AFailedSaveLeavesTheOldFileAndNoHalfFile) {
  const std::string dir = folder();
  const std::string path = dir + "forest.tvf";
  std::ofstream(path) << "the file that was there";
  const SerializedModel model = smallModel();
  {
    const FileSizeLimit limit(100);
    EXPECT_THROW(saveModel(model, path), WriteError);
  }
  EXPECT_EQ(fileText(path), "the file that was there");
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"forest.tvf"});
}

// A huge sparse file is refused from its first bytes: the head is read and checked before
// the rest, whose size it must give exactly.
TEST(ModelFile, AHugeFileIsRefusedFromItsHeadBeforeTheRestIsRead) {
  const std::string dir = folder();
  const std::vector<uint8_t> model = smallModel().bytes();
  const uint64_t huge = uint64_t{100} << 30;
  struct Case {
    const char* name;
    std::vector<uint8_t> first;  // the bytes before the zeros
    std::string message;
  };
  const Case cases[] = {
      {"zeros.tvf", {}, "not a tarvic model: its first bytes are not the model format's"},
      {"model-and-zeros.tvf", model,
       std::to_string(huge - model.size()) + " bytes after the end of the model"},
  };
  for (const Case& c : cases) {
    const std::string path = dir + c.name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.first.data()),
               static_cast<std::streamsize>(c.first.size()));
    if (sizeof(off_t) < 8 || truncate(path.c_str(), static_cast<off_t>(huge)) != 0) {
      GTEST_SKIP() << "no file of 100 GB here";
    }
    resetPeakBytes();
    const int64_t before = liveBytes();
    try {
      readModelFile(path);
      ADD_FAILURE() << c.name << " was read";
    } catch (const ModelError& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.name;
    }
    EXPECT_LE(peakBytes() - before, int64_t{64} << 10) << c.name;
    std::remove(path.c_str());
  }
}

#endif

}  // namespace
}  // namespace tarvic
