// Replacing a file whole: what is refused before anything is opened, what a replacement
// keeps of the old file, and that no temporary file outlives a save.
#include "dump/file_replacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "dump/testing/golden_fixture.h"
#include "dump/testing/scratch_folder.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tarvic {
namespace {

using testing::fileText;
#if !defined(_WIN32)
using testing::FileSizeLimit;
#endif
using testing::namesIn;
using testing::scratchFolder;

std::string folder() { return scratchFolder("file_replacement"); }

void replaceWith(const std::string& path, const std::string& text) {
  FileReplacement file(path);
  file.out() << text;
  file.commit();
}

std::string nameOf(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

// Both kinds of temporary file, unnamed (where the system has them) and named.
class FileReplacementTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { testing::allowUnnamedTemporaries(GetParam()); }
  void TearDown() override { testing::allowUnnamedTemporaries(true); }
};

INSTANTIATE_TEST_SUITE_P(Temporaries, FileReplacementTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Unnamed" : "Named";
                         });

TEST_P(FileReplacementTest, ReplacesWholeAndLeavesNothingBeside) {
  const std::string dir = folder();
  const std::string path = dir + "forest.tvf";
  replaceWith(path, "first");
  replaceWith(path, "second");
  EXPECT_EQ(fileText(path), "second");
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"forest.tvf"});
}

TEST_P(FileReplacementTest, AnAbandonedReplacementKeepsTheOldFile) {
  const std::string dir = folder();
  const std::string path = dir + "forest.tvf";
  replaceWith(path, "old");
  {
    FileReplacement file(path);
    file.out() << "half";
  }
  EXPECT_EQ(fileText(path), "old");
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"forest.tvf"});
}

// Names of up to 255 bytes save; the temporary name stays within that limit. (Windows'
// paths of the narrow API end at 260 characters, the folder included.)
TEST_P(FileReplacementTest, NamesUpToTheLimitSave) {
  for (const size_t length : {size_t{240}, size_t{241}, size_t{242}, size_t{250}, size_t{255}}) {
    const std::string name = std::string(length - 4, 'n') + ".tvf";
    EXPECT_LE(nameOf(temporaryNameFor("dir/" + name, 0xFFFFFFFFu)).size(), 255u) << length;
#if !defined(_WIN32)
    const std::string dir = folder();
    replaceWith(dir + name, "first");
    replaceWith(dir + name, "second");
    EXPECT_EQ(fileText(dir + name), "second") << length;
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{name}) << length;
#endif
  }
}

// What killed saves left is removed by the next save of that target; a temporary file that
// a save is still writing, and the files of other targets, stay.
TEST_P(FileReplacementTest, TheNextSaveRemovesWhatKilledSavesLeft) {
  const std::string dir = folder();
  const std::string path = dir + "forest.tvf";
#if defined(_WIN32)
  const std::string longPath = dir + std::string(100, 'n') + ".tvf";  // paths end at 260
#else
  const std::string longPath = dir + std::string(251, 'n') + ".tvf";
#endif
  const std::vector<std::string> others = {temporaryNameFor(dir + "other.tvf", 0x1234abcd),
                                           dir + "forest.tvf.bak", dir + ".forest.tvf.part"};
  for (const std::string& target : {path, longPath}) {
    std::ofstream(temporaryNameFor(target, 0xdeadbeef)) << "left";
    std::ofstream(temporaryNameFor(target, 0x00c0ffee)) << "left";
  }
  for (const std::string& other : others) std::ofstream(other) << "keep";
  std::vector<std::string> expected = {"forest.tvf", nameOf(longPath)};
  for (const std::string& other : others) expected.push_back(nameOf(other));
  std::sort(expected.begin(), expected.end());

  testing::allowUnnamedTemporaries(false);
  FileReplacement running(path);  // its temporary file is in use
  running.out() << "running";
  testing::allowUnnamedTemporaries(GetParam());
  replaceWith(path, "done");
  replaceWith(longPath, "done");
  EXPECT_EQ(namesIn(dir).size(), expected.size() + 1);  // the running one's
  running.commit();
  EXPECT_EQ(fileText(path), "running");
  EXPECT_EQ(namesIn(dir), expected);
}

#if !defined(_WIN32)

// A save killed while it writes: an unnamed temporary file goes with the process, a named
// one stays until the next save of the target.
TEST_P(FileReplacementTest, AKilledSaveLeavesNothingForLong) {
  const std::string dir = folder();
  const std::string path = dir + "forest.tvf";
  replaceWith(path, "old");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileReplacement file(path);
    file.out() << std::string(100000, 'x');
    kill(getpid(), SIGKILL);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(fileText(path), "old");
  const size_t left = namesIn(dir).size() - 1;
  EXPECT_EQ(left, GetParam() ? 0u : 1u);
  replaceWith(path, "new");
  EXPECT_EQ(fileText(path), "new");
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"forest.tvf"});
}

TEST_P(FileReplacementTest, AFailedWriteKeepsTheOldFile) {
  const std::string dir = folder();
  const std::string path = dir + "forest.tvf";
  replaceWith(path, "the file that was there");
  try {
    const FileSizeLimit limit(100);
    FileReplacement file(path);
    file.out() << std::string(1000, 'x');
    file.commit();
    ADD_FAILURE() << "a write past the file-size limit was not refused";
  } catch (const WriteError& error) {
    EXPECT_NE(std::string(error.what()).find("completely"), std::string::npos) << error.what();
  }
  EXPECT_EQ(fileText(path), "the file that was there");
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"forest.tvf"});
}

