// Opens a regular file on construction, keeps why that failed for reason(), and reads in blocks.
// The define must precede the system headers to give 64-bit file offsets in 32-bit builds.
#define _FILE_OFFSET_BITS 64

#include "platform/data_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/regular_file.h"

DataInputFile::DataInputFile(const std::string& path) {
  fd = openRegularFileForReading(path, error, bytes);
  if (fd >= 0 || error != ENOENT)
    return;
  // Either no name at all, or a name that leads nowhere.
  struct stat info;
  // lstat does not follow a link, so it succeeds on one whose target is missing.
  if (::lstat(path.c_str(), &info) != 0)
    noName = errno == ENOENT;
  else
    danglingLink = S_ISLNK(info.st_mode);
}

DataInputFile::~DataInputFile() {
  if (fd >= 0)
    ::close(fd);
}

std::string DataInputFile::reason() const {
  if (fd >= 0)
    return "";
  // Tested before the switch, since error is ENOENT here too.
  if (danglingLink)
    return "a symbolic link to a missing file";
  switch (error) {
    case ENOENT: return "no such file";
    case EISDIR: return "a folder";
    case ENODEV: return "not a regular file";
    case ELOOP: return "a symbolic link loop";
    default: return std::strerror(error);
  }
}

ssize_t DataInputFile::read(void* data, size_t size) {
  if (fd < 0)
    return -1;
  unsigned char* p = static_cast<unsigned char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, p + done, size - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return -1;
    if (n == 0)
      break;
    // A short read is not the end; only 0 bytes stops the loop early.
    done += size_t(n);
  }
  return ssize_t(done);
}
