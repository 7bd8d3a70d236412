// Read-only mapping of a whole file into memory, for the tablebase files.
//
// A FileMapping goes through the steps the tablebase loader reports one by
// one: open the file for reading and take its size (or take over a file
// already open so), map all of it read-only (with a random-access hint,
// since probes jump around the file), and unmap it again. Each step returns
// its own status; on failure `errorCode()` holds the system's error number
// (errno) of the step that failed.
//
// A FileMapping is used by one thread at a time; distinct mappings may be
// used from any threads at once. The mapped bytes themselves are read-only
// and may be read by any number of threads while the mapping lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class FileMapping {
 public:
  FileMapping() = default;
  ~FileMapping() { close(); }
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // Opens the file for reading and takes its size. False when it cannot be
  // opened, its size cannot be read, or it is not a regular file (errorCode
  // EISDIR for a directory, ENODEV for a FIFO, a device or a socket). A FIFO
  // is refused at once, never waited on for a writer.
  bool open(const std::string& path);
  // Takes over `fd`, a regular file of `fileSize` bytes open for reading (as
  // openRegularFileForReading opens it), as if `open` had opened it: from
  // here on the mapping closes it. Whatever was open before is closed first.
  void adopt(int fd, uint64_t fileSize);
  // The size of the opened file in bytes.
  uint64_t fileSize() const { return size; }
  // Whether the whole file fits the address space of this build (a 32-bit
  // build cannot map a file of 4 GiB or more).
  bool fitsAddressSpace() const { return size <= uint64_t(SIZE_MAX); }
  // Maps the whole opened file read-only and closes the file descriptor
  // (the mapping stays valid). False when the system refuses; an empty file
  // cannot be mapped.
  bool map();
  // Unmaps and closes whatever is open; safe to call at any time.
  void close();

  const uint8_t* data() const { return address; }
  int errorCode() const { return lastError; }

 private:
  int descriptor = -1;
  uint64_t size = 0;
  const uint8_t* address = nullptr;
  int lastError = 0;
};
