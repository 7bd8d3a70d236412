// Read-only file mapping: each step's result and error code.
#include "platform/file_map.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/regular_file.h"
#include "support/scratch_directory.h"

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

bool descriptorIsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A file opened elsewhere maps as one opened by the mapping, which from then
// on closes it: once mapped, or when it closes without mapping.
TEST(FileMapping, TakesOverAnOpenFile) {
  const std::string content = "tablebase bytes\n" + std::string(100, 'y');
  ScratchFile file(content);
  for (const bool mapped : {true, false}) {
    SCOPED_TRACE(mapped ? "mapped" : "closed unmapped");
    int error = 0;
    uint64_t size = 0;
    const int fd = openRegularFileForReading(file.path, error, size);
    ASSERT_GE(fd, 0);
    FileMapping m;
    m.adopt(fd, size);
    EXPECT_EQ(m.fileSize(), content.size());
    if (mapped) {
      ASSERT_TRUE(m.map());
      EXPECT_EQ(std::memcmp(m.data(), content.data(), content.size()), 0);
    } else
      m.close();
    EXPECT_FALSE(descriptorIsOpen(fd));
  }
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

// Only regular files are opened. The FIFO has no writer, so an open that
// waited for one would never return: each case runs in a child process that
// an alarm ends.
TEST(FileMapping, RefusesAnythingButARegularFileWithoutWaiting) {
  const std::string folder = makeScratchDirectory("map");
  ASSERT_FALSE(folder.empty());
  const std::string fifo = folder + "/KQvK.rtbw", directory = folder + "/KQvK.rtbz";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  const struct {
    std::string path;
    int error;
  } cases[] = { { fifo, ENODEV }, { directory, EISDIR }, { "/dev/null", ENODEV } };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          alarm(10);
          FileMapping m;
          const bool opened = m.open(c.path);
          std::fprintf(stderr, "opened %d error %d\n", int(opened), m.errorCode());
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "opened 0 error " + std::to_string(c.error) + "\n")
        << c.path;
  }
  unlink(fifo.c_str());
  rmdir(directory.c_str());
  rmdir(folder.c_str());
}

}  // namespace
