#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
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

// The id of a process that has ended and been reaped.
pid_t endedProcess() {
  const pid_t child = fork();
  if (child == 0)
    _exit(0);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child ? child : -1;
}

// A process that runs until the object ends.
class RunningProcess {
 public:
  RunningProcess() : pid(fork()) {
    if (pid == 0) {
      pause();
      _exit(0);
    }
  }
  ~RunningProcess() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  const pid_t pid;
};

enum class Made { File, Link, Directory };

std::string partName(const std::string& stem, long long pid, const std::string& n = "0") {
  return stem + "." + std::to_string(pid) + "-" + n + ".part";
}

// A save killed part-way leaves its temporary file behind; the next one
// removes those of processes that have ended. Those of running processes
// (this one too) are still being written, and no other name is touched: not
// a near miss, not another stem's, not a link or a directory, not one in
// another folder.
TEST_F(FilesTest, TheTemporaryFilesOfEndedProcessesAreRemoved) {
  const pid_t ended = endedProcess();
  ASSERT_GT(ended, 0);
  const RunningProcess running;
  ASSERT_GT(running.pid, 0);
  const std::string stem = path("data_new.bin");
  std::filesystem::create_directory(path("elsewhere"));
  std::ofstream(path("target")) << "target";
  const std::string endedPart = partName(stem, ended);
  struct {
    std::string name;
    Made kind;
    bool removed;
  } cases[] = {
      {endedPart, Made::File, true},
      {partName(stem, ended, "999"), Made::File, true},
      {partName(stem, getpid()), Made::File, false},
      {partName(stem, running.pid, "3"), Made::File, false},
      {partName(stem, ended, "00"), Made::File, false},
      {partName(stem, ended, "1000"), Made::File, false},
      {partName(stem, ended, "-1"), Made::File, false},
      {endedPart + ".x", Made::File, false},
      {endedPart.substr(0, endedPart.size() - 1), Made::File, false},
      {stem + ".0" + std::to_string(ended) + "-0.part", Made::File, false},
      {stem + ".0-0.part", Made::File, false},
      {stem + "." + std::to_string(ended) + ".part", Made::File, false},
      {stem + ".99999999999999999999-0.part", Made::File, false},
      {stem + std::to_string(ended) + "-0.part", Made::File, false},
      {partName(path("data.bin"), ended), Made::File, false},
      {partName(path("elsewhere/data_new.bin"), ended), Made::File, false},
      {partName(stem, ended, "1"), Made::Link, false},
      {partName(stem, ended, "2"), Made::Directory, false},
  };
  for (const auto& c : cases) {
    if (c.kind == Made::File)
      std::ofstream(c.name) << "half";
    else if (c.kind == Made::Link)
      ASSERT_EQ(symlink(path("target").c_str(), c.name.c_str()), 0);
    else
      std::filesystem::create_directory(c.name);
  }
  EXPECT_EQ(removeAbandonedReplacementFiles(stem), 2);
  for (const auto& c : cases)
    EXPECT_EQ(std::filesystem::symlink_status(c.name).type() == std::filesystem::file_type::not_found, c.removed)
        << c.name;
  EXPECT_EQ(contents(path("target")), "target");
  EXPECT_EQ(removeAbandonedReplacementFiles(stem), 0);
  EXPECT_EQ(removeAbandonedReplacementFiles(path("missing-dir_/data_new.bin")), 0);
}

// A process of another user cannot be signalled (EPERM), but it runs: its
// file stays. Run as a user of its own when the test runs as root, against
// this process's file.
TEST_F(FilesTest, TheTemporaryFileOfAnotherUsersProcessStays) {
  const pid_t other = geteuid() == 0 ? getpid() : 1;
  if (geteuid() != 0 && kill(1, 0) == 0)
    GTEST_SKIP() << "process 1 belongs to this user";
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  const std::string stem = path("data_new.bin");
  std::ofstream(partName(stem, other)) << "half";
  std::ofstream(partName(stem, endedProcess())) << "half";
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(100);
    _exit(removeAbandonedReplacementFiles(stem));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100)
    GTEST_SKIP() << "no other user to run as";
  EXPECT_EQ(WEXITSTATUS(status), 1) << "only the ended process's file goes";
  EXPECT_TRUE(std::filesystem::exists(partName(stem, other)));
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

