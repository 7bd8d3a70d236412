#define _FILE_OFFSET_BITS 64

#include "platform/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

bool OutputFile::open(const std::string& path, int& error) {
  if (fd >= 0)
    return false;
  // Without O_NONBLOCK, opening a FIFO for writing waits for a reader.
  const int opened = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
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
  setp(buffer, buffer + sizeof buffer);
  return true;
}

void OutputFile::close() {
  if (fd < 0)
    return;
  flushBuffer();
  ::close(fd);
  fd = -1;
  setp(nullptr, nullptr);  // every later write fails in overflow
}

bool OutputFile::flushBuffer() {
  const char* data = pbase();
  size_t left = size_t(pptr() - pbase());
  setp(buffer, buffer + sizeof buffer);
  if (!data)
    return true;
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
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
