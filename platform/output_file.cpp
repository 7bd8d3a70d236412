#define _FILE_OFFSET_BITS 64

#include "platform/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

// Without O_NONBLOCK, opening a FIFO for writing waits for a reader; a
// terminal never becomes the engine's controlling terminal.
constexpr int kOpenFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// write(2) with SIGPIPE blocked in this thread (see the header); errno is
// the write's.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipeSignal, previous, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  // One that was waiting already (the caller had it blocked) is not ours to take.
  const bool waiting = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  ssize_t n;
  do
    n = ::write(fd, data, size);
  while (n < 0 && errno == EINTR);
  const int error = errno;
  if (n < 0 && error == EPIPE && !waiting) {
    const timespec now = {0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return n;
}

}  // namespace

bool OutputFile::open(const std::string& path, int& error) {
  if (fd >= 0)
    return false;
  const int opened = ::open(path.c_str(), kOpenFlags | O_CREAT | O_TRUNC, 0644);
  if (opened < 0) {
    error = errno;
    return false;
  }
  // Once open, writes wait as they would on any log file.
  const int flags = fcntl(opened, F_GETFL);
  if (flags < 0 || fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = errno;
    ::close(opened);
    return false;
  }
  fd = opened;
  failed = 0;
  setp(buffer, buffer + sizeof buffer);
  return true;
}

bool OutputFile::canOpen(const std::string& path, int& error) {
  int probe = ::open(path.c_str(), kOpenFlags);
  bool created = false;
  if (probe < 0 && errno == ENOENT) {
    // A name open would create: created here and removed again. O_EXCL
    // follows no symbolic link, so a link to a missing file gives EEXIST;
    // open would create its target, and nothing is made here.
    probe = ::open(path.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0644);
    if (probe < 0 && errno == EEXIST)
      return true;
    created = probe >= 0;
  }
  if (probe < 0) {
    error = errno;
    return false;
  }
  ::close(probe);
  if (created)
    ::unlink(path.c_str());
  return true;
}

void OutputFile::close() {
  if (fd >= 0 && flushBuffer())
    release(0);
}

void OutputFile::release(int error) {
  if (::close(fd) != 0 && errno != EINTR && error == 0)
    error = errno;
  fd = -1;
  failed = error;
  setp(nullptr, nullptr);  // every later write fails in overflow
}

bool OutputFile::flushBuffer() {
  const char* data = pbase();
  size_t left = size_t(pptr() - pbase());
  setp(buffer, buffer + sizeof buffer);
  while (left > 0) {
    const ssize_t n = writeWithoutSigpipe(fd, data, left);
    if (n <= 0) {
      release(n < 0 ? errno : EIO);
      return false;
    }
    data += n;
    left -= size_t(n);
  }
  return true;
}

OutputFile::int_type OutputFile::overflow(int_type c) {
  if (fd < 0 || !flushBuffer())
    return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof()))
    return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int OutputFile::sync() { return fd >= 0 && flushBuffer() ? 0 : -1; }