mode_t modeOf(const std::string& path) {
  struct stat status = {};
  stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// The permission bits, past the umask, and the group (the owner too for a privileged
// user) of the file that was there.
TEST_P(FileReplacementTest, KeepsTheModeAndGroup) {
  const std::string dir = folder();
  const std::string path = dir + "forest.tvf";
  const mode_t umaskWas = umask(022);
  for (const mode_t mode : {mode_t{0600}, mode_t{0660}, mode_t{0604}, mode_t{0755}}) {
    replaceWith(path, "old");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    replaceWith(path, "new");
    EXPECT_EQ(modeOf(path), mode) << std::oct << mode;
  }
  std::remove(path.c_str());
  replaceWith(path, "new file");
  EXPECT_EQ(modeOf(path), 0644u);  // as open() makes one
  umask(umaskWas);

  gid_t groups[64];
  const int count = getgroups(64, groups);
  const bool privileged = geteuid() == 0;
  gid_t other = 0;
  for (int k = 0; k < count; ++k) {
    if (groups[k] != getegid()) other = groups[k];
  }
  if (privileged) other = 4242;
  if (other == 0) GTEST_SKIP() << "the user belongs to one group only";
  const uid_t owner = privileged ? 4243 : geteuid();
  ASSERT_EQ(chown(path.c_str(), owner, other), 0);
  replaceWith(path, "newer");
  struct stat status = {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_gid, other);
  EXPECT_EQ(status.st_uid, owner);
}

// Refused before anything is opened (a FIFO would block the open until a reader came), and
// left as it was.
TEST_P(FileReplacementTest, WhatIsRefusedBeforeAnythingIsOpened) {
  const std::string dir = folder();
  const std::string elsewhere = scratchFolder("file_replacement_elsewhere");
  std::ofstream(elsewhere + "named.tvf") << "named";
  std::ofstream(dir + "readonly.tvf") << "read-only";
  ASSERT_EQ(chmod((dir + "readonly.tvf").c_str(), 0444), 0);
  ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0666), 0);
  ASSERT_EQ(symlink((elsewhere + "named.tvf").c_str(), (dir + "link.tvf").c_str()), 0);
  ASSERT_EQ(symlink((elsewhere + "missing.tvf").c_str(), (dir + "dangling.tvf").c_str()), 0);
  mkdir((dir + "folder").c_str(), 0777);
  struct Case {
    std::string path;
    std::string says;
  };
  const std::vector<Case> cases = {
      {dir + "fifo", "no regular file"},
      {dir + "folder", "no regular file"},
      {dir, "no regular file"},
      {"/dev/null", "no regular file"},
      {dir + "link.tvf", "symbolic link"},
      {dir + "dangling.tvf", "symbolic link"},
      {dir + "readonly.tvf", "read-only"},  // for a privileged user too
  };
  const std::vector<std::string> before = namesIn(dir);
  for (const Case& c : cases) {
    try {
      FileReplacement file(c.path);
      ADD_FAILURE() << c.path << " was opened";
    } catch (const WriteError& error) {
      EXPECT_EQ(error.path(), c.path);
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos)
          << c.path << ": " << error.what();
    }
  }
  EXPECT_EQ(namesIn(dir), before);
  EXPECT_EQ(fileText(elsewhere + "named.tvf"), "named");
  EXPECT_EQ(fileText(dir + "readonly.tvf"), "read-only");
  struct stat status = {};
  ASSERT_EQ(lstat((dir + "link.tvf").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
}

// What the system denied is named: writing the file, or making one in its folder.
TEST_P(FileReplacementTest, PermissionErrorsSayWhatWasDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "a privileged user is denied neither";
  const std::string dir = folder();
  std::ofstream(dir + "theirs.tvf") << "theirs";
  ASSERT_EQ(chmod((dir + "theirs.tvf").c_str(), 0464), 0);  // the group's, not the owner's
  mkdir((dir + "closed").c_str(), 0555);
  const std::pair<std::string, std::string> cases[] = {
      {dir + "theirs.tvf", "writing it is denied"},
      {dir + "closed/forest.tvf", "making a file in the folder"},
  };
  for (const auto& [path, says] : cases) {
    try {
      replaceWith(path, "new");
      ADD_FAILURE() << path << " was written";
    } catch (const WriteError& error) {
      EXPECT_NE(std::string(error.what()).find(says), std::string::npos) << error.what();
    }
  }
  chmod((dir + "closed").c_str(), 0755);
}

#else

TEST_P(FileReplacementTest, WhatIsRefusedBeforeAnythingIsOpened) {
  const std::string dir = folder();
  const std::string readOnly = dir + "readonly.tvf";
  std::ofstream(readOnly) << "read-only";
  ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  const std::pair<std::string, std::string> cases[] = {
      {dir, "no regular file"},
      {readOnly, "read-only"},
  };
  for (const auto& [path, says] : cases) {
    try {
      FileReplacement file(path);
      ADD_FAILURE() << path << " was opened";
    } catch (const WriteError& error) {
      EXPECT_NE(std::string(error.what()).find(says), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(fileText(readOnly), "read-only");
  SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}

#endif

}  // namespace
}  // namespace tarvic
