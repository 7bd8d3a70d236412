#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/scratch_directory.h"

namespace {

using std::chrono::milliseconds;

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FilesTest : public ScratchDirectoryTest {
 protected:
  FilesTest() : ScratchDirectoryTest("files") {}
  size_t entries() const {
    return size_t(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()));
  }

};

// Opening a FIFO for reading would wait for a writer; a device may never end.
TEST_F(FilesTest, ReadsOpenOnlyRegularFiles) {
  std::ofstream(path("file")) << "data";
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(path("fifo").c_str(), path("link-to-fifo").c_str()), 0);
  ASSERT_EQ(symlink(path("file").c_str(), path("link-to-file").c_str()), 0);
  std::filesystem::create_directory(path("dir"));
  struct {
    std::string name;
    const char* data;  // null: not opened
  } cases[] = {{path("file"), "data"},     {path("link-to-file"), "data"}, {path("fifo"), nullptr},
               {path("link-to-fifo"), nullptr}, {path("dir"), nullptr},      {path("missing"), nullptr},
               {"/dev/zero", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> whole;
    ASSERT_EQ(readWholeFile(c.name, whole), c.data != nullptr);
    InputFile in(c.name);
    ASSERT_EQ(in.isOpen(), c.data != nullptr);
    if (!c.data)
      continue;
    EXPECT_EQ(std::string(whole.begin(), whole.end()), c.data);
    char buffer[16];
    const ssize_t n = in.read(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, size_t(std::max<ssize_t>(n, 0))), c.data);
    EXPECT_EQ(in.read(buffer, sizeof buffer), 0);
  }
}

// Two replacements of one file at once each write a file of their own; each
// is put in place only complete.
TEST_F(FilesTest, ReplacementsWriteFilesOfTheirOwn) {
  const std::string target = path("data.bin");
  std::ofstream(target) << "old";
  ReplacementFile first(path("data_new.bin")), second(path("data_new.bin"));
  ASSERT_TRUE(first.isOpen());
  ASSERT_TRUE(second.isOpen());
  EXPECT_NE(first.path(), second.path());
  EXPECT_TRUE(first.write("first, ", 7));
  EXPECT_TRUE(second.write("second", 6));
  EXPECT_TRUE(first.write("complete", 8));
  EXPECT_EQ(contents(target), "old");

  EXPECT_TRUE(first.commit(target));
  EXPECT_EQ(contents(target), "first, complete");
  EXPECT_TRUE(second.commit(target));
  EXPECT_EQ(contents(target), "second");
  EXPECT_EQ(entries(), 1u);
}

// Writes a file through a replacement under a file-size limit of `limit`
// bytes; false when a write failed.
bool writeUnderSizeLimit(ReplacementFile& file, rlim_t limit, const std::string& data) {
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  limited.rlim_cur = limit;
  if (setrlimit(RLIMIT_FSIZE, &limited) != 0)
    return false;
  const bool written = file.write(data.data(), data.size());
  setrlimit(RLIMIT_FSIZE, &saved);
  return written;
}

// A replacement whose file does not hold what was written is never put in
// place, and its temporary file goes.
TEST_F(FilesTest, AReplacementThatIsNotWhatWasWrittenFails) {
  signal(SIGXFSZ, SIG_IGN);  // a write past the size limit fails instead of ending the process
  const std::string target = path("data.bin");
  const std::string data = "0123456789";
  struct {
    const char* what;
    void (*meddle)(const std::string& temporary);  // null: a write fails instead
  } cases[] = {
      {"someone else truncated it", [](const std::string& t) { ASSERT_EQ(truncate(t.c_str(), 0), 0); }},
      {"someone else replaced it",
       [](const std::string& t) {
         std::ofstream(t + ".other") << "0123456789";
         ASSERT_EQ(rename((t + ".other").c_str(), t.c_str()), 0);
       }},
      {"someone else removed it", [](const std::string& t) { ASSERT_EQ(unlink(t.c_str()), 0); }},
      {"a write went past the file-size limit", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(target) << "old";
    {
      ReplacementFile file(path("data_new.bin"));
      ASSERT_TRUE(file.isOpen());
      if (c.meddle) {
        EXPECT_TRUE(file.write(data.data(), data.size()));
        c.meddle(file.path());
      } else {
        EXPECT_FALSE(writeUnderSizeLimit(file, 4, data));
        EXPECT_FALSE(file.write("0123", 4));  // once failed, always failed
      }
      EXPECT_FALSE(file.commit(target));
    }
    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(entries(), 1u);
  }
  // Never committed: the temporary file goes with the object.
  {
    ReplacementFile file(path("data_new.bin"));
    EXPECT_TRUE(file.write("abc", 3));
    EXPECT_EQ(entries(), 2u);
  }
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FilesTest, NoReplacementInAFolderThatCannotBeWritten) {
  ReplacementFile file(path("missing-dir_/data_new.bin"));
  EXPECT_FALSE(file.isOpen());
  EXPECT_FALSE(file.write("abc", 3));
  EXPECT_FALSE(file.commit(path("missing-dir_/data.bin")));
}

// One holder at a time; the lock file exists only while it is held.
TEST_F(FilesTest, ALockHasOneHolderAtATime) {
  const std::string lockPath = path("data.lock");
  FileLock first, second;
  EXPECT_EQ(first.acquire(lockPath, milliseconds(0)), LockResult::Locked);
  EXPECT_TRUE(std::filesystem::exists(lockPath));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(second.acquire(lockPath, milliseconds(100)), LockResult::Busy);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(100));

  first.release();
  EXPECT_FALSE(std::filesystem::exists(lockPath));
  EXPECT_EQ(second.acquire(lockPath, milliseconds(0)), LockResult::Locked);
  second.release();
  EXPECT_EQ(entries(), 0u);

  EXPECT_EQ(first.acquire(path("missing-dir_/data.lock"), milliseconds(0)), LockResult::Unavailable);
}

}  // namespace
