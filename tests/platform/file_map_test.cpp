// Read-only file mapping: each step's result and error code.
#include "platform/file_map.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

class ScratchFile {
 public:
  explicit ScratchFile(const std::string& content) {
    char pattern[] = "/tmp/torvane-map-XXXXXX";
    const int fd = mkstemp(pattern);
    path = pattern;
    if (fd >= 0) {
      if (!content.empty() && write(fd, content.data(), content.size()) != ssize_t(content.size()))
        path.clear();
      close(fd);
    }
  }
  ~ScratchFile() { std::remove(path.c_str()); }
  std::string path;
};

TEST(FileMapping, MapsTheWholeFileReadOnly) {
  const std::string content = "tablebase bytes\n" + std::string(5000, 'x');
  ScratchFile file(content);
  FileMapping m;
  ASSERT_TRUE(m.open(file.path));
  EXPECT_EQ(m.fileSize(), content.size());
  EXPECT_TRUE(m.fitsAddressSpace());
  ASSERT_TRUE(m.map());
  ASSERT_NE(m.data(), nullptr);
  EXPECT_EQ(std::memcmp(m.data(), content.data(), content.size()), 0);
  // The mapping outlives the removed file and closes twice without harm.
  std::remove(file.path.c_str());
  EXPECT_EQ(m.data()[0], 't');
  m.close();
  EXPECT_EQ(m.data(), nullptr);
  m.close();
}

TEST(FileMapping, FailuresGiveTheSystemsErrorCode) {
  FileMapping m;
  EXPECT_FALSE(m.open("/nonexistent/KQvK.rtbw"));
  EXPECT_EQ(m.errorCode(), ENOENT);
  EXPECT_FALSE(m.map()) << "nothing open";

  ScratchFile empty("");
  ASSERT_TRUE(m.open(empty.path));
  EXPECT_EQ(m.fileSize(), 0u);
  EXPECT_FALSE(m.map());
  EXPECT_EQ(m.errorCode(), EINVAL);
  EXPECT_EQ(m.data(), nullptr);
}

}  // namespace
