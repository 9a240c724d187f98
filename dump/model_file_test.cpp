// Model files: exactly the serialized bytes, replaced whole or not at all.
#include "dump/model_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "dump/testing/golden_fixture.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarvic {
namespace {

using namespace tarvic::testing;

#if !defined(_WIN32)
// The names in a folder, to see that no temporary file stays.
std::vector<std::string> namesIn(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}
#endif

// A folder of this test's own, empty.
std::string folder() {
  const std::string path = ::testing::TempDir() + "model_file_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
#if defined(_WIN32)
  std::system(("mkdir \"" + path + "\" 2> nul").c_str());
#else
  mkdir(path.c_str(), 0777);
  for (const std::string& name : namesIn(path)) std::remove((path + "/" + name).c_str());
#endif
  return path + "/";
}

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
  signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit small = before;
  small.rlim_cur = 100;
  setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_THROW(saveModel(model, path), WriteError);
  setrlimit(RLIMIT_FSIZE, &before);
  EXPECT_EQ(fileText(path), "the file that was there");
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"forest.tvf"});
}

// A save to a symbolic link writes the file it names; the link stays a link.
TEST(ModelFile, ALinkStaysALink) {
  const std::string dir = folder();
  std::ofstream(dir + "real.tvf") << "old";
  ASSERT_EQ(symlink((dir + "real.tvf").c_str(), (dir + "link.tvf").c_str()), 0);
  const SerializedModel model = smallModel();
  saveModel(model, dir + "link.tvf");
  struct stat status;
  ASSERT_EQ(lstat((dir + "link.tvf").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(readModelFile(dir + "real.tvf"), model.bytes());
}
#endif

}  // namespace
}  // namespace tarvic
