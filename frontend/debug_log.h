// The debug log: a copy of the console traffic in the file that
// "Debug Log File" names, each line marked with its direction (">> " for what
// the engine read, "<< " for what it wrote).
//
// DebugLog::start runs on the command thread (the option handler, and with
// an empty name at process exit). While the log runs, standard output writes
// through a Tie, and the command loop hands every input line to
// DebugLog::logInput as it takes the line in turn (the console is read ahead
// on a thread of its own, so a line that arrived before the log started is
// still logged when it comes after the option in the input). Console input
// (command thread) and console output (search threads and command thread)
// are thus logged from different threads; one lock inside Tie serialises
// their log writes. The error stream is never logged. The console keeps
// working whatever happens to the log file: the first write into it that
// fails (a FIFO whose reader has gone, a full disk) ends the log. That write
// closes the file at once, under the log lock, and is reported there, once,
// on the error stream; the thread that meets it may hold the console output
// lock, so standard output gets its own buffer back later, on the command
// thread (with the next input line, the next "Debug Log File" or at exit);
// until then the Tie passes the console's characters through, and its
// writes into the closed file fail at once.
#pragma once

#include <mutex>
#include <streambuf>
#include <string>

#include "platform/output_file.h"

// A stream buffer without a buffer area of its own: every character read or
// written passes through it to the wrapped (console) buffer and is copied
// into the log buffer.
class Tie : public std::streambuf {
 public:
  Tie(std::streambuf* wrapped, std::streambuf* logBuffer) : wrapped(wrapped), logBuffer(logBuffer) {}

  // Writes `c` into the log buffer, after `prefix` (three characters) when the
  // last logged character ended a line. Returns the log write's result (c, or
  // end-of-file when it failed), which becomes the last logged character.
  int_type log(int_type c, const char* prefix);

  std::streambuf* wrapped;    // the console buffer that does the real reading or writing
  std::streambuf* logBuffer;  // the log file's buffer

 protected:
  int sync() override;
  int_type underflow() override;
  int_type uflow() override;
  int_type overflow(int_type c) override;
};

class DebugLog {
 public:
  // A non-empty name while no log runs: opens (and empties) the file and routes
  // standard output through its Tie. Opening never waits (a FIFO without a
  // reader is refused); a name that cannot be opened is reported on the error
  // stream and the engine goes on as before, without a log. A non-empty name
  // while a log runs: the log continues in its first file; the name is only
  // checked, without emptying, creating or waiting on what it names, and
  // reported the same way when it could not be opened. A log that a failed
  // write has ended no longer runs, so a later name starts a new one. An
  // empty name: gives standard output its own buffer back and closes the file.
  static void start(const std::string& fileName);
  // Logs one line of console input (without its line end) as read, when a
  // log runs.
  static void logInput(const std::string& line);

  ~DebugLog();
  DebugLog(const DebugLog&) = delete;
  DebugLog& operator=(const DebugLog&) = delete;

 private:
  // The log's file, written under the log lock only. The write that closes
  // it on a failure (see OutputFile) is reported here.
  class LogFile : public OutputFile {
   public:
    // Closes the file, reporting a failure of its last write.
    void closeAndReport();

    std::string name;

   protected:
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    void reportFailure() const;
  };

  DebugLog();
  // Whether standard output writes through the Tie (read and changed on the
  // command thread only).
  bool tied() const;
  // Makes standard output write through `buffer`.
  void routeOutput(std::streambuf* buffer);
  // Opens the file and routes standard output through the Tie; false when
  // the file cannot be opened.
  bool begin(const std::string& fileName);
  // Gives standard output its own buffer back when a failed write has ended
  // the log.
  void untieEnded();
  // Gives the console its own buffers back and closes the file.
  void stop();

  LogFile file;
  Tie in;   // logs the input lines; standard input itself is read elsewhere
  Tie out;
};
