// The one reader of the tools' files: exact reads across its blocks, the end
// of the file, and a name that cannot be opened named with the reason.
#include "tools/trainer/record_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_directory.h"

namespace {

class BinaryFileReaderTest : public ScratchDirectoryTest {
 protected:
  BinaryFileReaderTest() : ScratchDirectoryTest("record-file") {}
};

TEST_F(BinaryFileReaderTest, ReadsExactlyWhatIsAskedAcrossItsBlocks) {
  // Larger than the reader's block, in a pattern that shows a misplaced byte.
  std::vector<unsigned char> bytes(300007);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (unsigned char)(i * 7 + i / 251);
  std::ofstream(path("data"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));

  BinaryFileReader in(path("data"));
  ASSERT_TRUE(in.isOpen());
  EXPECT_EQ(in.size(), bytes.size());
  std::vector<unsigned char> back;
  // Small reads, a skip, a read larger than a block, then more small reads.
  const size_t sizes[] = { 3, 1000, 65536, 7, 200000 };
  size_t at = 0;
  for (size_t n : sizes) {
    std::vector<unsigned char> part(n);
    ASSERT_TRUE(in.read(part.data(), n)) << "at " << at;
    ASSERT_TRUE(std::equal(part.begin(), part.end(), bytes.begin() + long(at))) << "at " << at;
    at += n;
  }
  ASSERT_TRUE(in.skip(10000));
  at += 10000;
  EXPECT_FALSE(in.atEnd());
  std::vector<unsigned char> rest(bytes.size());
  EXPECT_FALSE(in.read(rest.data(), rest.size())) << "the file ends first";
  EXPECT_EQ(in.lastRead(), bytes.size() - at);
  EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + long(in.lastRead()), bytes.begin() + long(at)));
  EXPECT_TRUE(in.atEnd());
  EXPECT_FALSE(in.failed());
}

TEST_F(BinaryFileReaderTest, ANameThatCannotBeOpenedIsNamedWithTheReason) {
  ASSERT_EQ(symlink(path("b").c_str(), path("a").c_str()), 0);
  ASSERT_EQ(symlink(path("a").c_str(), path("b").c_str()), 0);
  const struct {
    std::string name;
    bool absent;
    const char* reason;
  } cases[] = {
    { path("missing"), true, "no such file" },
    { path("a"), false, "a symbolic link loop" },
    { dir_, false, "a folder" },
  };
  for (const auto& c : cases) {
    BinaryFileReader in(c.name);
    EXPECT_FALSE(in.isOpen()) << c.name;
    EXPECT_EQ(in.absent(), c.absent) << c.name;
    EXPECT_EQ(in.openFailure(), "cannot open " + c.name + ": " + c.reason);
    char byte;
    EXPECT_FALSE(in.read(&byte, 1));
    EXPECT_FALSE(in.atEnd()) << "a file never opened is not read to its end";
  }
  std::ofstream(path("empty"));
  BinaryFileReader empty(path("empty"));
  EXPECT_TRUE(empty.atEnd());
}

}  // namespace
