// 64-bit file sizes in the 32-bit builds too, so that a large file is seen
// for what it is rather than failing to open.
#define _FILE_OFFSET_BITS 64

#include "platform/file_map.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/regular_file.h"

bool FileMapping::open(const std::string& path) {
  close();
  descriptor = openRegularFileForReading(path, lastError, size);
  return descriptor >= 0;
}

void FileMapping::adopt(int fd, uint64_t fileSize) {
  close();
  descriptor = fd;
  size = fileSize;
  lastError = 0;
}

bool FileMapping::map() {
  if (descriptor < 0 || !fitsAddressSpace() || size == 0) {
    lastError = descriptor < 0 ? EBADF : size == 0 ? EINVAL : EFBIG;
    return false;
  }
  void* view = mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, descriptor, 0);
  if (view == MAP_FAILED) {
    lastError = errno;
    return false;
  }
  // Probes read a few bytes here and there: read-ahead would only waste memory.
  madvise(view, size_t(size), MADV_RANDOM);
  address = static_cast<const uint8_t*>(view);
  ::close(descriptor);
  descriptor = -1;
  return true;
}

void FileMapping::close() {
  if (address)
    munmap(const_cast<uint8_t*>(address), size_t(size));
  if (descriptor >= 0)
    ::close(descriptor);
  address = nullptr;
  descriptor = -1;
  size = 0;
}
