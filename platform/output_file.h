// A file opened for writing text through a stream buffer, for the debug log.
//
// Opening never waits: a FIFO without a reader is refused at once (ENXIO)
// instead of blocking the caller until one appears. Any writable name works:
// a regular file (created, or emptied when it exists), a FIFO with a reader,
// a character device such as /dev/stderr. Writes then block as usual.
//
// One object is used by one thread at a time; its user serialises writes
// (the debug log holds its own lock around every write).
#pragma once

#include <streambuf>
#include <string>

class OutputFile : public std::streambuf {
 public:
  OutputFile() = default;
  ~OutputFile() override { close(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens `path` for writing (see above). False, with `error` the system's
  // reason (errno), when it cannot be opened; an open file stays open then.
  bool open(const std::string& path, int& error);
  bool isOpen() const { return fd >= 0; }
  // Writes what is buffered and closes the file; safe to call at any time.
  void close();

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  // Writes the buffered bytes out; false when a write fails.
  bool flushBuffer();

  int fd = -1;
  char buffer[4096];
};
