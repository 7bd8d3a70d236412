// A regular file opened for reading in blocks that keeps, when it cannot be
// opened, the reason, so that a reader can name it ("no such file", "a
// folder", "a symbolic link loop") rather than say only that it failed.
//
// The file is opened through openRegularFileForReading (platform/regular_file.h),
// the one open of a regular file: nothing but a regular file is ever opened
// and nothing waits on the way.
//
// Each object is used by one thread at a time; nothing is printed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

class DataInputFile {
 public:
  explicit DataInputFile(const std::string& path);
  ~DataInputFile();
  DataInputFile(const DataInputFile&) = delete;
  DataInputFile& operator=(const DataInputFile&) = delete;

  bool isOpen() const { return fd >= 0; }
  // Whether the name does not exist at all (a symbolic link to nothing is a
  // name that exists: it is not absent, it cannot be opened).
  bool absent() const { return noName; }
  // When not open: why, in words ("no such file", "a folder", "a symbolic
  // link loop", "a symbolic link to a missing file", "not a regular file",
  // or the system's words for the error).
  std::string reason() const;
  // The file's size when it was opened.
  uint64_t size() const { return bytes; }
  // Reads up to `size` bytes into `data`; fewer only at the end of the file
  // (0 at its end). -1 on a read error.
  ssize_t read(void* data, size_t size);

 private:
  int fd = -1;
  int error = 0;
  bool noName = false;
  bool danglingLink = false;
  uint64_t bytes = 0;
};
