#include "platform/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "support/scratch_directory.h"

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes one line and flushes it; whether every write succeeded.
bool writeLine(OutputFile& file, const std::string& text) {
  std::ostream out(&file);
  out << text << std::endl;
  return out.good();
}

bool sigpipeWaiting() {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

bool sigpipeBlocked() {
  sigset_t mask;
  return pthread_sigmask(SIG_SETMASK, nullptr, &mask) == 0 && sigismember(&mask, SIGPIPE) == 1;
}

class OutputFileTest : public ScratchDirectoryTest {
 protected:
  OutputFileTest() : ScratchDirectoryTest("output-file") {}

  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    // As in the engine: a SIGPIPE that got through would end the test.
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &byDefault, &previousAction);
  }
  void TearDown() override {
    sigaction(SIGPIPE, &previousAction, nullptr);
    ScratchDirectoryTest::TearDown();
  }

  struct sigaction previousAction = {};
};

// The reader leaves: the write fails with EPIPE and closes the file, and the
// process, its handling of SIGPIPE and the thread's mask are as they were.
// A SIGPIPE that the caller held back before stays waiting for it.
TEST_F(OutputFileTest, AFifoWhoseReaderLeftClosesTheFileWithoutTheSignal) {
  const std::string fifo = path("log.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const bool heldBack : {false, true}) {
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    OutputFile file;
    int error = 0;
    ASSERT_TRUE(file.open(fifo, error)) << error;
    EXPECT_TRUE(writeLine(file, "first"));
    char got[16];
    EXPECT_EQ(read(reader, got, sizeof got), 6);
    close(reader);

    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    if (heldBack) {
      pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
      pthread_kill(pthread_self(), SIGPIPE);
    }
    EXPECT_FALSE(writeLine(file, "second")) << heldBack;
    EXPECT_FALSE(file.isOpen()) << heldBack;
    EXPECT_EQ(file.failure(), EPIPE) << heldBack;
    EXPECT_EQ(sigpipeBlocked(), heldBack);
    EXPECT_EQ(sigpipeWaiting(), heldBack);
    struct sigaction action;
    sigaction(SIGPIPE, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
    if (heldBack) {
      const timespec now = {0, 0};
      EXPECT_EQ(sigtimedwait(&pipeSignal, nullptr, &now), SIGPIPE);
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
  }
}

// On a full device the first write fails and closes the file, buffered or
// flushed; later writes fail at once, and a new open starts afresh.
TEST_F(OutputFileTest, AFullDeviceClosesTheFileAtTheFirstWrite) {
  OutputFile file;
  int error = 0;
  ASSERT_TRUE(file.open("/dev/full", error)) << error;
  EXPECT_FALSE(writeLine(file, "isready"));
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(file.failure(), ENOSPC);
  EXPECT_FALSE(writeLine(file, "readyok"));
  EXPECT_EQ(file.failure(), ENOSPC);

  ASSERT_TRUE(file.open("/dev/full", error)) << error;
  EXPECT_EQ(file.failure(), 0);
  std::ostream(&file) << "unflushed";
  file.close();
  EXPECT_EQ(file.failure(), ENOSPC);

  ASSERT_TRUE(file.open(path("log"), error)) << error;
  EXPECT_TRUE(writeLine(file, "isready"));
  file.close();
  EXPECT_EQ(file.failure(), 0);
  EXPECT_EQ(contents(path("log")), "isready\n");
}

// Asking whether a name could be opened answers as open would, and leaves
// every name as it was: nothing is emptied, created or waited on.
TEST_F(OutputFileTest, CheckingANameChangesNothing) {
  std::ofstream(path("file")) << "kept\n";
  ASSERT_EQ(mkfifo(path("lonely.fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(path("read.fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
  ASSERT_EQ(symlink(path("target").c_str(), path("dangling").c_str()), 0);
  const int reader = open(path("read.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const struct {
    std::string name;
    int error;  // 0: it can be opened
  } cases[] = {
      {path("file"), 0},        {path("new"), 0},         {path("read.fifo"), 0},
      {path("dangling"), 0},    {"/dev/null", 0},         {path("lonely.fifo"), ENXIO},
      {path("dir"), EISDIR},    {path("none/x"), ENOENT},
  };
  for (const auto& c : cases) {
    int error = 0;
    EXPECT_EQ(OutputFile::canOpen(c.name, error), c.error == 0) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  EXPECT_EQ(contents(path("file")), "kept\n");
  char byte;
  EXPECT_LE(read(reader, &byte, 1), 0);
  close(reader);
  // The file, the two FIFOs, the folder and the link; no target of the link.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 5);
}

}  // namespace
