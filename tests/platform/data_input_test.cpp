// A data file opened for reading names why it cannot be: each kind of name
// that is not a regular file gives its own reason.
#include "platform/data_input.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/scratch_directory.h"

namespace {

class DataInputFileTest : public ScratchDirectoryTest {
 protected:
  DataInputFileTest() : ScratchDirectoryTest("data-input") {}
};

TEST_F(DataInputFileTest, EachKindOfNameGivesItsReason) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes it, so
  // all ten bytes are on disk before any case opens the file.
  std::ofstream(path("file")) << "0123456789";
  std::ofstream(path("empty"));
  // Nothing opens this FIFO for writing, so a constructor that waited for a writer would hang the
  // test.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
  ASSERT_EQ(symlink(path("file").c_str(), path("link").c_str()), 0);
  // symlink() does not check its target, so a link to a missing name, and below two links that
  // point at each other, can be made.
  ASSERT_EQ(symlink(path("missing").c_str(), path("dangling").c_str()), 0);
  ASSERT_EQ(symlink(path("loop-b").c_str(), path("loop-a").c_str()), 0);
  ASSERT_EQ(symlink(path("loop-a").c_str(), path("loop-b").c_str()), 0);
  const struct {
    std::string name;
    // absent holds only where the name itself does not exist; a dangling link is not open, yet not
    // absent either.
    bool open, absent;
    uint64_t size;
    const char* reason;
  } cases[] = {
    { path("file"), true, false, 10, "" },
    { path("empty"), true, false, 0, "" },
    { path("link"), true, false, 10, "" },
    { path("missing"), false, true, 0, "no such file" },
    { path("dangling"), false, false, 0, "a symbolic link to a missing file" },
    { path("loop-a"), false, false, 0, "a symbolic link loop" },
    { path("dir"), false, false, 0, "a folder" },
    { path("fifo"), false, false, 0, "not a regular file" },
    { "/dev/null", false, false, 0, "not a regular file" },
  };
  for (const auto& c : cases) {
    DataInputFile in(c.name);
    EXPECT_EQ(in.isOpen(), c.open) << c.name;
    EXPECT_EQ(in.absent(), c.absent) << c.name;
    EXPECT_EQ(in.reason(), c.reason) << c.name;
    if (c.open) {
      EXPECT_EQ(in.size(), c.size) << c.name;
    }
  }
}

TEST_F(DataInputFileTest, ReadsInBlocksToTheEnd) {
  std::ofstream(path("file")) << "0123456789";
  DataInputFile in(path("file"));
  ASSERT_TRUE(in.isOpen());
  char block[4];
  EXPECT_EQ(in.read(block, 4), 4);
  EXPECT_EQ(std::string(block, 4), "0123");
  EXPECT_EQ(in.read(block, 4), 4);
  // Ten bytes in blocks of four come as 4, 4 and 2, then 0 at the end; only the first two bytes of
  // block are new here.
  EXPECT_EQ(in.read(block, 4), 2);
  EXPECT_EQ(std::string(block, 2), "89");
  EXPECT_EQ(in.read(block, 4), 0);
  DataInputFile none(path("none"));
  // A file that never opened gives -1, which keeps failure apart from the 0 of the end.
  EXPECT_EQ(none.read(block, 4), -1);
}

}  // namespace