// A lock name that holds something other than a regular file is neither
// used, nor waited on (the FIFO has no other end: an open that waited for one
// would never return, so each case runs in a child process that an alarm
// ends), nor removed.
TEST_F(FilesTest, ALockNameOfAnotherKindIsLeftAlone) {
  const std::string lockPath = path("data.lock");
  std::ofstream(path("target")) << "target";
  const struct {
    const char* what;
    bool (*make)(const std::string& name, const std::string& target);  // false: this system cannot
  } cases[] = {
      {"FIFO", [](const std::string& n, const std::string&) { return mkfifo(n.c_str(), 0600) == 0; }},
      {"directory", [](const std::string& n, const std::string&) { return mkdir(n.c_str(), 0700) == 0; }},
      {"socket",
       [](const std::string& n, const std::string&) {
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         if (n.size() >= sizeof address.sun_path)
           return false;
         n.copy(address.sun_path, n.size());
         const int s = socket(AF_UNIX, SOCK_STREAM, 0);
         const bool bound = s >= 0 && bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
         close(s);
         return bound;
       }},
      {"character device", [](const std::string& n, const std::string&) {
         return mknod(n.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;  // as /dev/null, for root only
       }},
      {"link to a regular file",
       [](const std::string& n, const std::string& t) { return symlink(t.c_str(), n.c_str()) == 0; }},
      {"dangling link",
       [](const std::string& n, const std::string& t) { return symlink((t + "-missing").c_str(), n.c_str()) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.make(lockPath, path("target"))) {
      std::cerr << "no " << c.what << " can be made here; not checked\n";
      continue;
    }
    const auto made = std::filesystem::symlink_status(lockPath).type();
    EXPECT_EXIT(
        {
          alarm(10);
          FileLock lock;
          const LockResult result = lock.acquire(lockPath, milliseconds(0));
          lock.release();
          std::fprintf(stderr, "result %d\n", int(result));
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "result " + std::to_string(int(LockResult::NotRegular)) + "\n");
    EXPECT_EQ(std::filesystem::symlink_status(lockPath).type(), made);
    EXPECT_EQ(contents(path("target")), "target");
    std::filesystem::remove(lockPath);
  }
}

// An input file names why it cannot be opened: each kind of name that is
// not a regular file gives its own reason.
class InputFileTest : public ScratchDirectoryTest {
 protected:
  InputFileTest() : ScratchDirectoryTest("input-file") {}
};

TEST_F(InputFileTest, EachKindOfNameGivesItsReason) {
  std::ofstream(path("file")) << "0123456789";
  std::ofstream(path("empty"));
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
  ASSERT_EQ(symlink(path("file").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(symlink(path("missing").c_str(), path("dangling").c_str()), 0);
  ASSERT_EQ(symlink(path("loop-b").c_str(), path("loop-a").c_str()), 0);
  ASSERT_EQ(symlink(path("loop-a").c_str(), path("loop-b").c_str()), 0);
  const struct {
    std::string name;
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
    InputFile in(c.name);
    EXPECT_EQ(in.isOpen(), c.open) << c.name;
    EXPECT_EQ(in.absent(), c.absent) << c.name;
    EXPECT_EQ(in.reason(), c.reason) << c.name;
    if (c.open) {
      EXPECT_EQ(in.size(), c.size) << c.name;
    }
  }
}

TEST_F(InputFileTest, ReadsInBlocksToTheEnd) {
  std::ofstream(path("file")) << "0123456789";
  InputFile in(path("file"));
  ASSERT_TRUE(in.isOpen());
  char block[4];
  EXPECT_EQ(in.read(block, 4), 4);
  EXPECT_EQ(std::string(block, 4), "0123");
  EXPECT_EQ(in.read(block, 4), 4);
  EXPECT_EQ(in.read(block, 4), 2);
  EXPECT_EQ(std::string(block, 2), "89");
  EXPECT_EQ(in.read(block, 4), 0);
  InputFile none(path("none"));
  EXPECT_EQ(none.read(block, 4), -1);
}

}  // namespace
