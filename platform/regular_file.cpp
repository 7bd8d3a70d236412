// 64-bit file sizes in the 32-bit builds too, so that a large file is seen
// for what it is rather than as no regular file.
#define _FILE_OFFSET_BITS 64

#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

int errorForKind(const struct stat& info) { return S_ISDIR(info.st_mode) ? EISDIR : ENODEV; }

}  // namespace

bool isRegularFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int openRegularFileForReading(const std::string& path, int& error, uint64_t& size) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    error = errno;
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    error = errorForKind(info);
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  const bool statted = fstat(fd, &info) == 0;
  if (!statted || !S_ISREG(info.st_mode) || info.st_size < 0) {
    error = !statted ? errno : !S_ISREG(info.st_mode) ? errorForKind(info) : EINVAL;
    ::close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  size = uint64_t(info.st_size);
  return fd;
}
