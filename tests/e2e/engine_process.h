// Drives the real engine binary over pipes, as a chess GUI does.
//
// The engine runs in the folder of its binary (where the default network
// file lives) unless the test names another working directory; standard
// error goes to a temporary file readable after exit.
// Reads wait for whole lines. Each step (one read call, or the wait for the
// exit) has a time limit of its own, far beyond what a healthy step takes on
// a busy machine, so that only a hung engine reaches it (within minutes),
// and a read call collects a limited number of lines: safety nets against a
// hung or flooding engine, never part of what a test checks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class EngineProcess {
 public:
  // Starts the engine with the given command-line arguments, in
  // `workingDirectory` when one is given.
  explicit EngineProcess(const std::vector<std::string>& arguments = {}, const std::string& workingDirectory = "");
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  bool started() const { return pid > 0; }

  // The limit of every later step (see above), for a test whose steps take
  // longer by design.
  void setStepLimit(std::chrono::milliseconds limit) { stepLimit = limit; }
  static std::chrono::milliseconds defaultStepLimit();

  // Writes one command line (a line end is added).
  void send(const std::string& line);
  // Closes the engine's standard input (end of input).
  void closeInput();

  // The next output line without its line end; false at end of output or
  // when the step limit passes.
  bool readLine(std::string& line);
  // Lines up to and including the first one for which `last` holds.
  std::vector<std::string> readUntil(const std::function<bool(const std::string&)>& last);
  // Lines up to and including the first line equal to `text`.
  std::vector<std::string> readUntilLine(const std::string& text);
  // Lines up to and including the first line starting with `prefix`.
  std::vector<std::string> readUntilPrefix(const std::string& prefix);
  // All remaining output lines until the engine closes its output.
  std::vector<std::string> readToEnd();

  // Waits for the engine to end; its exit code, or -1 when it was killed (a
  // crash or a sanitizer abort) or did not end within the step limit. Once
  // the engine has ended, every later call returns the same code.
  int waitExit();
  // What the engine wrote to standard error (complete after waitExit).
  std::string errorOutput() const;

 private:
  using Clock = std::chrono::steady_clock;
  bool readLineBefore(Clock::time_point deadline, std::string& line);

  std::chrono::milliseconds stepLimit = defaultStepLimit();
  pid_t pid = -1;
  int toEngine = -1;
  int fromEngine = -1;
  std::string errorPath;
  std::string pending;  // read but not yet returned
  bool outputClosed = false;
  bool exited = false;
  int exitCode = -1;
};

// Sends "isready" and returns every line before "readyok": the complete
// answer of the commands sent before it.
std::vector<std::string> answerBeforeReady(EngineProcess& engine);

inline bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

inline bool anyStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& line : lines)
    if (startsWith(line, prefix))
      return true;
  return false;
}
