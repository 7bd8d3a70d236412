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
// working whatever happens to the log file.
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
  // while a log runs: nothing (the log continues in its first file). An
  // empty name: gives standard output its own buffer back and closes the file.
  static void start(const std::string& fileName);
  // Logs one line of console input (without its line end) as read, when a
  // log runs.
  static void logInput(const std::string& line);

  ~DebugLog();
  DebugLog(const DebugLog&) = delete;
  DebugLog& operator=(const DebugLog&) = delete;

 private:
  DebugLog();
  // Gives the console its own buffers back and closes the file.
  void stop();

  OutputFile file;
  Tie in;   // logs the input lines; standard input itself is read elsewhere
  Tie out;
};
