#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Retries a read or write that a signal interrupted.
template <typename Call>
ssize_t withoutInterrupts(Call call) {
  ssize_t n;
  do
    n = call();
  while (n < 0 && errno == EINTR);
  return n;
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename is on the disk only once its directory is; a directory that
// cannot be synced (some file systems refuse) does not undo the rename.
void syncDirectoryOf(const std::string& path) {
  const int fd = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool readWholeFile(const std::string& path, std::vector<unsigned char>& bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  bytes.clear();
  bytes.reserve(size_t(info.st_size));
  unsigned char block[1 << 16];
  bool ok = true;
  while (true) {
    const ssize_t n = withoutInterrupts([&] { return read(fd, block, sizeof block); });
    if (n < 0)
      ok = false;
    if (n <= 0)
      break;
    bytes.insert(bytes.end(), block, block + n);
  }
  close(fd);
  return ok;
}

bool writeFileDurably(const std::string& path, const void* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = withoutInterrupts([&] { return write(fd, p + done, size - done); });
    if (n <= 0)
      break;
    done += size_t(n);
  }
  bool ok = done == size && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok)
    unlink(path.c_str());
  return ok;
}

bool replaceFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    return false;
  syncDirectoryOf(to);
  return true;
}

bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0; }
