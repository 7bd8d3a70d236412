/*
 * Tests isRegularFile against a scratch folder that the fixture fills before the test and empties
 * after it: a data file, an empty file, a fifo, a directory and two links. The cases add a name
 * that was never created, a device and the empty name.
 */
#include "platform/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/scratch_directory.h"

namespace {

// A scratch folder holding one of each kind of name.
class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = makeScratchDirectory("regular-file");
    ASSERT_FALSE(folder.empty());
    std::ofstream(path("file")) << "data";
    std::ofstream(path("empty"));
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
    ASSERT_EQ(symlink(path("file").c_str(), path("link").c_str()), 0);
    // symlink does not need its target to exist, so this link dangles: nothing creates "missing".
    ASSERT_EQ(symlink(path("missing").c_str(), path("dangling").c_str()), 0);
  }
  void TearDown() override {
    // Unlinking removes the links themselves, and rmdir takes only empty directories, so the
    // folder goes last.
    for (const char* n : {"file", "empty", "fifo", "link", "dangling"})
      unlink(path(n).c_str());
    rmdir(path("dir").c_str());
    rmdir(folder.c_str());
  }
  std::string path(const std::string& name) const { return folder + "/" + name; }

  std::string folder;
};

TEST_F(RegularFileTest, OnlyRegularFilesAndLinksToThemPass) {
  struct {
    std::string name;
    bool regular;
  } cases[] = {
      {path("file"), true},      {path("empty"), true},    {path("link"), true},
      {path("fifo"), false},     {path("dir"), false},     {path("dangling"), false},
      {path("missing"), false},  {"/dev/null", false},     {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isRegularFile(c.name), c.regular) << c.name;
}

}  // namespace
