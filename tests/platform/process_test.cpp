// A forked child that asked to end with its parent ends when the parent is
// killed outright, and learns when it asked too late.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads exactly `size` bytes within `ms` (a safety net).
bool readWithin(int fd, void* data, size_t size, int ms) {
  pollfd p = { fd, POLLIN, 0 };
  return poll(&p, 1, ms) > 0 && read(fd, data, size) == ssize_t(size);
}

// Whether every holder of the pipe's write end closes it within `ms`.
bool closedWithin(int fd, int ms) {
  pollfd p = { fd, POLLIN, 0 };
  char byte;
  return poll(&p, 1, ms) > 0 && read(fd, &byte, 1) == 0;
}

TEST(EndWithParentTest, ATiedChildEndsWhenItsParentIsKilledAndAnUntiedOneWorksOn) {
  for (const bool tied : { true, false }) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
      const pid_t self = getpid();
      if (fork() == 0) {
        // The child: holds the pipe's write end open for as long as it lives.
        close(fds[0]);
        if (tied && !endWithParent(int(self)))
          _exit(3);
        const pid_t child = getpid();
        if (write(fds[1], &child, sizeof(child)) != ssize_t(sizeof(child)))
          _exit(4);
        while (true) pause();
      }
      close(fds[0]);
      close(fds[1]);
      while (true) pause();
    }
    close(fds[1]);
    pid_t child = 0;
    ASSERT_TRUE(readWithin(fds[0], &child, sizeof(child), 10000)) << "the child did not start";
    kill(parent, SIGKILL);
    int status = 0;
    waitpid(parent, &status, 0);
    const bool ended = closedWithin(fds[0], tied ? 10000 : 300);
    EXPECT_EQ(ended, tied) << (tied ? "the tied child worked on as an orphan" : "the untied child ended too");
    if (!ended)
      kill(child, SIGKILL);
    close(fds[0]);
  }
}

TEST(EndWithParentTest, ARequestAfterTheParentEndedIsRefused) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    const pid_t self = getpid();
    if (fork() == 0) {
      close(fds[0]);
      // Wait (at most 10 s) until the parent is gone, then ask.
      for (int i = 0; i < 1000 && getppid() == self; ++i) usleep(10 * 1000);
      const char answer = endWithParent(int(self)) ? 1 : 0;
      if (write(fds[1], &answer, 1) != 1)
        _exit(4);
      _exit(0);
    }
    _exit(0);
  }
  close(fds[1]);
  int status = 0;
  waitpid(parent, &status, 0);
  char answer = 2;
  ASSERT_TRUE(readWithin(fds[0], &answer, 1, 15000));
  EXPECT_EQ(answer, 0);
  close(fds[0]);
}

}  // namespace
