// A file opened for writing text through a stream buffer, for the debug log.
//
// Opening never waits: a FIFO without a reader is refused at once (ENXIO)
// instead of blocking the caller until one appears. Any writable name works:
// a regular file (created, or emptied when it exists), a FIFO with a reader,
// a character device such as /dev/stderr. Writes then block as usual.
//
// A write that fails closes the file: a FIFO whose reader has gone (EPIPE),
// a full disk (ENOSPC), any other error. What was buffered is dropped, later
// writes fail at once and failure() names the reason. A write to a FIFO
// without a reader never raises SIGPIPE, whose default action would end the
// process: the signal is blocked in the writing thread around each write,
// and one the write raised is taken back before the thread's mask is
// restored. The process's own handling of SIGPIPE is left as it is, so a
// closed standard output still ends the engine.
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
  // A failure of that last write (or of the close) is kept in failure().
  void close();
  // The reason (errno) the last open file was closed by a failed write, or
  // its close failed; 0 when none did. Cleared by the next open.
  int failure() const { return failed; }

  // Whether open(path) would succeed now, found without changing anything:
  // an existing file is not emptied, a file this creates is removed again,
  // and a FIFO is not waited on (one with a reader is opened and closed at
  // once). False with `error` the reason, as open gives it.
  static bool canOpen(const std::string& path, int& error);

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  // Writes the buffered bytes out; on a failure closes the file (see above)
  // and returns false.
  bool flushBuffer();
  // Closes the descriptor; `error` (errno) when a write failed.
  void release(int error);

  int fd = -1;
  int failed = 0;
  char buffer[4096];
};
